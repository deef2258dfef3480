// Bill type code "7": the subscription confirmation for public funds.
#pragma once

#include "../report/UBillReport.h"

class TFrmBillPrintQLYFRGQRS : public TBillReport {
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
    TLabel* QRLabel5 = nullptr;   // the web address, and the words after it
    TLabel* QRLabel8 = nullptr;
    TLabel* QRLabel13 = nullptr;  // the hotline numbers, and the words after them
    TLabel* QRLabel11 = nullptr;
};
