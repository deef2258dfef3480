// Loading a job into the bill data store, and the in-memory tables it reads from.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/UBillPrintStorage.h"
#include "data/UGbk.h"
#include "data/UJobFile.h"
#include "data/UJobText.h"

namespace {

// A quoted record of the given field values, joined by ",".
std::string Rec(const std::vector<std::string>& fields) {
    std::string line;
    // Values go in as they are, without escaping: {"2", "x"} becomes "2","x" in quotes, and a
    // quote or comma inside a value reaches the cut as part of the line.
    for (size_t i = 0; i < fields.size(); ++i) line += (i ? ",\"" : "\"") + fields[i] + "\"";
    return line;
}

// A record of type `type` whose field N (N >= 2) is "<prefix>N".
std::string Numbered(const std::string& type, int count, const std::string& prefix = "f") {
    std::vector<std::string> fields{type};
    // Counting starts at 2 because the type is already field 1, so count is the total number of
    // fields, type included.
    for (int n = 2; n <= count; ++n) fields.push_back(prefix + std::to_string(n));
    return Rec(fields);
}

class StoreTest : public ::testing::Test {
protected:
    // Loads job lines (UTF-8) as GBK, with the four header lines in front of the records.
    TBillPrintStorage& Load(const std::vector<std::string>& records) {
        // Each call replaces the store, so a reference or table pointer taken from an earlier Load
        // dangles afterwards.
        Store = std::make_unique<TBillPrintStorage>();
        Store->Lines = {"1", "0", "20240101", "20241231"};
        for (const auto& r : records) Store->Lines.push_back(Utf8ToGbk(r));
        // The header takes indexes 0 to 3, so records start at 4; a header of another length needs
        // another FirstLine.
        Store->FirstLine = 4;
        Store->LastLine = static_cast<int>(Store->Lines.size()) - 1;
        Store->LoadRecords();
        return *Store;
    }
    std::string Master(int n) const { return GbkToUtf8(Store->MasterFields[static_cast<size_t>(n)]); }
    // Empty until Load or the test itself creates a store; Master dereferences it without a check.
    std::unique_ptr<TBillPrintStorage> Store;
};

TEST_F(StoreTest, MasterRecordOf45Fields) {
    Load({Numbered("1", 45)});
    EXPECT_EQ(Master(1), "1");
    for (int n = 2; n <= 45; ++n) EXPECT_EQ(Master(n), "f" + std::to_string(n)) << n;
    EXPECT_EQ(Master(0), "f7");
    // The array has a place for field 46 even when the record ends at 45, and that place stays
    // empty.
    EXPECT_EQ(Master(46), "");
}

TEST_F(StoreTest, MasterField5LosesEveryBlankAndField7IsCopiedToIndex0) {
    // Field 5 loses its inner blanks as well as the outer ones, while field 7 keeps the blank
    // between its two characters.
    Load({Rec({"1", "a", "b", "c", " 1234  5678 9 ", "x", "张 三", "y"})});
    EXPECT_EQ(Master(5), "123456789");
    EXPECT_EQ(Master(7), "张 三");
    EXPECT_EQ(Master(0), "张 三");
    EXPECT_EQ(Master(8), "y");
}

TEST_F(StoreTest, MasterField5Or7EndingTheLineIsStoredAsCut) {
    // Here field 5 is the line's last field, and the blank removal is not applied to it.
    Load({Rec({"1", "a", "b", "c", "12 34"})});
    EXPECT_EQ(Master(5), "12 34");

    // With fields after it, the same field 5 does lose its blank. Field 7 is now the last one, so
    // its copy to index 0 is what does not happen.
    Load({Rec({"1", "a", "b", "c", "12 34", "x", "Li Si"})});
    EXPECT_EQ(Master(5), "1234");
    EXPECT_EQ(Master(7), "Li Si");
    EXPECT_EQ(Master(0), "");
}

TEST_F(StoreTest, MasterFieldsAfterThe46thAreDroppedAndLongRecordsAccepted) {
    // 46 just fills the array; the larger counts go past it. Surplus master fields raise no error,
    // unlike surplus detail fields.
    for (int count : {46, 47, 51, 52, 80}) {
        Load({Numbered("1", count)});
        EXPECT_EQ(Master(46), "f46") << count;
        EXPECT_EQ(Master(0), "f7") << count;
    }
}

TEST_F(StoreTest, FirstMasterRecordWinsAndDetailsMayComeFirst) {
    // The detail records stand on both sides of the first master record, so loading can neither
    // wait for a master nor stop at one.
    auto& s = Load({Rec({"3", "early"}), Numbered("1", 10, "m"), Rec({"3", "late"}), Numbered("1", 10, "second")});
    EXPECT_EQ(Master(2), "m2");
    TTextTable* t3 = s.DetailTable(3);
    ASSERT_EQ(t3->RecordCount(), 2);
    EXPECT_EQ(t3->Value(0, 2), "early");
    EXPECT_EQ(t3->Value(1, 2), "late");
}

TEST_F(StoreTest, WithoutMasterRecordEveryMasterFieldIsEmpty) {
    // The bill type line holds fields by the record syntax, yet it is never cut.
    Store = std::make_unique<TBillPrintStorage>();
    // FirstLine keeps its default here. The test holds because that default leaves out index 0 but
    // still reaches the detail record at index 4.
    Store->Lines = {"\"1\",\"a\",\"b\",\"c\",\"d\",\"e\",\"f\",\"g\"", "0", "", "", Rec({"2", "x"})};
    Store->LastLine = 4;
    Store->LoadRecords();
    for (const auto& field : Store->MasterFields) EXPECT_EQ(field, "");
    EXPECT_EQ(Store->DetailTable(2)->RecordCount(), 1);
}

TEST_F(StoreTest, ALineThatBeginsWithADoubleByteCharacterIsNoRecord) {
    // The type is the line's second byte: after a double-byte character that is half of it, so
    // neither a double-byte quote nor Chinese text followed by a digit makes a record.
    Store = std::make_unique<TBillPrintStorage>();
    const std::string q = "\xa1\xf1";  // a double-byte character
    // The literals are split after \xd0 because a hex escape takes every hex digit that follows;
    // the "1" would otherwise become part of it.
    Store->Lines = {"1", "0", "", "", q + "2" + q + "," + q + "d" + q, "\xd6\xd0" "1,\"m\"", Rec({"1", "master"}),
                    "\xd6\xd0" "3,\"x\""};
    Store->LastLine = 7;
    Store->LoadRecords();
    EXPECT_EQ(Store->MasterFields[2], "master");
    EXPECT_EQ(Store->DetailTable(2)->RecordCount(), 0);
    EXPECT_EQ(Store->DetailTable(3)->RecordCount(), 0);
    // The type comes back as a character, '1' and not the number 1, and 0 stands for a line that
    // is no record.
    EXPECT_EQ(RecordType("\"1\""), '1');
    EXPECT_EQ(RecordType("x"), 0);
    EXPECT_EQ(RecordType("\xd6\xd0" "1"), 0);
}

TEST_F(StoreTest, DetailRowsGoToTheTableOfTheirTypeInOrder) {
    // Types 7 and 0, a lone quote, an empty line and a bare "2" add no row and raise no error. The
    // last three are too short to have a second byte.
    auto& s = Load({Rec({"2", "a"}), Rec({"6", "b"}), Rec({"2", "c"}), Rec({"7", "x"}), Rec({"0", "x"}), "\"",
                    "", "2", Rec({"4", "d", "e"})});
    // Indexed by type minus 2: type 2 has two rows, types 4 and 6 have one each, and 3 and 5 have
    // none.
    const int counts[] = {2, 0, 1, 0, 1};
    for (int type = 2; type <= 6; ++type) {
        TTextTable* t = s.DetailTable(type);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->RecordCount(), counts[type - 2]) << type;
    }
    // Types outside 2 to 6 have no table, so a caller with an unchecked type must test for null.
    EXPECT_EQ(s.DetailTable(1), nullptr);
    EXPECT_EQ(s.DetailTable(7), nullptr);
    EXPECT_EQ(s.DetailTable(2)->Value(0, "c_col2"), "a");
    EXPECT_EQ(s.DetailTable(2)->Value(1, "c_col2"), "c");
    EXPECT_EQ(s.DetailTable(4)->Value(0, "c_col1"), "4");
    EXPECT_EQ(s.DetailTable(4)->Value(0, "c_col3"), "e");
    EXPECT_EQ(s.DetailTable(4)->Value(0, "c_col4"), "");
}

