#pragma once

#include "../report/UBillReport.h"

// Not built yet: generating it ends the job with a clear error.
class TFrmBillPrintQLYFRGQRS : public TBillReport {
protected:
    void CreateLayout() override;
    void QuickRepBeforePrint() override;
};
