// What every bill report shares: the store reference, the date renderer, the empty-sub-detail
// rule, the after-print rule, and a fresh design-time layout for every generation.
#pragma once

#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../data/UBillPrintStorage.h"
#include "../engine/TLayoutModel.h"

class TWrapBox;
class TBillContactUnit;
class TTextMeasurer;

// Lets data-bound texts and sub-detail bands read a detail table; values become UTF-8 here.
class TTableSource : public TReportDataSource {
public:
    explicit TTableSource(const TTextTable& table) : Table(table) {}
    int RecordCount() const override { return Table.RecordCount(); }
    std::string FieldText(int row, const std::string& field) const override;
    const TTextTable& Source() const { return Table; }

private:
    const TTextTable& Table;
};

// YYYYMMDD cut by position into year (1-4), month (5-6), day (7-8); style 1 "Y-M-D",
// 2 "Y年M月D日", 3 "Y/M/D", 4 "M-D-Y"; another style gives the empty text. Never fails: a short
// text gives short or empty pieces. Positions count the job's bytes (dates are ASCII; other text
// is cut in its GBK form, so the result is always whole UTF-8).
std::string FormatDateText(const std::string& date, int style);

// Replaces each "%s" of a template, in order, by the next argument (missing ones by nothing).
std::string FormatTemplate(const std::string& templ, std::initializer_list<std::string> args);

// Fills a label's "%s" template in place: its caption becomes the filled text. Messages about the
// filled text name it by its template, the values left out ("“尊敬的…投资者：”").
inline void FillTemplate(TLabel* label, std::initializer_list<std::string> args) {
    if (label->Subject.empty()) {
        std::string shown = label->Caption;
        for (size_t at = shown.find("%s"); at != std::string::npos; at = shown.find("%s", at + 3))
            shown.replace(at, 2, "…");
        label->Subject = "“" + shown + "”";
    }
    label->Caption = FormatTemplate(label->Caption, args);
}

class TBillReport : public TReport {
public:
    TBillReport();
    ~TBillReport() override;

    TBillPrintStorage* Storage = nullptr;  // not owned; set by the driver
    TWrapBox* MemoText = nullptr;         // the main form's word-wrap box (certificates only)

    // Whether a table that runs over pages opens each page it continues on with the document's
    // title marked as continued and its heading row again: the company profile's
    // continuation_headings unless set here.
    std::optional<bool> ContinuationHeadings;
    bool ContinuesTables() const;

    // One generation: the design-time layout afresh, then BeforePrint and composition.
    TPageModel Generate(TTextMeasurer& measurer);

    // A master field as UTF-8 (index 0 .. 46; empty without a store).
    std::string Master(int index) const;
    // Whose document this is, for the e-statement that carries it: the fund account the document
    // prints on its contact card or in its text (field 42), and the customer's name it prints.
    virtual std::string FundAccount() const { return Master(42); }
    virtual std::string CustomerName() const { return Master(7); }

    // A master field that says whom the document is for: its number and what it is called.
    struct TCustomerField {
        int Index;
        const char* What;
    };
    // Every master field that names the customer on this document: the customer's names and the
    // fund accounts it prints (CustomerName and FundAccount among them). A master that leaves them
    // all blank names nobody, and the document is not printed.
    virtual std::vector<TCustomerField> CustomerFields() const { return {{7, "客户名称"}, {42, "基金账号"}}; }
    std::string PeriodBeginText() const;  // raw GBK -> UTF-8
    std::string PeriodEndText() const;

    // The data source of a detail table (2 .. 6), made once per report and kept for its life.
    const TTableSource* DetailSource(int recordType);

    // The empty-sub-detail rule: a handler that clears the print flag when the band's table is empty.
    static void SubDetailBeforePrint(TBand& sender, bool& printBand);

    // Label lookup by name on any band (layouts are data; tests use it too).
    TLabel* Label(const std::string& name) const;

    // The notes' heading picture (assets/heading.jpg, 73 x 24), loaded once per process.
    static std::shared_ptr<TJpegData> HeadingPicture();

protected:
    // Builds the design-time bands and elements (no store access). Called for every generation.
    virtual void CreateLayout() = 0;
    // The report's before-print handler: fills texts from Storage, builds elements.
    virtual void QuickRepBeforePrint() = 0;
    // The after-print handler: frees the contact unit (bills that make one).
    virtual void QuickRepAfterPrint();

    std::unique_ptr<TBillContactUnit> ContactUnit;  // freed after print, or with the report

    // The measurer of the generation under way, for handlers that place an element where a text
    // ends (valid only inside QuickRepBeforePrint).
    TTextMeasurer& Measurer() const { return *GenerationMeasurer; }

private:
    TTextMeasurer* GenerationMeasurer = nullptr;
    std::map<int, std::unique_ptr<TTableSource>> Sources;
};
