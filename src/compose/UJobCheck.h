// What a job file holds that the run will read otherwise than its writer meant: --check reports
// it, and a normal run writes the same warnings to standard error.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "../data/UJobFile.h"

struct TJobFindings {
    std::vector<std::string> Warnings;  // UTF-8, each naming its line (counted from 1)
    bool TooManyFields = false;         // a detail record of more than 40 fields: the job cannot load
};

// At most this many lines are named for one kind of finding; the rest are counted.
inline constexpr int MaxLinesNamed = 10;

// Reads the job's text as the store will: record lines from job line 4, the record type in the
// second byte, fields cut by the delimiter and quote character.
TJobFindings CheckJobText(const TJobText& text, std::string_view delimiter, std::string_view quote,
                          bool codeInTable);
