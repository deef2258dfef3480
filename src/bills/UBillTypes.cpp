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
    {"0", "TfrmBillPrintQLYFKHQRS", "fund account-opening confirmation", &Make<TfrmBillPrintQLYFKHQRS>},
    {"1", "TFrmBillPrintQLYFDZD", "fund account statement", &Make<TFrmBillPrintQLYFDZD>},
    {"2", "TfrmBillPrintQLYFZCZMS", "fund account balance certificate", &Make<TfrmBillPrintQLYFZCZMS>},
    {"3", "TFrmBillPrintQLYFDZDZH", "product account statement", &Make<TFrmBillPrintQLYFDZDZH>},
    {"4", "TFrmBillPrintQLYFFHZH", "product dividend confirmation", &Make<TFrmBillPrintQLYFFHZH>},
    {"5", "TFrmBillPrintQLYFKHZH", "product account-opening confirmation", &Make<TFrmBillPrintQLYFKHZH>},
    {"6", "TFrmBillPrintQLYFRGQRSZH", "product subscription confirmation", &Make<TFrmBillPrintQLYFRGQRSZH>},
    {"7", "TFrmBillPrintQLYFRGQRS", "fund subscription confirmation", &Make<TFrmBillPrintQLYFRGQRS>},
    {"8", "TfrmBillPrintQLYFZHZCZM", "product account balance certificate", &Make<TfrmBillPrintQLYFZHZCZM>},
}};

}  // namespace

const TBillTypeEntry* FindBillType(std::string_view code) {
    for (const auto& entry : BillTypes)
        if (code == entry.Code) return &entry;
    return nullptr;
}
