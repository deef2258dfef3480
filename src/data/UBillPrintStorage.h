// The bill data store: one parsed job. Texts are kept as the job file's GBK bytes.
#pragma once

#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// An error that ends the job; its message (UTF-8) is shown to the user.
class EBillPrintError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The in-memory table: 40 text columns c_col1 .. c_col40 of at most 300 bytes each, rows kept in
// the order they were posted.
class TMemTable {
public:
    static constexpr int ColumnCount = 40;
    static constexpr size_t FieldSize = 300;
    // A row holds its columns up to the last one written; the rest read as empty.
    using TRow = std::vector<std::string>;

    explicit TMemTable(std::string name) : TableName(std::move(name)) {}
    const std::string& Name() const { return TableName; }

    void Open() { Active = true; }
    void Close() { Active = false; }
    bool IsOpen() const { return Active; }

    // Appending: Append starts a new row, SetFieldByName writes a column of it (cut to 300 bytes;
    // an unknown column fails with "<table>: Field '<name>' not found"), Post keeps it.
    void Append();
    void SetFieldByName(std::string_view field, std::string_view value);
    void SetField(int column, std::string_view value);  // column 1..40, as SetFieldByName
    // Writes values[i] into column i + 1, as SetField does one column after the other.
    void SetFields(std::vector<std::string> values);
    void Post();

    bool IsEmpty() const { return Rows.empty(); }
    int RecordCount() const { return static_cast<int>(Rows.size()); }

    // A forward walk: First, then Eof / FieldByName / Next.
    void First() { Cursor = 0; }
    void Next() { if (Cursor < Rows.size()) ++Cursor; }
    bool Eof() const { return Cursor >= Rows.size(); }
    const std::string& FieldByName(std::string_view field) const;  // of the current row

    // Direct access: row (from 0), column (from 1); empty outside the table.
    const std::string& Value(int row, int column) const;
    const std::string& Value(int row, std::string_view field) const;

    // Column number of "c_colN" (1..40), or 0 when there is no such column.
    static int ColumnIndex(std::string_view field);

private:
    std::string TableName;
    bool Active = false;
    std::vector<TRow> Rows;
    TRow Pending;
    bool Appending = false;
    size_t Cursor = 0;
};

class TBillPrintStorage {
public:
    static constexpr int MasterFieldCount = 47;  // index 0, then master fields 1 .. 46

    std::string PeriodBegin;
    std::string PeriodEnd;
    std::vector<std::string> Lines;  // the job lines, owned
    std::string Delimiter = ",";
    std::string QuoteChar = "\"";
    int FirstLine = 4;
    int LastLine = -1;
    std::array<std::string, MasterFieldCount> MasterFields;

    TBillPrintStorage() = default;
    ~TBillPrintStorage();
    TBillPrintStorage(const TBillPrintStorage&) = delete;
    TBillPrintStorage& operator=(const TBillPrintStorage&) = delete;

    // Fills MasterFields and the five detail tables from Lines. Throws EBillPrintError for a
    // detail record of more than 40 fields.
    void LoadRecords();

    // The detail table of record type 2 .. 6 (mdtTemp2 .. mdtTemp6); nullptr before LoadRecords
    // or for another type.
    TMemTable* DetailTable(int recordType) const;

    // Job line i, or the empty text beyond the last line.
    const std::string& Line(int i) const;

private:
    std::array<std::unique_ptr<TMemTable>, 5> DetailTables;
};

// Cuts a record line into its fields by the job file's rules (GBK-aware, see the .cpp).
// lastFieldIndex, when given, receives the 0-based index of the field cut as the line's last one
// (the one without a delimiter after it), or -1 when the line ended after a delimiter.
std::vector<std::string> CutFields(std::string_view line, std::string_view delimiter, std::string_view quoteChar,
                                   int* lastFieldIndex = nullptr);

// A record line's type: its second byte ("1" master, "2" to "6" detail). A line shorter than two
// bytes, or one that begins with a double-byte character, has none (0).
char RecordType(std::string_view line);

// Removes leading and trailing characters of codes 0 to 32.
std::string TrimText(std::string_view text);
