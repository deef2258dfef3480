#include "UAccountOpening.h"

void TAccountOpeningReport::FillAccountGrid(int accountTypeField) {
    qrlblAddress->Caption = Master(5);
    qrlblAgency->Caption = Master(11);
    qrlblCustName->Caption = Master(7);
    qrlblEmail->Caption = Master(17);
    qrlblFundAcco->Caption = Master(10);
    qrlblFundType->Caption = Master(accountTypeField);
    qrlblIDType->Caption = Master(13);
    qrlblMobileNO->Caption = Master(16);
    qrlblOpenDate->Caption = FormatDateText(Master(27), 1);
    qrlblPhoneNo->Caption = Master(15);
    qrlblPostCode->Caption = Master(6);
    qrlblTranName->Caption = Master(20);
    qrlblIDNo->Caption = Master(14);
    qrlblTransIDNo->Caption = Master(21);
}
