// What the two account-opening confirmations share: the fourteen values of their account grid,
// filled from the same master fields, and the fields that name their customer.
#pragma once

#include "../report/UBillReport.h"

class TAccountOpeningReport : public TBillReport {
public:
    // The grid prints the fund account of its own (field 10) besides the card's (field 42).
    std::vector<TCustomerField> CustomerFields() const override {
        return {{7, "客户名称"}, {10, "开户信息中的基金账号"}, {42, "联系方式变更卡的基金账号"}};
    }

protected:
    // Fills the grid's values from the master record; the account type is the one field the
    // two documents take from different places.
    void FillAccountGrid(int accountTypeField);

    // The grid's values, made by each document's layout.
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
};
