#include "TLog.h"

#include <dlfcn.h>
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
    std::string prefix = "<";
    prefix += std::to_string(static_cast<int>(priority));
    prefix += ">";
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

namespace {

// libsystemd is loaded only when the service manager listens for notifications (a run under a
// Type=notify unit): every other run, a single document above all, does without its libraries.
using TNotify = decltype(&::sd_notify);

TNotify Notifier() {
    static const TNotify notify = []() -> TNotify {
        const char* socket = std::getenv("NOTIFY_SOCKET");
        if (!socket || !*socket) return nullptr;
        void* library = ::dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
        void* entry = library ? ::dlsym(library, "sd_notify") : nullptr;
        if (!entry) {
            WriteLog(TLogPriority::Err,
                     ErrorText("无法加载 libsystemd.so.0，不能告诉 systemd 服务的状态：" +
                               std::string(library ? "缺少 sd_notify" : ::dlerror())));
            return nullptr;
        }
        return reinterpret_cast<TNotify>(entry);
    }();
    return notify;
}

void Notify(const std::string& state) {
    if (TNotify notify = Notifier()) notify(0, state.c_str());
}

}  // namespace

void Ready() { Notify("READY=1"); }

void Status(const std::string& status) {
    std::string line = status;
    for (char& c : line)
        if (c == '\n') c = ' ';
    Notify("STATUS=" + line);
}

void Stopping() { Notify("STOPPING=1"); }

}  // namespace ServiceManager
