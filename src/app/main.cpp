#include "UBillPrintQLYF.h"

int main(int argc, char** argv) {
    return RunBillPrint(argc, argv);
}
