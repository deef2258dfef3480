#include "UBillPrintQLYFDZD.h"

void TFrmBillPrintQLYFDZD::CreateLayout() {}

void TFrmBillPrintQLYFDZD::QuickRepBeforePrint() {
    throw EBillPrintError("TFrmBillPrintQLYFDZD: 此单据尚未实现");
}
