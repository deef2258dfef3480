// The key=value reader that the company profile, --config and the relay's credentials share:
// which lines reach the caller, with which number, key and value, and when a key counts as
// repeated.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/TKeyValueFile.h"

namespace {

// Each line handed over as "number|key|value" ("number|!text" for a line without '='), with
// "+" after it when it was marked as repeated.
std::vector<std::string> Lines(std::string_view text, const TKeyValueRules& rules) {
    std::vector<std::string> out;
    ReadKeyValueLines(text, rules, [&](const TKeyValueLine& line) {
        std::string shown = std::to_string(line.Number) + "|";
        shown += line.HasEquals ? std::string(line.Key) + "|" + std::string(line.Value) : "!" + std::string(line.Text);
        if (line.Repeated) shown += "+";
        out.push_back(shown);
    });
    return out;
}

TEST(KeyValueFile, LinesKeysAndValuesByTheCallersRules) {
    TKeyValueRules spaces;  // byte-order mark skipped, spaces and tabs trimmed
    TKeyValueRules controls;
    controls.ByteOrderMark = false;
    controls.Blanks = TBlanks::SpaceAndControls;
    const struct {
        const char* What;
        std::string Text;
        const TKeyValueRules& Rules;
        std::vector<std::string> Expected;
    } cases[] = {
        {"blank lines and comments are counted, not handed over",
         "# a comment\r\n\r\n  \t# indented\na = 1\n\n", spaces, {"4|a| 1"}},
        {"CR LF ends a line; the value keeps its blanks, split at the first '='",
         "url =  http://x/?a=b \t\r\nlast=no line break", spaces, {"1|url|  http://x/?a=b \t", "2|last|no line break"}},
        {"a line without '=' is handed over trimmed", "\tjust words \r\n", spaces, {"1|!just words"}},
        {"an empty key", "= value\n", spaces, {"1|| value"}},
        {"a byte-order mark is skipped", "\xEF\xBB\xBFkey=v\n", spaces, {"1|key|v"}},
        {"or kept, as part of the first key", "\xEF\xBB\xBFkey=v\n", controls, {"1|\xEF\xBB\xBFkey|v"}},
        {"control characters are blanks by the job file's rule", "\x01\x1F key\x02=v\n\x0B# c\n", controls,
         {"1|key|v"}},
        {"but not by the settings' rule", "\x01key=v\n", spaces, {"1|\x01key|v"}},
        {"a key given again is marked, a key differing in case is another",
         "k=1\nK=2\nk=3\nk = 4\n", spaces, {"1|k|1", "2|K|2", "3|k|3+", "4|k| 4+"}},
        {"nothing at all", "", spaces, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(Lines(c.Text, c.Rules), c.Expected) << c.What;
}

// A key counts as given once its line was taken: a caller that refuses a line (by throwing) has
// not given it.
TEST(KeyValueFile, ALineTheCallerRefusedIsNotGiven) {
    std::vector<bool> repeated;
    bool refuseFirst = true;
    auto each = [&](const TKeyValueLine& line) {
        if (refuseFirst) {
            refuseFirst = false;
            throw std::runtime_error("refused");
        }
        repeated.push_back(line.Repeated);
    };
    EXPECT_THROW(ReadKeyValueLines("k=1\n", TKeyValueRules(), each), std::runtime_error);
    ReadKeyValueLines("k=2\nk=3\n", TKeyValueRules(), each);
    EXPECT_EQ(repeated, (std::vector<bool>{false, true}));
}

}  // namespace
