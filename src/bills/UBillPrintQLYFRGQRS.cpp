#include "UBillPrintQLYFRGQRS.h"

void TFrmBillPrintQLYFRGQRS::CreateLayout() {}

void TFrmBillPrintQLYFRGQRS::QuickRepBeforePrint() {
    throw EBillPrintError("TFrmBillPrintQLYFRGQRS: 此单据尚未实现");
}
