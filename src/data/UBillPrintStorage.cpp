#include "data/UBillPrintStorage.h"

#include <algorithm>

// Job text is GBK. A byte 0x81..0xFE that begins a character takes the next byte with it, and
// every search below walks the text character by character from a point where a character
// begins, so the second byte of a Chinese character is never taken for a delimiter, a quote or a
// blank. Where the cutting rules speak of "the character before the delimiter", "the character
// after it" and "the last character" they mean a whole character, one or two bytes: a malformed
// line then still yields values of whole characters. Limits (300 bytes a column) count bytes.

namespace {

constexpr int MaxMasterField = 46;

bool IsLeadByte(char c) {
    auto b = static_cast<unsigned char>(c);
    return b >= 0x81 && b <= 0xFE;
}

// Length in bytes of the character that begins at i.
size_t CharLength(std::string_view text, size_t i) {
    return IsLeadByte(text[i]) && i + 1 < text.size() ? 2 : 1;
}

char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when the characters of `what` stand at i (a character start) and end where a character of
// the text ends. Single-byte letters may be compared without regard to case.
bool MatchAt(std::string_view text, size_t i, std::string_view what, bool ignoreCase) {
    if (what.empty() || what.size() > text.size() - i) return false;
    size_t k = 0;
    while (k < what.size()) {
        size_t length = CharLength(text, i + k);
        if (k + length > what.size()) return false;
        if (length == 1) {
            char a = text[i + k], b = what[k];
            if (ignoreCase ? FoldAscii(a) != FoldAscii(b) : a != b) return false;
        } else if (text.compare(i + k, 2, what.substr(k, 2)) != 0) {
            return false;
        }
        k += length;
    }
    return true;
}

bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string_view TrimView(std::string_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end && IsTrimmed(text[begin])) ++begin;
    while (end > begin && IsTrimmed(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// Every occurrence of the quote character goes, letters compared without regard to case.
std::string RemoveQuotes(std::string_view text, std::string_view quote) {
    if (quote.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (MatchAt(text, i, quote, true)) {
            i += quote.size();
            continue;
        }
        size_t length = CharLength(text, i);
        out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

// Every blank character goes.
std::string RemoveBlanks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        size_t length = CharLength(text, i);
        if (!(length == 1 && text[i] == ' ')) out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

}  // namespace

std::string TrimText(std::string_view text) { return std::string(TrimView(text)); }

char RecordType(std::string_view line) {
    // A line that begins with a double-byte character holds half of it in its second byte: no type.
    if (line.size() < 2 || IsLeadByte(line[0])) return 0;
    return line[1];
}

std::vector<std::string> CutFields(std::string_view line, std::string_view delimiter, std::string_view quoteChar,
                                   int* lastFieldIndex) {
    std::vector<std::string> fields;
    int last = -1;
    std::string_view rest = line;
    while (!rest.empty()) {
        // The first delimiter, and where the character before it begins.
        constexpr size_t None = std::string_view::npos;
        size_t found = None, previous = None;
        if (delimiter.size() == 1 && !IsLeadByte(delimiter[0])) {
            const char d = delimiter[0];
            for (size_t i = 0; i < rest.size(); i += CharLength(rest, i)) {
                if (rest[i] == d) {
                    found = i;
                    break;
                }
                previous = i;
            }
        } else {
            for (size_t i = 0; i < rest.size(); i += CharLength(rest, i)) {
                if (MatchAt(rest, i, delimiter, false)) {
                    found = i;
                    break;
                }
                previous = i;
            }
        }
        if (found == None) {
            // The last field: its closing character dropped, trimmed, quotes inside it kept.
            fields.push_back(TrimText(rest.substr(0, previous)));
            last = static_cast<int>(fields.size()) - 1;
            break;
        }
        // The field ends before the character that precedes the delimiter.
        std::string_view body = previous == None ? std::string_view() : rest.substr(0, previous);
        fields.push_back(RemoveQuotes(TrimView(body), quoteChar));
        // Past the delimiter and the character after it.
        size_t next = found + delimiter.size();
        if (next < rest.size()) next += CharLength(rest, next);
        rest = TrimView(rest.substr(next));
    }
    if (lastFieldIndex) *lastFieldIndex = last;
    return fields;
}

// ---- TMemTable ----

int TMemTable::ColumnIndex(std::string_view field) {
    static constexpr std::string_view Prefix = "c_col";
    if (field.size() <= Prefix.size() || field.size() > Prefix.size() + 2) return 0;
    for (size_t i = 0; i < Prefix.size(); ++i)
        if (FoldAscii(field[i]) != Prefix[i]) return 0;
    std::string_view digits = field.substr(Prefix.size());
    if (digits[0] == '0') return 0;
    int n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + (c - '0');
    }
    return n >= 1 && n <= ColumnCount ? n : 0;
}

void TMemTable::Append() {
    if (!Active) throw EBillPrintError(TableName + ": Cannot perform this operation on a closed dataset");
    if (Appending) Post();
    Pending = TRow{};
    Appending = true;
}

void TMemTable::SetFieldByName(std::string_view field, std::string_view value) {
    int column = ColumnIndex(field);
    if (column == 0) throw EBillPrintError(TableName + ": Field '" + std::string(field) + "' not found");
    SetField(column, value);
}

void TMemTable::SetField(int column, std::string_view value) {
    if (column < 1 || column > ColumnCount)
        throw EBillPrintError(TableName + ": Field 'c_col" + std::to_string(column) + "' not found");
    if (!Appending) throw EBillPrintError(TableName + ": Dataset not in edit or insert mode");
    const auto index = static_cast<size_t>(column - 1);
    if (Pending.size() <= index) Pending.resize(index + 1);
    Pending[index].assign(value.substr(0, FieldSize));
}

void TMemTable::SetFields(std::vector<std::string> values) {
    if (!Appending || !Pending.empty() || values.size() > ColumnCount) {
        for (size_t i = 0; i < values.size(); ++i) SetField(static_cast<int>(i + 1), values[i]);
        return;
    }
    for (auto& value : values)
        if (value.size() > FieldSize) value.resize(FieldSize);
    Pending = std::move(values);
}

void TMemTable::Post() {
    if (!Appending) return;
    Rows.push_back(std::move(Pending));
    Pending = TRow{};
    Appending = false;
}

namespace {
const std::string EmptyText;
}

const std::string& TMemTable::FieldByName(std::string_view field) const {
    int column = ColumnIndex(field);
    if (column == 0) throw EBillPrintError(TableName + ": Field '" + std::string(field) + "' not found");
    if (Cursor >= Rows.size()) return EmptyText;
    return Value(static_cast<int>(Cursor), column);
}

const std::string& TMemTable::Value(int row, int column) const {
    if (row < 0 || static_cast<size_t>(row) >= Rows.size() || column < 1) return EmptyText;
    const TRow& values = Rows[static_cast<size_t>(row)];
    return static_cast<size_t>(column) <= values.size() ? values[static_cast<size_t>(column - 1)] : EmptyText;
}

const std::string& TMemTable::Value(int row, std::string_view field) const {
    return Value(row, ColumnIndex(field));
}

// ---- TBillPrintStorage ----

TBillPrintStorage::~TBillPrintStorage() {
    for (auto& table : DetailTables)
        if (table) table->Close();
}

const std::string& TBillPrintStorage::Line(int i) const {
    if (i < 0 || static_cast<size_t>(i) >= Lines.size()) return EmptyText;
    return Lines[static_cast<size_t>(i)];
}

TMemTable* TBillPrintStorage::DetailTable(int recordType) const {
    if (recordType < 2 || recordType > 6) return nullptr;
    return DetailTables[static_cast<size_t>(recordType - 2)].get();
}

void TBillPrintStorage::LoadRecords() {
    const int first = std::max(FirstLine, 0);
    const int last = std::min(LastLine, static_cast<int>(Lines.size()) - 1);

    // The master record: the first line of type 1. A job without one keeps every master field
    // empty; the bill type line is not a record and is never cut.
    MasterFields.fill(std::string());
    for (int i = first; i <= last; ++i) {
        const std::string& line = Line(i);
        if (RecordType(line) != '1') continue;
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
        DetailTables[static_cast<size_t>(type - 2)] = std::make_unique<TMemTable>("mdtTemp" + std::to_string(type));
    for (auto& table : DetailTables) table->Open();

    for (int i = first; i <= last; ++i) {
        const std::string& line = Line(i);
        const char type = RecordType(line);
        if (type < '2' || type > '6') continue;
        TMemTable& table = *DetailTables[static_cast<size_t>(type - '2')];
        table.Append();
        // Field 41 of a record finds no column c_col41: the table's error ends the job.
        table.SetFields(CutFields(line, Delimiter, QuoteChar));
        table.Post();
    }
}
