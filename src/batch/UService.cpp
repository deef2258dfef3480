#include "UService.h"

#include <sys/stat.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

bool StandardErrorIsJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (!stream || !*stream) return false;
    unsigned long long device = 0, inode = 0;
    char end = 0;
    if (std::sscanf(stream, "%llu:%llu%c", &device, &inode, &end) != 2) return false;
    struct stat st;
    if (::fstat(STDERR_FILENO, &st) != 0) return false;
    return static_cast<unsigned long long>(st.st_dev) == device && static_cast<unsigned long long>(st.st_ino) == inode;
}

std::string LogText(TLogPriority priority, const std::string& text) {
    if (!StandardErrorIsJournal()) return text + "\n";
    const std::string prefix = "<" + std::to_string(static_cast<int>(priority)) + ">";
    std::string out;
    size_t start = 0;
    do {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out += prefix + text.substr(start, end - start) + "\n";
        start = end + 1;
    } while (start < text.size());
    return out;
}

void WriteLog(TLogPriority priority, const std::string& text) { std::cerr << LogText(priority, text) << std::flush; }

std::string ErrorText(const std::string& message) { return "billprint: " + message; }

namespace ServiceManager {

void Ready() { ::sd_notify(0, "READY=1"); }

void Status(const std::string& status) {
    std::string line = status;
    for (char& c : line)
        if (c == '\n') c = ' ';
    ::sd_notify(0, ("STATUS=" + line).c_str());
}

void Stopping() { ::sd_notify(0, "STOPPING=1"); }

}  // namespace ServiceManager
