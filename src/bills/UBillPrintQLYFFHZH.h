// Bill type code "4": the dividend confirmation of an investor in the company's
// segregated-account products.
#pragma once

#include "../report/UBillReport.h"

class TFrmBillPrintQLYFFHZH : public TBillReport {
protected:
    void CreateLayout() override;
    void QuickRepBeforePrint() override;

private:
    TBand* qrbndPage = nullptr;
    TBand* TitleBand1 = nullptr;
    TBand* qrbndGroupHeaderBand1 = nullptr;
    TSubDetailBand* QRSubDetail1 = nullptr;
    TBand* GroupFooterBand1 = nullptr;
    TBand* QRBand1 = nullptr;
    TSubDetailBand* QRSubDetail2 = nullptr;
    TBand* QRBand2 = nullptr;
    TBand* QRBand3 = nullptr;
};
