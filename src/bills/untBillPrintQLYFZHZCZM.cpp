#include "untBillPrintQLYFZHZCZM.h"

void TfrmBillPrintQLYFZHZCZM::CreateLayout() {}

void TfrmBillPrintQLYFZHZCZM::QuickRepBeforePrint() {
    throw EBillPrintError("TfrmBillPrintQLYFZHZCZM: 此单据尚未实现");
}
