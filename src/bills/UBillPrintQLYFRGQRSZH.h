// Bill type code "6": the subscription confirmation for segregated-account products.
#pragma once

#include "../report/UBillReport.h"

class TFrmBillPrintQLYFRGQRSZH : public TBillReport {
protected:
    void CreateLayout() override;
    void QuickRepBeforePrint() override;

private:
    // Bands and the elements filled before print; they belong to the layout of this generation.
    TBand* qrbndPage = nullptr;
    TBand* TitleBand1 = nullptr;
    TBand* qrbndGroupHeaderBand1 = nullptr;
    TSubDetailBand* QRSubDetail1 = nullptr;
    TBand* GroupFooterBand1 = nullptr;
    TBand* QRBand1 = nullptr;
    TLabel* qrlblText1 = nullptr;
    TLabel* qrlblText2 = nullptr;
    TLabel* QRLabel30 = nullptr;
    TLabel* QRLabel8 = nullptr;  // the hotline number, and the words after it
    TLabel* QRLabel1 = nullptr;
};
