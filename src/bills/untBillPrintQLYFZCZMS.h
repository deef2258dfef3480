// The fund account balance certificate (bill type "2"): a Chinese certificate on the first page
// and its English version starting on a fresh page. Each opens with a paragraph composed from the
// master record and broken into four printed lines at most by the main form's word-wrap box (a
// longer paragraph is condensed, never shortened); each lists the holdings of record type 2, one
// framed row per record.
#pragma once

#include <initializer_list>
#include <string>

#include "../report/UBillReport.h"

class TfrmBillPrintQLYFZCZMS : public TBillReport {
public:
    // Empties the line labels of both paragraphs.
    void ClearParagraphLines();

    // Today's local date as "yyyymmdd", or the date fixed by SetToday.
    static std::string Today();
    // Fixes the issue date (an eight-digit text); an empty text returns to the clock.
    static void SetToday(const std::string& yyyymmdd);

    // The certificate names its investor in its text (field 4), not on a contact card.
    std::string CustomerName() const override { return Master(4); }
    // Both versions name the investor: in Chinese (field 4), in English (field 43), and the fund
    // account (field 42) in both paragraphs.
    std::vector<TCustomerField> CustomerFields() const override {
        return {{4, "投资者姓名"}, {43, "投资者英文姓名"}, {42, "基金账号"}};
    }

protected:
    void CreateLayout() override;
    void QuickRepBeforePrint() override;

    // Breaks a paragraph into the word-wrap box at the given width and gives its display lines to
    // the labels, one each; a paragraph of more lines is condensed until it fits them.
    void WrapParagraph(const std::string& paragraph, int width, std::initializer_list<TLabel*> lines);

    // The design-time layout, rebuilt for every generation.
    TBand* QRBand1 = nullptr;
    TBand* QRBand2 = nullptr;
    TSubDetailBand* QRSubDetail1 = nullptr;
    TBand* QRBand4 = nullptr;
    TBand* QRBand3 = nullptr;
    TSubDetailBand* QRSubDetail2 = nullptr;
    TBand* QRBand5 = nullptr;

    TLabel* QRLabel12 = nullptr;
    TLabel* QRLabel1 = nullptr;
    TLabel* QRLabel2 = nullptr;
    TLabel* QRLabel3 = nullptr;
    TLabel* QRLabel4 = nullptr;
    TFieldText* dbeFundName = nullptr;
    TFieldText* dbeShares = nullptr;
    TFieldText* dbeNetValue = nullptr;
    TFieldText* dbeBalance = nullptr;
    TLabel* lblCurrentDate = nullptr;

    TLabel* QRLabel19 = nullptr;
    TLabel* QRLabel1EN = nullptr;
    TLabel* QRLabel2EN = nullptr;
    TLabel* QRLabel3EN = nullptr;
    TLabel* QRLabel4EN = nullptr;
    TFieldText* dbeFundNameEx = nullptr;
    TFieldText* dbeSharesEx = nullptr;
    TFieldText* dbeNetValueEx = nullptr;
    TFieldText* dbeBalanceEx = nullptr;
    TLabel* lblCurrentDateEx = nullptr;
};
