// The words after a configured value on a note line: kept clear of a long value, or continued
// right where the value ends. 宋体 9 pt gives every ASCII character 6 px.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bills/UBillNoteLine.h"
#include "engine/TTextMeasurer.h"

namespace {

TEST(NoteLine, WordsAfterAValueFollowIt) {
    struct TCase {
        const char* What;
        std::string Value;  // at left 100, laid out 71 px wide; the next words at 172
        bool Continue;
        int NextLeft;
    };
    const std::vector<TCase> cases = {
        {"a short value leaves the words where they were laid out", "400-1234", false, 172},
        {"a value that ends at the words leaves them", std::string(12, '8'), false, 172},
        {"a long value pushes the words to its end", std::string(20, '8'), false, 220},
        {"continuing keeps the design gap after a shorter value", "400-1234", true, 100 + 48 + 1},
        {"continuing keeps the design gap after a longer value", std::string(20, '8'), true, 100 + 120 + 1},
    };
    TTextMeasurer measurer;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TLabel value("value", 100, 10, 71, 12);
        value.Caption = c.Value;
        value.Font = TFont{"宋体", 9, false};
        TLabel next("next", 172, 10, 60, 12);
        if (c.Continue) {
            noteline::Continue(next, value, measurer);
        } else {
            noteline::KeepClear(next, value, measurer);
        }
        EXPECT_EQ(next.Left, c.NextLeft);
        EXPECT_EQ(next.Top, 10);
    }
}

TEST(NoteLine, ValuesAreMeasuredInTheirOwnFont) {
    TTextMeasurer measurer;
    TLabel value("value", 0, 0, 10, 12);
    value.Caption = "客服热线客服热线客服热线";
    // Without a font of its own a label prints in the report's 宋体 9 pt: 12 px a character.
    EXPECT_EQ(noteline::PrintedWidth(value, measurer), 12 * 12);
    value.Font = TFont{"微软雅黑", 7, false};
    EXPECT_LT(noteline::PrintedWidth(value, measurer), 12 * 10);
}

}  // namespace
