// The fund account balance certificate (bill type "2"): a Chinese certificate on the first page
// and its English version starting on a fresh page. Each opens with a paragraph composed from the
// master record and broken into at most three printed lines by the main form's word-wrap box;
// each lists the holdings of record type 2, one framed row per record.
#pragma once

#include <string>

#include "../report/UBillReport.h"

class TfrmBillPrintQLYFZCZMS : public TBillReport {
public:
    // Empties the three line labels of both paragraphs.
    void ClearParagraphLines();

    // Today's local date as "yyyymmdd", or the date fixed by SetToday.
    static std::string Today();
    // Fixes the issue date (an eight-digit text); an empty text returns to the clock.
    static void SetToday(const std::string& yyyymmdd);

protected:
    void CreateLayout() override;
    void QuickRepBeforePrint() override;

    // Breaks a paragraph into the word-wrap box at the given width and gives its first three
    // display lines to the three labels.
    void WrapParagraph(const std::string& paragraph, int width, TQRLabel* line1, TQRLabel* line2,
                       TQRLabel* line3);

    // The design-time layout, rebuilt for every generation.
    TQRBand* QRBand1 = nullptr;
    TQRBand* QRBand2 = nullptr;
    TQRSubDetail* QRSubDetail1 = nullptr;
    TQRBand* QRBand4 = nullptr;
    TQRBand* QRBand3 = nullptr;
    TQRSubDetail* QRSubDetail2 = nullptr;
    TQRBand* QRBand5 = nullptr;

    TQRLabel* QRLabel12 = nullptr;
    TQRLabel* QRLabel1 = nullptr;
    TQRLabel* QRLabel2 = nullptr;
    TQRLabel* QRLabel3 = nullptr;
    TQRDBText* dbeFundName = nullptr;
    TQRDBText* dbeShares = nullptr;
    TQRDBText* dbeNetValue = nullptr;
    TQRDBText* dbeBalance = nullptr;
    TQRLabel* lblCurrentDate = nullptr;

    TQRLabel* QRLabel19 = nullptr;
    TQRLabel* QRLabel1EN = nullptr;
    TQRLabel* QRLabel2EN = nullptr;
    TQRLabel* QRLabel3EN = nullptr;
    TQRDBText* dbeFundNameEx = nullptr;
    TQRDBText* dbeSharesEx = nullptr;
    TQRDBText* dbeNetValueEx = nullptr;
    TQRDBText* dbeBalanceEx = nullptr;
    TQRLabel* lblCurrentDateEx = nullptr;
};
