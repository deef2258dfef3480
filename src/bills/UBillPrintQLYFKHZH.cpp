#include "UBillPrintQLYFKHZH.h"

void TFrmBillPrintQLYFKHZH::CreateLayout() {}

void TFrmBillPrintQLYFKHZH::QuickRepBeforePrint() {
    throw EBillPrintError("TFrmBillPrintQLYFKHZH: 此单据尚未实现");
}
