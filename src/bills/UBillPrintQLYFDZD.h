// Bill type code "1": the account statement of an investor in the company's public funds.
#pragma once

#include "../report/UBillReport.h"

class TFrmBillPrintQLYFDZD : public TBillReport {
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
    TQRBand* qrbndPageFooter = nullptr;
};
