// Bill type code "7": the subscription confirmation for public funds.
#pragma once

#include "../report/UBillReport.h"

class TFrmBillPrintQLYFRGQRS : public TBillReport {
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
    TQRLabel* QRLabel5 = nullptr;   // the web address, and the words after it
    TQRLabel* QRLabel8 = nullptr;
    TQRLabel* QRLabel13 = nullptr;  // the hotline numbers, and the words after them
    TQRLabel* QRLabel11 = nullptr;
};
