// The bill data store: one parsed job. Texts are kept as the job file's GBK bytes.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/UBillPrintError.h"

// A detail table held in memory: 40 text columns c_col1 .. c_col40 of at most 300 bytes each,
// rows kept in the order they were added.
class TTextTable {
public:
    static constexpr int ColumnCount = 40;
    static constexpr size_t FieldSize = 300;
    // A row holds its columns up to the last one written; the rest read as empty.
    using TRow = std::vector<std::string>;

    explicit TTextTable(std::string name) : TableName(std::move(name)) {}

    // Adds a row: values[i] goes into column i + 1, cut to 300 bytes. A row of more than 40
    // values fails with "<table>: Field 'c_col41' not found" and adds nothing.
    void AddRow(std::vector<std::string> values);

    int RecordCount() const { return static_cast<int>(Rows.size()); }

    // Direct access: row (from 0), column (from 1); empty outside the table.
    const std::string& Value(int row, int column) const;
    const std::string& Value(int row, std::string_view field) const;

    // Column number of "c_colN" (1..40), or 0 when there is no such column.
    static int ColumnIndex(std::string_view field);

private:
    std::string TableName;
    std::vector<TRow> Rows;
};

// A record broken across lines: a line break written inside a quoted value. The record line's
// last field opens a quote that the line does not close, and the next line is no record but the
// rest of the value and of the record.
struct TBrokenRecord {
    int Line = -1;      // the record line (job line number, from 0)
    int NextLine = -1;  // the line that carries on its value
    int Field = 0;      // the field the break is in (from 1)

    // "第5行第7个字段在值中间断行…" (lines counted from 1), saying the document was not printed.
    std::string Message() const;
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
    int MasterLine = -1;  // the job line of the master record; -1 when the job has none (LoadRecords)

    TBillPrintStorage() = default;
    TBillPrintStorage(const TBillPrintStorage&) = delete;
    TBillPrintStorage& operator=(const TBillPrintStorage&) = delete;

    // Fills MasterFields and the five detail tables from Lines. Throws EBillPrintError for a
    // detail record of more than 40 fields.
    void LoadRecords();

    // The first record broken across lines, if any. Its lines are never rejoined: a job that holds
    // one is not printed. A record whose last quote is missing at the very end of the job (only
    // empty lines after it) is not broken but merely unclosed, and reads as before.
    std::optional<TBrokenRecord> BrokenRecord() const;

    // The detail table of record type 2 .. 6 (mdtTemp2 .. mdtTemp6); nullptr before LoadRecords
    // or for another type.
    TTextTable* DetailTable(int recordType) const;

    // Job line i, or the empty text beyond the last line.
    const std::string& Line(int i) const;

private:
    std::array<std::unique_ptr<TTextTable>, 5> DetailTables;
};
