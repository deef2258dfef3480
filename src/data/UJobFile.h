// Reading a job file into its lines.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Splits job file bytes into lines: CR LF, LF and CR end a line, a break at the very end adds no
// line, a NUL ends the text, each line is cut to its first 4,096 bytes. Bytes are kept (GBK).
std::vector<std::string> SplitJobLines(std::string_view bytes);

// Called between two tries to take the lock while a writer holds the file.
using TLockWait = std::function<void()>;

// Reads the named file, opened for reading with a shared lock (others may read, not write).
// While a writer holds the file the lock is tried ten times, with a wait between two tries (by
// default 100 ms, so about a second in all). Throws EBillPrintError("Cannot open file <path>")
// when it cannot be opened, locked or read.
std::vector<std::string> ReadJobFile(const std::string& path, const TLockWait& wait = nullptr);
