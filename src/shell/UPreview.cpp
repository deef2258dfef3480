#include "UPreview.h"

#include "../engine/TEngineError.h"

bool DisplayAvailable() { return false; }

void RunPreview(const TPageModel&, const std::function<TPageModel()>&, const std::function<void()>&,
                TTextMeasurer&) {
    throw EEngineError("预览功能尚未实现");
}

void ShowErrorBox(const std::string&) {}
