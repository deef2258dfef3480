#include "TLog.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/uio.h>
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

std::string QuotedValue(const std::string& value) {
    std::string out = "“";
    for (size_t i = 0; i < value.size(); ++i) {
        if (value.compare(i, 3, "“") == 0 || value.compare(i, 3, "”") == 0) {
            out += '"';
            i += 2;
        } else {
            out += value[i];
        }
    }
    return out + "”";
}

std::string JournalForm(const std::string& text) {
    std::string out;
    size_t at = 0;
    for (;;) {
        const size_t open = text.find("“", at);
        if (open == std::string::npos) return out + text.substr(at);
        out += text.substr(at, open - at) + "“…”";
        const size_t close = text.find("”", open + 3);
        if (close == std::string::npos) return out;
        at = close + 3;
    }
}

std::vector<std::string> JournalFields(TLogPriority priority, const std::string& message, const TLogFields& fields) {
    std::vector<std::string> out{"MESSAGE=" + message, "PRIORITY=" + std::to_string(static_cast<int>(priority)),
                                 "SYSLOG_IDENTIFIER=billprint"};
    if (!fields.Job.empty()) out.push_back("BILLPRINT_JOB=" + fields.Job);
    if (!fields.DocumentId.empty()) out.push_back("BILLPRINT_DOCUMENT_ID=" + fields.DocumentId);
    return out;
}

namespace {

// libsystemd's sd_journal_sendv, loaded the first time a line goes to the journal: a run whose
// standard error is a terminal or a host's log never loads it.
using TJournalSend = int (*)(const struct iovec*, int);

TJournalSend JournalSender() {
    static const TJournalSend send = []() -> TJournalSend {
        void* library = ::dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
        void* entry = library ? ::dlsym(library, "sd_journal_sendv") : nullptr;
        return reinterpret_cast<TJournalSend>(entry);
    }();
    return send;
}

// The journal's socket for entries with fields.
constexpr const char* JournalSocket = "/run/systemd/journal/socket";

// True when the journal took the entry. libsystemd answers success when there is no journal
// at all (it drops the entry without a word): without the socket the line goes to standard error.
bool SendToJournal(const std::vector<std::string>& fields) {
    if (::access(JournalSocket, W_OK) != 0) return false;
    TJournalSend send = JournalSender();
    if (!send) return false;
    std::vector<struct iovec> parts;
    for (const std::string& f : fields) parts.push_back({const_cast<char*>(f.data()), f.size()});
    return send(parts.data(), static_cast<int>(parts.size())) >= 0;
}

}  // namespace

void WriteLog(TLogPriority priority, const std::string& text, const TLogFields& fields) {
    if (!StandardErrorIsJournal()) {
        std::cerr << text << "\n" << std::flush;
        return;
    }
    const std::string message = fields.QuotesJobValues ? JournalForm(text) : text;
    // Sent to the journal, the line is not written to standard error too: the journal would have
    // it twice.
    if (SendToJournal(JournalFields(priority, message, fields))) return;
    std::cerr << LogText(priority, message) << std::flush;
}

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

void Reloading() { Notify("RELOADING=1"); }

}  // namespace ServiceManager
