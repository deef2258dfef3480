// Helpers shared by the test programs: job files, stores, running the program, page models.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "data/UBillPrintStorage.h"
#include "engine/TPageModel.h"

namespace testsupport {

// A fresh empty directory for one test (under the build's test-tmp).
std::string TempDir(const std::string& name);
// A fresh empty directory that every user can reach (under the system's temporary folder, mode
// 0755), for what an unprivileged run must reach wherever the checkout sits; removed when the
// test program ends.
std::string ReachableTempDir(const std::string& name);

// Writes job lines (UTF-8 in the test, GBK on disk) joined by CR LF.
void WriteJobFile(const std::string& path, const std::vector<std::string>& utf8Lines);

// Copies an example job (examples/<name>) to dir and returns the copy's path.
std::string CopyExample(const std::string& exampleName, const std::string& dir);

// A loaded store from job lines written in UTF-8 (converted to GBK), with "," and '"'.
std::unique_ptr<TBillPrintStorage> MakeStore(const std::vector<std::string>& utf8Lines);

// A record line: each field quoted with '"', joined by ','.
std::string Record(const std::vector<std::string>& fields);
// A master record (type 1) with the given fields set (by field number), others empty; 46 fields.
std::string MasterRecord(const std::vector<std::pair<int, std::string>>& fields);

struct TRunResult {
    int ExitCode = -1;  // 128 + the signal when a signal ended it
    std::string Stdout;
    std::string Stderr;
    bool TimedOut = false;  // it did not end in time and was killed
};

// The uid and gid an unprivileged run takes when the tests run as root ("nobody").
inline constexpr unsigned NobodyId = 65534;

struct TRunSetup {
    std::vector<std::string> Env;  // extra environment entries "K=V"
    std::string Stdin;             // a file for standard input (none: inherited)
    long FileSizeLimit = 0;        // RLIMIT_FSIZE in bytes (0: unchanged)
    // When root, run as NobodyId, so that file permissions count. The program run is then a copy
    // installed with its assets and modules in a folder "nobody" can reach (the build tree may
    // lie in a folder only root can enter, such as /root); its files must be reachable too.
    bool Unprivileged = false;
    int TimeoutSeconds = 120;      // then the run is killed
};

// Runs build/billprint with the arguments (no shell), with extra environment entries "K=V" (in
// place of inherited ones of the same name).
// DISPLAY and WAYLAND_DISPLAY are removed unless given in env.
TRunResult RunBillPrint(const std::vector<std::string>& args, const std::vector<std::string>& env = {});
// The environment RunBillPrint gives the program: this process's, without DISPLAY and
// WAYLAND_DISPLAY, with the entries "K=V" of env in place of inherited ones of the same name.
std::vector<std::string> ProgramEnvironment(const std::vector<std::string>& env);
TRunResult RunBillPrint(const std::vector<std::string>& args, const TRunSetup& setup);

bool FileExists(const std::string& path);
std::string ReadFile(const std::string& path);
// Writes bytes to path, replacing what was there.
void SaveFile(const std::string& path, const std::string& bytes);
// What a shell command printed, its standard output and error together (run by /bin/sh).
std::string Shell(const std::string& command);

// qpdf's verdict on a PDF's structure (qpdf --check): 0 clean, 3 warnings, 2 errors; -1 when qpdf
// is not installed.
int QpdfCheck(const std::string& path);
// Inflates the zlib stream the bytes start with (what follows its end is not read): whether it is
// whole, its end and checksum reached. The text goes to out when given.
bool InflateZlib(const std::string& bytes, std::string* out = nullptr);

// Items of a page model.
const TPageItem* FindItem(const TPageModel& model, const std::string& element, int* pageOut = nullptr);
std::vector<const TPageItem*> FindItems(const TPage& page, const std::string& element);
std::vector<const TPageItem*> ItemsOfBand(const TPage& page, const std::string& band);
// Texts of a page in paint order.
std::vector<std::string> Texts(const TPage& page);

}  // namespace testsupport
