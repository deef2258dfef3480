// What the tests of the e-statement pieces share: a real SMTP relay of their own, the tools that
// look at PDFs and messages, and a statement PDF made by the program.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace mailtest {

// Runs a program (no shell) with standard input from /dev/null; its standard output and error
// go to out and err when given. Returns the exit status (128 + signal when a signal ended it).
int RunTool(const std::vector<std::string>& args, std::string* out = nullptr, std::string* err = nullptr);

// Writes a file with the given mode (the mode is set even when the file existed).
void WriteFileWithMode(const std::string& path, const std::string& bytes, unsigned mode);

// A PDF of the example fund account statement (its customer: 林书朗), made once by the program.
const std::string& StatementPdf();
// The text pdftotext reads from a PDF file.
std::string PdfText(const std::string& path);

// aiosmtpd started by the test (tests/mail/smtp_relay.py) in a folder of its own, on a port the
// system picks, on 127.0.0.1 or the given address; with user, it asks for that login; options
// are more of smtp_relay.py's. Stopped
// when destroyed. The test fails (ADD_FAILURE) when it does not start.
class TTestRelay {
public:
    explicit TTestRelay(const std::string& folder, const std::string& user = "", const std::string& password = "",
                        const std::string& host = "127.0.0.1", const std::vector<std::string>& options = {});
    ~TTestRelay();
    TTestRelay(const TTestRelay&) = delete;
    TTestRelay& operator=(const TTestRelay&) = delete;

    bool Started() const { return Port > 0; }
    std::string Url() const;  // smtp://HOST:PORT
    // The messages it kept, in the order they came: paths of NNNN.eml (each beside NNNN.json).
    std::vector<std::string> Messages() const;

    std::string Folder, Host;
    int Port = 0;

private:
    pid_t Pid = -1;
};

// What a mail program reads from a message file (tests/mail/read_message.py): JSON text; the
// attachment is written to attachmentOut.
std::string ReadMessage(const std::string& emlPath, const std::string& attachmentOut);

}  // namespace mailtest
