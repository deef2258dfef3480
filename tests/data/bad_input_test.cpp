// Whatever a job file holds, reading and loading it ends: with values, or with the job's error.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "data/UBillPrintStorage.h"
#include "data/UGbk.h"
#include "data/UJobFile.h"
#include "data/UJobText.h"

namespace {

// Loads job bytes as the driver does; returns the error message, or "" when the job loaded.
std::string LoadJob(const std::string& bytes, const std::string& delimiter = ",", const std::string& quote = "\"") {
    TBillPrintStorage store;
    store.Lines = SplitJobLines(bytes);
    store.Delimiter = delimiter;
    store.QuoteChar = quote;
    // Line gives an empty string for an index past the end, so a job with fewer than four lines
    // gets empty period dates here and no failure.
    store.PeriodBegin = store.Line(2);
    store.PeriodEnd = store.Line(3);
    // LastLine is the index of the last line, itself included. The cast comes before the
    // subtraction, so a job without lines gives -1 and not a wrapped unsigned number.
    store.LastLine = static_cast<int>(store.Lines.size()) - 1;
    try {
        store.LoadRecords();
    } catch (const EBillPrintError& e) {
        // Just the job's own error type becomes a message; another exception would leave this
        // function and fail the test.
        return e.what();
    }
    for (const auto& field : store.MasterFields) {
        EXPECT_LE(field.size(), 4096u);
        // The result is dropped on purpose: what counts is that the conversion returns for
        // whatever bytes the field holds.
        GbkToUtf8(field);
    }
    for (int type = 2; type <= 6; ++type) {
        const TTextTable& t = *store.DetailTable(type);
        for (int row = 0; row < t.RecordCount(); ++row)
            for (int column = 1; column <= TTextTable::ColumnCount; ++column) {
                EXPECT_LE(t.Value(row, column).size(), TTextTable::FieldSize);
                GbkToUtf8(t.Value(row, column));
            }
    }
    return "";
}

bool IsTooManyFields(const std::string& message) {
    // Seven characters are the table name's stem and index 7 is its digit, so "mdtTemp3: Field
    // ..." is compared from index 8. The size test comes first because substr throws when its
    // start lies past the end.
    return message.size() > 9 && message.compare(0, 7, "mdtTemp") == 0 &&
           message.substr(8) == ": Field 'c_col41' not found";
}

TEST(BadInput, RandomBytes) {
    std::mt19937 random(20240611);
    static const char letters[] = "\"',|\\12345 6\r\n\t\x81\xb0\xd6\xd0\x7c\x5c\xff\x80\0a";
    // The length is given because the letters hold a NUL, where a plain C string would stop; minus
    // one drops the terminator alone.
    const std::string alphabet(letters, sizeof letters - 1);
    const std::vector<std::pair<std::string, std::string>> settings = {
        {",", "\""}, {"|", "'"}, {"\\", ""}, {"a", "A"}, {"\xa1\xa2", "\""}, {"", "\xd6\xd0"}};
    for (int round = 0; round < 400; ++round) {
        std::string bytes;
        size_t length = random() % 3000;
        bool fromAlphabet = round % 2 == 0;
        for (size_t i = 0; i < length; ++i)
            bytes += fromAlphabet ? alphabet[random() % alphabet.size()] : static_cast<char>(random() & 0xFF);
        // Six settings and two kinds of bytes both follow the round's parity: settings 0, 2 and 4
        // meet the alphabet, 1, 3 and 5 arbitrary bytes. Round 7, for example, takes setting 1
        // with arbitrary bytes. Adding a setting changes this pairing.
        const auto& [delimiter, quote] = settings[static_cast<size_t>(round) % settings.size()];
        std::string message = LoadJob(bytes, delimiter, quote);
        EXPECT_TRUE(message.empty() || IsTooManyFields(message)) << message;
    }
}

TEST(BadInput, MalformedRecords) {
    const std::string longRecord = "\"2\",\"" + std::string(1 << 20, 'x') + "\"";
    std::string manyDelimiters = "\"1\"";
    for (int i = 0; i < 2000; ++i) manyDelimiters += ",\"\"";
    // The four short lines in front of each record are the job's header, which puts the record at
    // index 4.
    const std::string cases[] = {
        "1\n0\n\n\n" + longRecord,                         // a 1 MB line
        "1\n0\n\n\n" + std::string(1 << 20, ','),          // a 1 MB line of delimiters
        "1\n0\n\n\n" + manyDelimiters,                     // a master record of 2001 fields
        "1\n0\n\n\n\"",                                    // a record of one character
        "1\n0\n\n\n\"1\n\"2\n\"3\"\n\"4\"\"\"\"",           // unbalanced quotes
        "1\n0\n\n\n\"2\",\"\xff\xfe\x81\",\"\x81\"\r\n\"1\x81\",\"\x80\"",  // invalid GBK
        "1\n0\n\n\n\"2\"\x81",                             // a line ending in a lead byte
    };
    for (const auto& bytes : cases) EXPECT_EQ(LoadJob(bytes), "") << bytes.substr(0, 40);
}

TEST(BadInput, MegabyteLinesCutDirectly) {
    // The cut drops the character next to a delimiter, so commas go in pairs: four give two
    // fields, and 2^20 give 2^19.
    EXPECT_EQ(CutFields(std::string(1 << 20, ','), ",", "\"").size(), size_t{1} << 19);
    std::string chinese;
    for (int i = 0; i < (1 << 18); ++i) chinese += "\xb0\x7c";  // a character whose second byte is "|"
    EXPECT_EQ(CutFields("\"" + chinese + "\"", "|", "\"").size(), 1u);
    EXPECT_EQ(SplitJobLines(std::string(1 << 20, 'x')).at(0).size(), 4096u);
}

}  // namespace
