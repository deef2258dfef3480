#include "UPrinter.h"

#include "../engine/TEngineError.h"

void PrintThroughCups(const TPageModel&, const std::string&, const std::string&, TTextMeasurer&) {
    throw EEngineError("打印功能尚未实现");
}
