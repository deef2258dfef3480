// Bill type code "0": the confirmation that a fund account has been opened.
#pragma once

#include "UAccountOpening.h"

class TfrmBillPrintQLYFKHQRS : public TAccountOpeningReport {
protected:
    void CreateLayout() override;
    void QuickRepBeforePrint() override;

private:
    // Bands and the elements filled before print; they belong to the layout of this generation.
    TBand* qrbndPage = nullptr;
    TBand* TitleBand1 = nullptr;
    TBand* SummyBand = nullptr;
    TBand* QRBand3 = nullptr;
    TLabel* QRLabel23 = nullptr;  // the hotline number in note 4, and the words after it
    TLabel* QRLabel36 = nullptr;
    TLabel* QRLabel24 = nullptr;  // the hotline number in note 5, and the words after it
    TLabel* QRLabel25 = nullptr;
};
