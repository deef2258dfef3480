// The product account balance certificate (bill type "8"): the very certificate of bill type "2",
// page for page, from the same job data and with the same texts.
#pragma once

#include "untBillPrintQLYFZCZMS.h"

class TfrmBillPrintQLYFZHZCZM : public TfrmBillPrintQLYFZCZMS {};
