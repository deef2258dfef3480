// libFuzzer target: a job file's bytes through the line split, the store and the GBK conversion.
// The first two bytes also choose the delimiter and the quote character (a job starting with a
// digit and a line break reads with "," and the double quote, as most jobs do).
#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "data/UBillPrintStorage.h"
#include "data/UGbk.h"
#include "data/UJobFile.h"
#include "data/UJobText.h"

namespace {

const char* const Delimiters[] = {",", "|", "\\", ";", "\t", " ", "a", "\"", "\xa1\xa2", "\xd6", ""};
const char* const Quotes[] = {"\"", "'", "q", "", "\xd6\xd0", ",", "\x81", "Q"};

template <size_t N>
const char* Pick(const char* const (&table)[N], uint8_t byte) {
    return table[byte % N];
}

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz_job_reader: %s\n", what);
        std::abort();
    }
}


// Job text ends at its first NUL, so a converted value holds none and GLib's check applies.
void CheckText(const std::string& gbk) {
    const std::string utf8 = GbkToUtf8(gbk);
    Check(g_utf8_validate(utf8.data(), static_cast<gssize>(utf8.size()), nullptr), "conversion gave invalid UTF-8");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    bool usual = size == 0 || (data[0] >= '0' && data[0] <= '9');
    std::string delimiter = usual ? "," : Pick(Delimiters, data[0]);
    bool usualQuote = size < 2 || data[1] == '\r' || data[1] == '\n';
    std::string quote = usualQuote ? "\"" : Pick(Quotes, data[1]);

    TBillPrintStorage store;
    store.Lines = SplitJobLines(bytes);
    for (const auto& line : store.Lines) {
        Check(line.size() <= 4096, "line longer than 4096 bytes");
        Check(line.find('\0') == std::string::npos && line.find_first_of("\r\n") == std::string::npos,
              "line holds a NUL or a break");
        size_t total = 0;
        int last = -2;
        for (const auto& field : CutFields(line, delimiter, quote, &last)) total += field.size();
        Check(total <= line.size(), "fields longer than their line");
    }
    store.Delimiter = delimiter;
    store.QuoteChar = quote;
    store.PeriodBegin = store.Line(2);
    store.PeriodEnd = store.Line(3);
    store.LastLine = static_cast<int>(store.Lines.size()) - 1;
    for (const auto& line : store.Lines) {
        const TQuotingWalk walk = WalkQuoting(line, delimiter, quote);
        Check((walk.Problem == TQuotingWalk::TProblem::None) == (walk.Field == 0), "quoting problem without its field");
    }
    if (const std::optional<TBrokenRecord> broken = store.BrokenRecord()) {
        Check(broken->Line >= store.FirstLine && broken->NextLine == broken->Line + 1 &&
                  broken->NextLine <= store.LastLine && broken->Field >= 1,
              "broken record outside the job");
        const char type = RecordType(store.Line(broken->Line));
        Check(type >= '1' && type <= '6', "a broken record that is no record");
    }
    try {
        store.LoadRecords();
    } catch (const EBillPrintError& e) {
        std::string_view message = e.what();
        Check(message.size() == 8 + 27 && message.substr(0, 7) == "mdtTemp" &&
                  message.substr(8) == ": Field 'c_col41' not found",
              "unexpected error from LoadRecords");
        return 0;
    }
    for (const auto& field : store.MasterFields) CheckText(field);
    for (int type = 2; type <= 6; ++type) {
        const TTextTable* table = store.DetailTable(type);
        Check(table != nullptr, "detail table missing");
        for (int row = 0; row < table->RecordCount(); ++row)
            for (int column = 1; column <= TTextTable::ColumnCount; ++column) {
                const std::string& value = table->Value(row, column);
                Check(value.size() <= TTextTable::FieldSize, "value longer than 300 bytes");
                CheckText(value);
            }
    }
    return 0;
}
