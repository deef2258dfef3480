// Bill type code "0": the confirmation that a fund account has been opened.
#pragma once

#include "../report/UBillReport.h"

class TfrmBillPrintQLYFKHQRS : public TBillReport {
protected:
    void CreateLayout() override;
    void QuickRepBeforePrint() override;
    // Empties the texts of the fourteen value labels of the account grid.
    void ClearValueLabels();

private:
    // Bands and the elements filled before print; they belong to the layout of this generation.
    TQRBand* qrbndPage = nullptr;
    TQRBand* TitleBand1 = nullptr;
    TQRBand* SummyBand = nullptr;
    TQRBand* QRBand3 = nullptr;
    TQRLabel* qrlblCustName = nullptr;
    TQRLabel* qrlblFundAcco = nullptr;
    TQRLabel* qrlblAgency = nullptr;
    TQRLabel* qrlblIDType = nullptr;
    TQRLabel* qrlblTranName = nullptr;
    TQRLabel* qrlblMobileNO = nullptr;
    TQRLabel* qrlblPhoneNo = nullptr;
    TQRLabel* qrlblEmail = nullptr;
    TQRLabel* qrlblAddress = nullptr;
    TQRLabel* qrlblPostCode = nullptr;
    TQRLabel* qrlblTransIDNo = nullptr;
    TQRLabel* qrlblIDNo = nullptr;
    TQRLabel* qrlblOpenDate = nullptr;
    TQRLabel* qrlblFundType = nullptr;
    TQRLabel* QRLabel23 = nullptr;  // the hotline number in note 4, and the words after it
    TQRLabel* QRLabel36 = nullptr;
    TQRLabel* QRLabel24 = nullptr;  // the hotline number in note 5, and the words after it
    TQRLabel* QRLabel25 = nullptr;
};
