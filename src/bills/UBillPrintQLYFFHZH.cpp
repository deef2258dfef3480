#include "UBillPrintQLYFFHZH.h"

void TFrmBillPrintQLYFFHZH::CreateLayout() {}

void TFrmBillPrintQLYFFHZH::QuickRepBeforePrint() {
    throw EBillPrintError("TFrmBillPrintQLYFFHZH: 此单据尚未实现");
}
