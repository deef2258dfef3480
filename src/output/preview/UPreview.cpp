// The windows come from the GTK module, loaded on first use; without a display nothing is loaded.
#include "UPreview.h"

#include "../../engine/TEngineError.h"
#include "../../platform/UModule.h"
#include "UPreviewGtk.h"

namespace {

template <class F>
F* Gtk(const char* entry) {
    return ModuleFunction<F>("gtk", entry, BILLPRINT_GTK_MODULE);
}

}  // namespace

void RequirePreviewModule() {
    RequireModule("gtk", BILLPRINT_GTK_MODULE);
}

bool DisplayAvailable() {
    return DisplayNamed() && ModuleInstalled("gtk", BILLPRINT_GTK_MODULE) &&
           Gtk<decltype(BillPrintGtkDisplayAvailable)>("BillPrintGtkDisplayAvailable")();
}

void RunPreview(const TPageModel& pages, const std::function<TPageModel()>& regenerate,
                const std::function<void()>& afterPrint, TTextMeasurer& measurer, const std::string& jobTitle,
                int copies) {
    if (!DisplayNamed()) throw EEngineError("无法显示预览窗口：没有可用的图形显示");
    Gtk<decltype(BillPrintGtkRunPreview)>("BillPrintGtkRunPreview")(pages, regenerate, afterPrint, measurer, jobTitle,
                                                                  copies);
}

void ShowErrorBox(const std::string& message) {
    if (DisplayNamed()) Gtk<decltype(BillPrintGtkShowErrorBox)>("BillPrintGtkShowErrorBox")(message);
}
