#include <malloc.h>

#include "UBillPrintQLYF.h"

int main(int argc, char** argv) {
    // One heap for every thread: pango matches and sorts each font in threads of its own, a few
    // dozen per document, and each thread that allocates would otherwise set up a heap of its
    // own (a fifth of a single run's system time).
    mallopt(M_ARENA_MAX, 1);
    return RunBillPrint(argc, argv);
}
