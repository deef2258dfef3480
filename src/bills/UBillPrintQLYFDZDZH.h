// Bill type code "3": the account statement of an investor in the company's segregated-account
// products.
#pragma once

#include "../report/UBillReport.h"

class TFrmBillPrintQLYFDZDZH : public TBillReport {
protected:
    void CreateLayout() override;
    void QuickRepBeforePrint() override;

private:
    TQRBand* qrbndPage = nullptr;
    TQRBand* TitleBand1 = nullptr;
    TQRBand* qrbndGroupHeaderBand1 = nullptr;
    TQRSubDetail* QRSubDetail1 = nullptr;
    TQRBand* GroupFooterBand1 = nullptr;
    TQRBand* QRBand1 = nullptr;
    TQRSubDetail* QRSubDetail2 = nullptr;
    TQRBand* QRBand2 = nullptr;
    TQRBand* QRBand3 = nullptr;
};
