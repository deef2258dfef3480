// Bill type code "5": the confirmation that a product account has been opened.
#pragma once

#include "UAccountOpening.h"

class TFrmBillPrintQLYFKHZH : public TAccountOpeningReport {
protected:
    void CreateLayout() override;
    void QuickRepBeforePrint() override;

private:
    // Bands and the elements filled before print; they belong to the layout of this generation.
    TBand* qrbndPage = nullptr;
    TBand* TitleBand1 = nullptr;
    TBand* SummyBand = nullptr;
    TBand* QRBand3 = nullptr;
    TLabel* QRLabel20 = nullptr;
    TLabel* qrlbl6 = nullptr;
    TLabel* QRLabel30 = nullptr;
};
