// The product certificate shares the fund certificate's layout and handlers unchanged.
#include "untBillPrintQLYFZHZCZM.h"
