#include "UBillPrintQLYFRGQRSZH.h"

void TFrmBillPrintQLYFRGQRSZH::CreateLayout() {}

void TFrmBillPrintQLYFRGQRSZH::QuickRepBeforePrint() {
    throw EBillPrintError("TFrmBillPrintQLYFRGQRSZH: 此单据尚未实现");
}
