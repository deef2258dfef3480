// Bill type code "0": the confirmation that a fund account has been opened.
#pragma once

#include "../report/UBillReport.h"

class TfrmBillPrintQLYFKHQRS : public TBillReport {
public:
    // The grid prints the fund account of its own (field 10) besides the card's (field 42).
    std::vector<TCustomerField> CustomerFields() const override {
        return {{7, "客户名称"}, {10, "开户信息中的基金账号"}, {42, "联系方式变更卡的基金账号"}};
    }

protected:
    void CreateLayout() override;
    void QuickRepBeforePrint() override;
    // Empties the texts of the fourteen value labels of the account grid.
    void ClearValueLabels();

private:
    // Bands and the elements filled before print; they belong to the layout of this generation.
    TBand* qrbndPage = nullptr;
    TBand* TitleBand1 = nullptr;
    TBand* SummyBand = nullptr;
    TBand* QRBand3 = nullptr;
    TLabel* qrlblCustName = nullptr;
    TLabel* qrlblFundAcco = nullptr;
    TLabel* qrlblAgency = nullptr;
    TLabel* qrlblIDType = nullptr;
    TLabel* qrlblTranName = nullptr;
    TLabel* qrlblMobileNO = nullptr;
    TLabel* qrlblPhoneNo = nullptr;
    TLabel* qrlblEmail = nullptr;
    TLabel* qrlblAddress = nullptr;
    TLabel* qrlblPostCode = nullptr;
    TLabel* qrlblTransIDNo = nullptr;
    TLabel* qrlblIDNo = nullptr;
    TLabel* qrlblOpenDate = nullptr;
    TLabel* qrlblFundType = nullptr;
    TLabel* QRLabel23 = nullptr;  // the hotline number in note 4, and the words after it
    TLabel* QRLabel36 = nullptr;
    TLabel* QRLabel24 = nullptr;  // the hotline number in note 5, and the words after it
    TLabel* QRLabel25 = nullptr;
};