TEST_F(StoreTest, DetailRecordOf40FieldsLoadsAnd41Fails) {
    auto& s = Load({Numbered("3", 40)});
    EXPECT_EQ(s.DetailTable(3)->Value(0, 40), "f40");

    try {
        // The type 2 record is within the limit, so the message must name table 3. This Load also
        // destroys the store behind s, which must not be used from here on.
        Load({Numbered("2", 5), Numbered("3", 41)});
        FAIL() << "a record of 41 fields loaded";
    } catch (const EBillPrintError& e) {
        EXPECT_STREQ(e.what(), "mdtTemp3: Field 'c_col41' not found");
    }
}

TEST_F(StoreTest, DetailValuesAreCutAfter300Bytes) {
    const std::string v300(300, 'x');
    // 150 Chinese characters are 300 bytes; one more character goes whole.
    std::string chinese;
    // In GBK these are 302 bytes, so the cut at 300 falls between two characters. Back in UTF-8
    // each takes three bytes, hence 150 * 3 below.
    for (int i = 0; i < 151; ++i) chinese += "中";
    auto& s = Load({Rec({"5", v300 + "y", v300, chinese})});
    TTextTable& t = *s.DetailTable(5);
    EXPECT_EQ(t.Value(0, 2), v300);
    EXPECT_EQ(t.Value(0, 3), v300);
    EXPECT_EQ(t.Value(0, 4).size(), 300u);
    EXPECT_EQ(GbkToUtf8(t.Value(0, 4)), chinese.substr(0, 150 * 3));
}

