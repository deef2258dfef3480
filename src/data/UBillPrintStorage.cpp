#include "data/UBillPrintStorage.h"

#include <algorithm>
#include <strings.h>

#include "data/UGbk.h"
#include "data/UJobText.h"

namespace {

constexpr int MaxMasterField = 46;

}  // namespace

// ---- TTextTable ----

int TTextTable::ColumnIndex(std::string_view field) {
    static constexpr std::string_view Prefix = "c_col";
    if (field.size() <= Prefix.size() || field.size() > Prefix.size() + 2) return 0;
    if (::strncasecmp(field.data(), Prefix.data(), Prefix.size()) != 0) return 0;
    std::string_view digits = field.substr(Prefix.size());
    if (digits[0] == '0') return 0;
    int n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + (c - '0');
    }
    return n >= 1 && n <= ColumnCount ? n : 0;
}

void TTextTable::AddRow(std::vector<std::string> values) {
    if (values.size() > ColumnCount)
        throw EBillPrintError(TableName + ": Field 'c_col" + std::to_string(ColumnCount + 1) + "' not found");
    for (auto& value : values)
        if (value.size() > FieldSize) value.resize(FieldSize);
    Rows.push_back(std::move(values));
}

namespace {
const std::string EmptyText;
}

const std::string& TTextTable::Value(int row, int column) const {
    if (row < 0 || static_cast<size_t>(row) >= Rows.size() || column < 1) return EmptyText;
    const TRow& values = Rows[static_cast<size_t>(row)];
    return static_cast<size_t>(column) <= values.size() ? values[static_cast<size_t>(column - 1)] : EmptyText;
}

const std::string& TTextTable::Value(int row, std::string_view field) const {
    return Value(row, ColumnIndex(field));
}

// ---- TBillPrintStorage ----

const std::string& TBillPrintStorage::Line(int i) const {
    if (i < 0 || static_cast<size_t>(i) >= Lines.size()) return EmptyText;
    return Lines[static_cast<size_t>(i)];
}

TTextTable* TBillPrintStorage::DetailTable(int recordType) const {
    if (recordType < 2 || recordType > 6) return nullptr;
    return DetailTables[static_cast<size_t>(recordType - 2)].get();
}

std::string TBrokenRecord::Message() const {
    return "第" + std::to_string(Line + 1) + "行第" + std::to_string(Field) + "个字段在值中间断行，其余部分在第" +
           std::to_string(NextLine + 1) + "行：这个值中含有换行符，记录被拆成了两行，单据没有打印";
}

std::optional<TBrokenRecord> TBillPrintStorage::BrokenRecord() const {
    // Without a quote character of its own the quoting says nothing.
    if (QuoteChar.empty() || QuoteChar == Delimiter) return std::nullopt;
    const int first = std::max(FirstLine, 0);
    const int last = std::min(LastLine, static_cast<int>(Lines.size()) - 1);
    // Lines from here on hold text; after it only empty lines (the job's end) follow.
    int lastText = last;
    while (lastText >= first && Line(lastText).empty()) --lastText;
    for (int i = first; i < lastText; ++i) {
        const std::string& line = Line(i);
        const char type = RecordType(line);
        if (type < '1' || type > '6') continue;
        const char next = RecordType(Line(i + 1));
        if (next >= '1' && next <= '6') continue;
        const TQuotingWalk walk = WalkQuoting(line, Delimiter, QuoteChar);
        if (walk.Problem == TQuotingWalk::TProblem::Unclosed) return TBrokenRecord{i, i + 1, walk.Field};
    }
    return std::nullopt;
}

void TBillPrintStorage::LoadRecords() {
    const int first = std::max(FirstLine, 0);
    const int last = std::min(LastLine, static_cast<int>(Lines.size()) - 1);

    // The master record: the first line of type 1. A job without one keeps every master field
    // empty; the bill type line is not a record and is never cut.
    MasterFields.fill(std::string());
    MasterLine = -1;
    for (int i = first; i <= last; ++i) {
        const std::string& line = Line(i);
        if (RecordType(line) != '1') continue;
        MasterLine = i;
        int lastField = -1;
        std::vector<std::string> fields = CutFields(line, Delimiter, QuoteChar, &lastField);
        const int count = std::min(static_cast<int>(fields.size()), MaxMasterField);
        for (int n = 1; n <= count; ++n) {
            std::string& value = fields[static_cast<size_t>(n - 1)];
            const bool beforeLast = n - 1 != lastField;
            if (n == 5 && beforeLast) value = RemoveBlanks(value);
            if (n == 7 && beforeLast) MasterFields[0] = value;
            MasterFields[static_cast<size_t>(n)] = std::move(value);
        }
        break;
    }

    for (int type = 2; type <= 6; ++type)
        DetailTables[static_cast<size_t>(type - 2)] = std::make_unique<TTextTable>("mdtTemp" + std::to_string(type));

    for (int i = first; i <= last; ++i) {
        const std::string& line = Line(i);
        const char type = RecordType(line);
        if (type < '2' || type > '6') continue;
        // Field 41 of a record finds no column c_col41: the table's error ends the job.
        DetailTables[static_cast<size_t>(type - '2')]->AddRow(CutFields(line, Delimiter, QuoteChar));
    }
}
