// What --check finds in a job's text, with the line (counted from 1) where it is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "compose/UJobCheck.h"
#include "data/UGbk.h"

using testsupport::MasterRecord;
using testsupport::Record;

namespace {

// A job of the given record lines (UTF-8 here, GBK in the job unless raw).
TJobText Job(const std::vector<std::string>& records, bool raw = false) {
    TJobText text;
    text.Lines = {"1", "0", "20240101", "20241231"};
    for (const auto& r : records) text.Lines.push_back(raw ? r : Utf8ToGbk(r));
    return text;
}

std::string All(const std::vector<std::string>& warnings) {
    std::string out;
    for (const auto& w : warnings) out += w + "\n";
    return out;
}

TEST(JobCheck, ACleanJobHasNoFindings) {
    auto f = CheckJobText(Job({MasterRecord({{7, "张三"}}), Record({"2", "基金", "1.00"})}), ",", "\"", true);
    EXPECT_TRUE(f.Warnings.empty()) << All(f.Warnings);
    EXPECT_FALSE(f.TooManyFields);
}

TEST(JobCheck, EachFindingNamesItsLine) {
    const std::string master = MasterRecord({{7, "张三"}});
    std::vector<std::string> fortyOne(41, "v");
    fortyOne[0] = "3";
    const struct {
        const char* What;
        TJobText Text;
        bool CodeInTable;
        std::string Says;
    } cases[] = {
        {"UTF-8 text", Job({master, "\"2\",\"青岚成长混合\""}, true), true, "第6行：文字是 UTF-8 编码"},
        {"not GBK at all", Job({master, "\"2\",\"\xff\xfe\""}, true), true, "第6行：有不属于 GBK 编码的字节"},
        {"fields without quotes", Job({master, "2,a,b"}), true, "第6行：像是没有加引号的类型 2 记录，被忽略了"},
        {"another quote character", Job({master, "'2','a'"}), true, "第6行：记录没有按引号参数写：行首不是引号"},
        {"a delimiter inside a value", Job({master, Record({"2", "1,000.00", "x"})}), true,
         "第6行：记录没有按引号参数写：第2个字段的值中含有分隔符"},
        {"a quote inside a value", Job({master, "\"2\",\"a\"b\",\"c\""}), true, "第6行：记录没有按引号参数写：第2个字段的引号后面"},
        {"a delimiter after the last field", Job({master, Record({"2", "a"}) + ","}), true, "第6行：记录没有按引号参数写"},
        {"no master record", Job({Record({"2", "a"})}), true, "没有主记录"},
        {"a code not in the table", Job({master}), false, "第1行：单据类型代码“1”不在单据类型表"},
        {"a value of 301 bytes", Job({master, Record({"2", "x", std::string(301, 'v')})}), true,
         "第6行：第3个字段长 301 字节，只保留前 300 字节"},
        {"41 fields", Job({master, Record(fortyOne)}), true, "第6行：明细记录有 41 个字段"},
    };
    for (const auto& c : cases) {
        auto f = CheckJobText(c.Text, ",", "\"", c.CodeInTable);
        EXPECT_NE(All(f.Warnings).find(c.Says), std::string::npos) << c.What << ":\n" << All(f.Warnings);
    }
    TJobText cut = Job({master, Record({"2", "a"})});
    cut.CutLines = {5};
    cut.NulLine = 5;
    auto f = CheckJobText(cut, ",", "\"", true);
    EXPECT_NE(All(f.Warnings).find("第6行：超过 4096 字节"), std::string::npos) << All(f.Warnings);
    EXPECT_NE(All(f.Warnings).find("第6行：有 NUL 字节"), std::string::npos) << All(f.Warnings);
    EXPECT_TRUE(CheckJobText(Job({master, Record(fortyOne)}), ",", "\"", true).TooManyFields);
}

TEST(JobCheck, OtherDelimitersAndQuotesAndDoubleByteText) {
    // A delimiter byte inside a Chinese character is not a delimiter; the quote may be another one.
    auto f = CheckJobText(Job({"'1'|'张三'|'\\'", "'2'|'余额宝'"}), "|", "'", true);
    EXPECT_TRUE(f.Warnings.empty()) << All(f.Warnings);
    // A line that begins with a Chinese character is no record, whatever follows.
    f = CheckJobText(Job({MasterRecord({}), "中1,2,3"}), ",", "\"", true);
    EXPECT_TRUE(f.Warnings.empty()) << All(f.Warnings);
}

TEST(JobCheck, ManyLinesOfOneKindAreCounted) {
    std::vector<std::string> lines{MasterRecord({})};
    for (int i = 0; i < MaxLinesNamed + 5; ++i) lines.push_back("2,a");
    auto f = CheckJobText(Job(lines), ",", "\"", true);
    ASSERT_EQ(f.Warnings.size(), static_cast<size_t>(MaxLinesNamed + 1));
    EXPECT_NE(f.Warnings.back().find("另有 5 行"), std::string::npos) << f.Warnings.back();
}

}  // namespace
