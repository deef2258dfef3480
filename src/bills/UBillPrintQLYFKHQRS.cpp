#include "UBillPrintQLYFKHQRS.h"

void TfrmBillPrintQLYFKHQRS::CreateLayout() {}

void TfrmBillPrintQLYFKHQRS::QuickRepBeforePrint() {
    throw EBillPrintError("TfrmBillPrintQLYFKHQRS: 此单据尚未实现");
}
