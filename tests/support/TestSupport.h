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
    int ExitCode = -1;
    std::string Stdout;
    std::string Stderr;
};
// Runs build/billprint with the arguments (no shell), with extra environment entries "K=V" (in
// place of inherited ones of the same name).
// DISPLAY and WAYLAND_DISPLAY are removed unless given in env.
TRunResult RunBillPrint(const std::vector<std::string>& args, const std::vector<std::string>& env = {});

bool FileExists(const std::string& path);
std::string ReadFile(const std::string& path);

// Items of a page model.
const TPageItem* FindItem(const TPageModel& model, const std::string& element, int* pageOut = nullptr);
std::vector<const TPageItem*> FindItems(const TPage& page, const std::string& element);
std::vector<const TPageItem*> ItemsOfBand(const TPage& page, const std::string& band);
// Texts of a page in paint order.
std::vector<std::string> Texts(const TPage& page);

}  // namespace testsupport
