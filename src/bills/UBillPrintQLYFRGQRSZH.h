// Bill type code "6": the subscription confirmation for segregated-account products.
#pragma once

#include "../report/UBillReport.h"

class TFrmBillPrintQLYFRGQRSZH : public TBillReport {
protected:
    void CreateLayout() override;
    void QuickRepBeforePrint() override;

private:
    // Bands and the elements filled before print; they belong to the layout of this generation.
    TQRBand* qrbndPage = nullptr;
    TQRBand* TitleBand1 = nullptr;
    TQRBand* qrbndGroupHeaderBand1 = nullptr;
    TQRSubDetail* QRSubDetail1 = nullptr;
    TQRBand* GroupFooterBand1 = nullptr;
    TQRBand* QRBand1 = nullptr;
    TQRLabel* qrlblText1 = nullptr;
    TQRLabel* qrlblText2 = nullptr;
    TQRLabel* QRLabel30 = nullptr;
    TQRLabel* QRLabel8 = nullptr;  // the hotline number, and the words after it
    TQRLabel* QRLabel1 = nullptr;
};