TEST_F(StoreTest, LastLineBoundsTheRecords) {
    Store = std::make_unique<TBillPrintStorage>();
    Store->Lines = {"1", "0", "", "", Rec({"2", "a"}), Rec({"2", "b"})};
    // LastLine is inclusive: index 4 is loaded and index 5 is not, though Line can still read it.
    Store->LastLine = 4;
    Store->LoadRecords();
    EXPECT_EQ(Store->DetailTable(2)->RecordCount(), 1);
    EXPECT_EQ(Store->Line(5), Rec({"2", "b"}));
    EXPECT_EQ(Store->Line(6), "");
    EXPECT_EQ(Store->Line(-1), "");
}

// A line break written inside a quoted value (a lone CR, a lone LF, CR LF) splits its record: the
// line ends in a value that opens a quote it does not close, and the next line is no record.
TEST(BrokenRecord, ALineBreakInsideAValueIsFoundWithBothLinesAndTheField) {
    const std::string master = Rec({"1", "", "", "林先生", "上海市浦东新区澄岸路88弄12号601室", "200120", "林书朗"});
    const std::string detail = Rec({"6", "", "", "青岚远帆科技创新混合A", "50000.00", "49407.11"});
    // The record with a line break after the first occurrence of `before`.
    auto breakAfter = [](std::string record, const std::string& before, const char* lineBreak) {
        return record.insert(record.find(before) + before.size(), lineBreak);
    };
    const struct {
        const char* What;
        std::string Records;
        int Line, NextLine, Field;  // Line -1: nothing is broken
    } cases[] = {
        {"a lone CR in the name", breakAfter(master, "林书", "\r") + "\r\n" + detail, 4, 5, 7},
        {"a lone LF in the address", breakAfter(master, "澄岸路", "\n") + "\r\n" + detail, 4, 5, 5},
        {"CR LF in the table's fund name", master + "\r\n" + breakAfter(detail, "科技", "\r\n"), 5, 6, 4},
        {"a lone LF in a table's amount", master + "\n" + breakAfter(detail, "500", "\n") + "\n" + detail, 5, 6, 5},
        {"a clean job", master + "\r\n" + detail + "\r\n", -1, 0, 0},
        {"the last record without its closing quote", master + "\r\n" + detail.substr(0, detail.size() - 1), -1, 0, 0},
        {"the same, the job ending in empty lines", master + "\r\n" + detail.substr(0, detail.size() - 1) + "\r\n\r\n",
         -1, 0, 0},
        {"a record whose next line is a record", master.substr(0, master.size() - 1) + "\r\n" + detail, -1, 0, 0},
        {"a quote inside a value", Rec({"1", "a\"b", "c\"d"}) + "\r\n" + detail, -1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TBillPrintStorage store;
        store.Lines = SplitJobLines(Utf8ToGbk("7\r\n0\r\n20240101\r\n20241231\r\n" + c.Records));
        store.LastLine = static_cast<int>(store.Lines.size()) - 1;
        const std::optional<TBrokenRecord> broken = store.BrokenRecord();
        ASSERT_EQ(broken.has_value(), c.Line >= 0);
        if (!broken) continue;
        EXPECT_EQ(broken->Line, c.Line);
        EXPECT_EQ(broken->NextLine, c.NextLine);
        EXPECT_EQ(broken->Field, c.Field);
        const std::string says = "第" + std::to_string(c.Line + 1) + "行第" + std::to_string(c.Field) +
                                 "个字段在值中间断行，其余部分在第" + std::to_string(c.NextLine + 1) + "行";
        EXPECT_EQ(broken->Message().rfind(says, 0), 0u) << broken->Message();
    }
}

// A record that merely lacks its closing quote at the end of the job reads as it always has: its
// last field loses its last character.
TEST_F(StoreTest, TheLastRecordWithoutItsClosingQuoteReadsAsBefore) {
    TBillPrintStorage& store = Load({Rec({"1", "a", "b"}), "\"2\",\"x\",\"yz"});
    EXPECT_FALSE(store.BrokenRecord());
    EXPECT_EQ(store.DetailTable(2)->Value(0, 2), "x");
    EXPECT_EQ(store.DetailTable(2)->Value(0, 3), "y");
    EXPECT_EQ(Master(3), "b");
}

// ---- the in-memory table ----

TEST(TextTable, ColumnNames) {
    struct {
        const char* Name;
        int Index;
    } cases[] = {{"c_col1", 1}, {"c_col40", 40}, {"C_COL7", 7}, {"c_col41", 0}, {"c_col0", 0},
                 {"c_col01", 0}, {"c_col", 0}, {"c_col1x", 0}, {"col1", 0}, {"c_col400", 0}};
    // Columns count from 1, which leaves 0 free to mean "no such column". Case is ignored, but a
    // leading zero or a trailing character makes the name unknown.
    for (const auto& c : cases) EXPECT_EQ(TTextTable::ColumnIndex(c.Name), c.Index) << c.Name;
}

TEST(TextTable, RowsKeepTheirColumnsCutTo300Bytes) {
    TTextTable t("mdtTemp4");
    std::vector<std::string> first(40, "v");
    first[0] = "4";
    first[39] = "last";
    t.AddRow(first);
    // A row may be shorter than the table; columns it lacks read as empty, as do unknown rows and
    // column names.
    t.AddRow({"", std::string(301, 'x')});
    ASSERT_EQ(t.RecordCount(), 2);
    EXPECT_EQ(t.Value(0, "c_col40"), "last");
    EXPECT_EQ(t.Value(1, 2), std::string(300, 'x'));
    EXPECT_EQ(t.Value(1, 3), "");  // past the row's last column
    EXPECT_EQ(t.Value(5, 1), "");
    EXPECT_EQ(t.Value(0, 41), "");
    EXPECT_EQ(t.Value(0, "name"), "");

    try {
        t.AddRow(std::vector<std::string>(41, "x"));
        FAIL();
    } catch (const EBillPrintError& e) {
        EXPECT_STREQ(e.what(), "mdtTemp4: Field 'c_col41' not found");
    }
    // The refused row leaves nothing behind, so the count is still that of the two good rows.
    EXPECT_EQ(t.RecordCount(), 2);
}

}  // namespace
