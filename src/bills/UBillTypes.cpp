#include "UBillTypes.h"

#include <array>

#include "UBillPrintQLYFDZD.h"
#include "UBillPrintQLYFDZDZH.h"
#include "UBillPrintQLYFFHZH.h"
#include "UBillPrintQLYFKHQRS.h"
#include "UBillPrintQLYFKHZH.h"
#include "UBillPrintQLYFRGQRS.h"
#include "UBillPrintQLYFRGQRSZH.h"
#include "untBillPrintQLYFZCZMS.h"
#include "untBillPrintQLYFZHZCZM.h"

namespace {

template <class T>
std::unique_ptr<TBillReport> Make() { return std::make_unique<T>(); }

const std::array<TBillTypeEntry, 9> BillTypes{{
    {"0", "TfrmBillPrintQLYFKHQRS", "fund account-opening confirmation", "基金账户开户确认书", &Make<TfrmBillPrintQLYFKHQRS>},
    {"1", "TFrmBillPrintQLYFDZD", "fund account statement", "账户对账单", &Make<TFrmBillPrintQLYFDZD>},
    {"2", "TfrmBillPrintQLYFZCZMS", "fund account balance certificate", "基金账户余额证明书", &Make<TfrmBillPrintQLYFZCZMS>},
    {"3", "TFrmBillPrintQLYFDZDZH", "product account statement", "账户对账单", &Make<TFrmBillPrintQLYFDZDZH>},
    {"4", "TFrmBillPrintQLYFFHZH", "product dividend confirmation", "红利发放确认单", &Make<TFrmBillPrintQLYFFHZH>},
    {"5", "TFrmBillPrintQLYFKHZH", "product account-opening confirmation", "开户确认书", &Make<TFrmBillPrintQLYFKHZH>},
    {"6", "TFrmBillPrintQLYFRGQRSZH", "product subscription confirmation", "认购成交确认书", &Make<TFrmBillPrintQLYFRGQRSZH>},
    {"7", "TFrmBillPrintQLYFRGQRS", "fund subscription confirmation", "认购成交确认书", &Make<TFrmBillPrintQLYFRGQRS>},
    {"8", "TfrmBillPrintQLYFZHZCZM", "product account balance certificate", "账户余额证明书", &Make<TfrmBillPrintQLYFZHZCZM>},
}};

}  // namespace

const TBillTypeEntry* FindBillType(std::string_view code) {
    for (const auto& entry : BillTypes)
        if (code == entry.Code) return &entry;
    return nullptr;
}

std::vector<std::string> BillTypeCodes() {
    std::vector<std::string> codes;
    for (const auto& entry : BillTypes) codes.push_back(entry.Code);
    return codes;
}
