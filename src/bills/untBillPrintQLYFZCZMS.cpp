#include "untBillPrintQLYFZCZMS.h"

void TfrmBillPrintQLYFZCZMS::CreateLayout() {}

void TfrmBillPrintQLYFZCZMS::QuickRepBeforePrint() {
    throw EBillPrintError("TfrmBillPrintQLYFZCZMS: 此单据尚未实现");
}
