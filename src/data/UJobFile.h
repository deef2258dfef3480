// Reading a job file into its lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Splits job file bytes into lines: CR LF, LF and CR end a line, a break at the very end adds no
// line, a NUL ends the text, each line is cut to its first 4,096 bytes. Bytes are kept (GBK).
std::vector<std::string> SplitJobLines(std::string_view bytes);

// Reads the named file, opened for reading with a shared lock (others may read, not write).
// Throws EBillPrintError("Cannot open file <path>") when it cannot be opened or read.
std::vector<std::string> ReadJobFile(const std::string& path);
