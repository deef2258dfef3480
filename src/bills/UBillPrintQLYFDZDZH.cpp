#include "UBillPrintQLYFDZDZH.h"

void TFrmBillPrintQLYFDZDZH::CreateLayout() {}

void TFrmBillPrintQLYFDZDZH::QuickRepBeforePrint() {
    throw EBillPrintError("TFrmBillPrintQLYFDZDZH: 此单据尚未实现");
}
