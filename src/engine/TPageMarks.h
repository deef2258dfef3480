// What a document's sheets carry to tell them apart once printed: nothing, a line naming the page
// and the document ("第 2 页 共 13 页  20270104-K7Q2M9XW4P"), or that line and a Data Matrix an
// inserter's camera reads. The words are those of the profile key page_marks and --page-marks.
#pragma once

#include <optional>
#include <string_view>

enum class TPageMarks { None, Text, Code };

// The setting a word names ("none", "text", "code"), or nothing for any other word.
inline std::optional<TPageMarks> PageMarksNamed(std::string_view word) {
    if (word == "none") return TPageMarks::None;
    if (word == "text") return TPageMarks::Text;
    if (word == "code") return TPageMarks::Code;
    return std::nullopt;
}
