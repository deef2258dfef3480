// The GTK side of the preview window and the message box. It is built as a module of its own
// (billprint-gtk.so) that the program loads only when it shows a window, so a run that prints or
// writes a PDF does not even load GTK. The painter's and the engine's functions it calls come from the
// program.
#include "UPreview.h"
#include "UMessage.h"
#include "UPreviewGtk.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <iostream>

#include "../../engine/TEngineError.h"
#include "../cairo/TPainter.h"

namespace {

constexpr double kPixelsPerPoint = 96.0 / 72.0;
constexpr double kPixelsPerTenthMm = 96.0 / 254.0;
constexpr int kPageGap = 16;  // grey border around the page, in screen pixels
constexpr double kZoomSteps[] = {0.25, 0.5, 0.75, 1.0, 1.25, 1.5, 2.0, 3.0, 4.0};
constexpr double kMinZoom = 0.1, kMaxZoom = 8.0;

int GtkState = -1;  // -1 not tried, 0 no display, 1 ready

bool InitGtk() {
    if (GtkState < 0) {
        GtkState = DisplayNamed() && gtk_init_check(nullptr, nullptr) ? 1 : 0;
        if (GtkState == 1) {
            // GTK takes the user's locale for its own texts; numbers keep the C format.
            std::setlocale(LC_NUMERIC, "C");
            g_set_application_name(kApplicationTitle);
        }
    }
    return GtkState == 1;
}

// Lets GTK finish what it has queued (unmapping a closed window, say) before we go on.
void FlushEvents() {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

// Text for GTK must be UTF-8; a message may carry bytes from the command line or the job.
std::string ValidUtf8(const std::string& text) {
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string result(valid);
    g_free(valid);
    return result;
}

void ShowErrorDialog(GtkWindow* parent, const std::string& message) {
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK,
                                               "%s", ValidUtf8(message).c_str());
    // GTK 3 message dialogs no longer show the icon of their type by themselves; the box is an
    // error box, and says so with the error icon beside the message.
    GtkWidget* icon = gtk_image_new_from_icon_name("dialog-error", GTK_ICON_SIZE_DIALOG);
    gtk_widget_set_valign(icon, GTK_ALIGN_START);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(dialog), icon);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_set(dialog, "message-type", GTK_MESSAGE_ERROR, nullptr);  // the image made it "other"
    gtk_widget_show(icon);
    gtk_window_set_title(GTK_WINDOW(dialog), kApplicationTitle);
    gtk_window_set_position(GTK_WINDOW(dialog), parent ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
    if (!parent) gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    FlushEvents();
}

// A GTK dialog without a parent window logs a hint on standard error; the program has no other
// window for its message box, so that hint is noise next to the real message.
void DropParentlessDialogHint(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
    if (message && std::string(message).find("without a transient parent") != std::string::npos) return;
    g_log_default_handler(domain, level, message, nullptr);
}

class TPreviewWindow {
public:
    TPreviewWindow(const TPageModel& pages, const std::function<TPageModel()>& regenerate,
                   const std::function<void()>& afterPrint, TTextMeasurer& measurer, const std::string& jobTitle,
                   int copies)
        : Pages(pages), Regenerate(regenerate), AfterPrint(afterPrint), Measurer(measurer), JobTitle(jobTitle),
          Copies(copies < 1 ? 1 : copies) {
        Build();
    }
    ~TPreviewWindow() {
        if (FitSource) g_source_remove(FitSource);
        if (Window) gtk_widget_destroy(Window);
        if (Settings) g_object_unref(Settings);
        if (Loop) g_main_loop_unref(Loop);
    }
    TPreviewWindow(const TPreviewWindow&) = delete;
    TPreviewWindow& operator=(const TPreviewWindow&) = delete;

    void Run() {
        gtk_widget_show_all(Window);
        gtk_window_present(GTK_WINDOW(Window));
        g_main_loop_run(Loop);
        FlushEvents();
    }

private:
    const TPageModel& Pages;
    const std::function<TPageModel()>& Regenerate;
    const std::function<void()>& AfterPrint;
    TTextMeasurer& Measurer;
    std::string JobTitle;
    int Copies;  // preset in the print dialog

    GMainLoop* Loop = nullptr;
    GtkWidget* Window = nullptr;
    GtkWidget* Area = nullptr;
    GtkWidget* Scroller = nullptr;
    GtkWidget* Status = nullptr;
    GtkWidget *First = nullptr, *Prev = nullptr, *Next = nullptr, *Last = nullptr;
    GtkPrintSettings* Settings = nullptr;  // what the user chose in the last print dialog
    guint FitSource = 0;
    int ViewportWidth = 0;

    int PageIndex = 0;
    double Zoom = 1.0;
    bool FitWidth = false;
    bool Printing = false;
    bool PaintFailed = false;

    int PageCount() const { return static_cast<int>(Pages.Pages.size()); }
    double PaperWidthPx() const { return Pages.PaperWidth * kPixelsPerTenthMm; }
    double PaperHeightPx() const { return Pages.PaperLength * kPixelsPerTenthMm; }

    GtkWidget* AddButton(GtkWidget* toolbar, const char* name, const char* icon, const char* label,
                         const char* tip, void (*action)(TPreviewWindow*)) {
        GtkToolItem* item = gtk_tool_button_new(nullptr, label);
        gtk_tool_button_set_icon_name(GTK_TOOL_BUTTON(item), icon);
        gtk_widget_set_name(GTK_WIDGET(item), name);
        gtk_widget_set_tooltip_text(GTK_WIDGET(item), tip);
        g_object_set_data(G_OBJECT(item), "billprint-action", reinterpret_cast<gpointer>(action));
        g_signal_connect(item, "clicked", G_CALLBACK(+[](GtkToolButton* button, gpointer self) {
                             auto act = reinterpret_cast<void (*)(TPreviewWindow*)>(
                                 g_object_get_data(G_OBJECT(button), "billprint-action"));
                             act(static_cast<TPreviewWindow*>(self));
                         }),
                         this);
        gtk_toolbar_insert(GTK_TOOLBAR(toolbar), item, -1);
        return GTK_WIDGET(item);
    }

    static void AddSeparator(GtkWidget* toolbar) {
        gtk_toolbar_insert(GTK_TOOLBAR(toolbar), gtk_separator_tool_item_new(), -1);
    }

    void Build() {
        Loop = g_main_loop_new(nullptr, FALSE);
        Window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(Window), kApplicationTitle);
        gtk_window_set_position(GTK_WINDOW(Window), GTK_WIN_POS_CENTER);
        g_signal_connect(Window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                             auto* me = static_cast<TPreviewWindow*>(self);
                             me->Window = nullptr;
                             g_main_loop_quit(me->Loop);
                         }),
                         this);
        // While the print dialog or a print is under way the window stays: the print needs it.
        g_signal_connect(Window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) {
                             return static_cast<TPreviewWindow*>(self)->Printing ? TRUE : FALSE;
                         }),
                         this);
        g_signal_connect(Window, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer self) {
                             return static_cast<TPreviewWindow*>(self)->OnKey(event) ? TRUE : FALSE;
                         }),
                         this);

        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_container_add(GTK_CONTAINER(Window), box);

        GtkWidget* toolbar = gtk_toolbar_new();
        gtk_toolbar_set_style(GTK_TOOLBAR(toolbar), GTK_TOOLBAR_BOTH);
        First = AddButton(toolbar, "FirstPage", "go-first", "首页", "第一页 (Home)", [](TPreviewWindow* w) { w->ShowPage(0); });
        Prev = AddButton(toolbar, "PriorPage", "go-previous", "上一页", "上一页 (PgUp)",
                         [](TPreviewWindow* w) { w->ShowPage(w->PageIndex - 1); });
        Next = AddButton(toolbar, "NextPage", "go-next", "下一页", "下一页 (PgDn)",
                         [](TPreviewWindow* w) { w->ShowPage(w->PageIndex + 1); });
        Last = AddButton(toolbar, "LastPage", "go-last", "末页", "最后一页 (End)",
                         [](TPreviewWindow* w) { w->ShowPage(w->PageCount() - 1); });
        AddSeparator(toolbar);
        AddButton(toolbar, "ZoomIn", "zoom-in", "放大", "放大 (+)", [](TPreviewWindow* w) { w->ZoomStep(+1); });
        AddButton(toolbar, "ZoomOut", "zoom-out", "缩小", "缩小 (-)", [](TPreviewWindow* w) { w->ZoomStep(-1); });
        AddButton(toolbar, "ZoomActual", "zoom-original", "100%", "实际大小", [](TPreviewWindow* w) { w->SetZoom(1.0); });
        AddButton(toolbar, "ZoomFitWidth", "zoom-fit-best", "适合宽度", "适合窗口宽度",
                  [](TPreviewWindow* w) { w->SetFitWidth(); });
        AddSeparator(toolbar);
        AddButton(toolbar, "Print", "document-print", "打印", "打印 (Ctrl+P)", [](TPreviewWindow* w) { w->Print(); });
        AddButton(toolbar, "Close", "window-close", "关闭", "关闭 (Esc)", [](TPreviewWindow* w) { w->Close(); });
        gtk_box_pack_start(GTK_BOX(box), toolbar, FALSE, FALSE, 0);

        Scroller = gtk_scrolled_window_new(nullptr, nullptr);
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(Scroller), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
        Area = gtk_drawing_area_new();
        gtk_widget_set_name(Area, "PageArea");
        g_signal_connect(Area, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer self) {
                             static_cast<TPreviewWindow*>(self)->Draw(cr);
                             return FALSE;
                         }),
                         this);
        gtk_container_add(GTK_CONTAINER(Scroller), Area);
        GtkWidget* viewport = gtk_bin_get_child(GTK_BIN(Scroller));
        g_signal_connect(viewport, "size-allocate", G_CALLBACK(+[](GtkWidget*, GdkRectangle* allocation, gpointer self) {
                             static_cast<TPreviewWindow*>(self)->OnViewportWidth(allocation->width);
                         }),
                         this);
        gtk_box_pack_start(GTK_BOX(box), Scroller, TRUE, TRUE, 0);

        Status = gtk_label_new("");
        gtk_widget_set_name(Status, "PageStatus");
        gtk_widget_set_halign(Status, GTK_ALIGN_START);
        gtk_widget_set_margin_start(Status, 8);
        gtk_widget_set_margin_top(Status, 2);
        gtk_widget_set_margin_bottom(Status, 2);
        gtk_box_pack_start(GTK_BOX(box), Status, FALSE, FALSE, 0);

        // Wide enough for the whole page width at 100 %, as tall as the screen allows.
        int width = static_cast<int>(std::ceil(PaperWidthPx())) + 2 * kPageGap + 40;
        int height = static_cast<int>(std::ceil(PaperHeightPx())) + 2 * kPageGap + 120;
        GdkDisplay* display = gdk_display_get_default();
        GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
        if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
        if (monitor) {
            GdkRectangle work;
            gdk_monitor_get_workarea(monitor, &work);
            width = std::min(width, work.width);
            height = std::min(height, work.height - 40);
        }
        gtk_window_set_default_size(GTK_WINDOW(Window), width, height);

        SetZoom(1.0);
        ShowPage(0);
    }

    bool OnKey(GdkEventKey* event) {
        const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
        switch (event->keyval) {
        case GDK_KEY_Escape: Close(); return true;
        case GDK_KEY_Page_Up: case GDK_KEY_KP_Page_Up: ShowPage(PageIndex - 1); return true;
        case GDK_KEY_Page_Down: case GDK_KEY_KP_Page_Down: ShowPage(PageIndex + 1); return true;
        case GDK_KEY_Home: case GDK_KEY_KP_Home: ShowPage(0); return true;
        case GDK_KEY_End: case GDK_KEY_KP_End: ShowPage(PageCount() - 1); return true;
        case GDK_KEY_plus: case GDK_KEY_equal: case GDK_KEY_KP_Add: ZoomStep(+1); return true;
        case GDK_KEY_minus: case GDK_KEY_KP_Subtract: ZoomStep(-1); return true;
        case GDK_KEY_p: case GDK_KEY_P:
            if (mods == GDK_CONTROL_MASK) { Print(); return true; }
            return false;
        default: return false;
        }
    }

    void ShowPage(int index) {
        if (PageCount() == 0) index = 0;
        else index = std::clamp(index, 0, PageCount() - 1);
        if (index != PageIndex) {
            PageIndex = index;
            GtkAdjustment* v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(Scroller));
            gtk_adjustment_set_value(v, gtk_adjustment_get_lower(v));
            gtk_widget_queue_draw(Area);
        }
        UpdateStatus();
    }

    void SetZoom(double zoom) {
        FitWidth = false;
        ApplyZoom(zoom);
    }

    void ApplyZoom(double zoom) {
        Zoom = std::clamp(zoom, kMinZoom, kMaxZoom);
        gtk_widget_set_size_request(Area, static_cast<int>(std::ceil(PaperWidthPx() * Zoom)) + 2 * kPageGap,
                                    static_cast<int>(std::ceil(PaperHeightPx() * Zoom)) + 2 * kPageGap);
        gtk_widget_queue_draw(Area);
        UpdateStatus();
    }

    void ZoomStep(int direction) {
        double next = Zoom;
        if (direction > 0) {
            next = kZoomSteps[std::size(kZoomSteps) - 1];
            for (double step : kZoomSteps)
                if (step > Zoom + 1e-3) { next = step; break; }
        } else {
            next = kZoomSteps[0];
            for (double step : kZoomSteps)
                if (step < Zoom - 1e-3) next = step;
        }
        SetZoom(next);
    }

    double FitWidthZoom() const {
        return std::max(kMinZoom, (ViewportWidth - 2.0 * kPageGap) / PaperWidthPx());
    }

    void SetFitWidth() {
        FitWidth = true;
        if (ViewportWidth > 0) ApplyZoom(FitWidthZoom());
    }

    // The window's width changed: in fit-to-width, the zoom follows (after this allocation).
    void OnViewportWidth(int width) {
        if (width == ViewportWidth) return;
        ViewportWidth = width;
        if (FitWidth && !FitSource)
            FitSource = g_idle_add(+[](gpointer self) {
                auto* me = static_cast<TPreviewWindow*>(self);
                me->FitSource = 0;
                if (me->FitWidth && me->ViewportWidth > 0) me->ApplyZoom(me->FitWidthZoom());
                return G_SOURCE_REMOVE;
            }, this);
    }

    void UpdateStatus() {
        if (!Status) return;
        std::string text = PageCount() == 0
                               ? std::string("没有页面")
                               : "第 " + std::to_string(PageIndex + 1) + " 页，共 " + std::to_string(PageCount()) + " 页";
        text += "　　" + std::to_string(static_cast<int>(std::lround(Zoom * 100))) + "%";
        if (FitWidth) text += "（适合宽度）";
        gtk_label_set_text(GTK_LABEL(Status), text.c_str());
        gtk_widget_set_sensitive(First, PageIndex > 0);
        gtk_widget_set_sensitive(Prev, PageIndex > 0);
        gtk_widget_set_sensitive(Next, PageIndex + 1 < PageCount());
        gtk_widget_set_sensitive(Last, PageIndex + 1 < PageCount());
    }

    void Draw(cairo_t* cr) {
        cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);
        cairo_paint(cr);
        if (PageCount() == 0) return;

        const double width = PaperWidthPx() * Zoom, height = PaperHeightPx() * Zoom;
        const double areaWidth = gtk_widget_get_allocated_width(Area);
        // The printable area's corner sits on a whole screen pixel, so the page's 1-pixel rules
        // stay sharp at 100 %.
        const double marginX = Pages.LeftMargin * kPixelsPerTenthMm * Zoom;
        const double marginY = Pages.TopMargin * kPixelsPerTenthMm * Zoom;
        double x = std::max((areaWidth - width) / 2.0, static_cast<double>(kPageGap));
        double y = kPageGap;
        x = std::round(x + marginX) - marginX;
        y = std::round(y + marginY) - marginY;

        cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
        cairo_rectangle(cr, x + 3, y + 3, width, height);
        cairo_fill(cr);

        cairo_save(cr);
        cairo_translate(cr, x, y);
        cairo_rectangle(cr, 0, 0, width, height);
        cairo_clip(cr);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_scale(cr, Zoom * kPixelsPerPoint, Zoom * kPixelsPerPoint);
        try {
            PaintPage(cr, Pages, Pages.Pages[static_cast<size_t>(PageIndex)], Measurer);
        } catch (const std::exception& e) {
            if (!PaintFailed) {  // reported once, not on every redraw
                PaintFailed = true;
                std::cerr << WithFullStop(std::string("无法显示页面：") + e.what()) << std::endl;
            }
        }
        cairo_restore(cr);
    }

    void Close() {
        if (Window && !Printing) gtk_widget_destroy(Window);
    }

    struct TPrintRun {
        TPreviewWindow* Self = nullptr;
        TPageModel Model;
        std::string Error;
    };

    void ReportError(const std::string& message) {
        std::string text = WithFullStop(message);
        std::cerr << text << std::endl;
        ShowErrorDialog(Window ? GTK_WINDOW(Window) : nullptr, text);
    }

    // Prints through the GTK print dialog. The report is generated afresh for the printer once
    // the user has confirmed the dialog; the after-print handler runs once GTK has handed the
    // document to the print system.
    void Print() {
        if (Printing || !Window) return;
        Printing = true;
        TPrintRun run;
        run.Self = this;

        GtkPrintOperation* op = gtk_print_operation_new();
        gtk_print_operation_set_job_name(op, ValidUtf8(JobTitle).c_str());
        gtk_print_operation_set_use_full_page(op, TRUE);  // user space starts at the paper's corner
        gtk_print_operation_set_unit(op, GTK_UNIT_POINTS);

        GtkPaperSize* paper = Pages.PaperWidth == 2100 && Pages.PaperLength == 2970
                                  ? gtk_paper_size_new(GTK_PAPER_NAME_A4)
                                  : gtk_paper_size_new_custom("billprint", kApplicationTitle,
                                                              Pages.PaperWidth / 10.0, Pages.PaperLength / 10.0,
                                                              GTK_UNIT_MM);
        GtkPageSetup* setup = gtk_page_setup_new();
        gtk_page_setup_set_paper_size_and_default_margins(setup, paper);
        gtk_page_setup_set_orientation(setup, GTK_PAGE_ORIENTATION_PORTRAIT);
        gtk_print_operation_set_default_page_setup(op, setup);

        GtkPrintSettings* settings = Settings ? gtk_print_settings_copy(Settings) : gtk_print_settings_new();
        gtk_print_settings_set_paper_size(settings, paper);
        gtk_print_settings_set_orientation(settings, GTK_PAGE_ORIENTATION_PORTRAIT);
        gtk_print_settings_set_scale(settings, 100.0);
        gtk_print_settings_set_n_copies(settings, Copies);
        gtk_print_settings_set_duplex(settings, GTK_PRINT_DUPLEX_SIMPLEX);
        gtk_print_settings_set_print_pages(settings, GTK_PRINT_PAGES_ALL);
        gtk_print_settings_set(settings, "cups-print-scaling", "none");  // passed on to CUPS as is
        gtk_print_operation_set_print_settings(op, settings);
        g_object_unref(settings);
        g_object_unref(setup);
        gtk_paper_size_free(paper);

        g_signal_connect(op, "begin-print", G_CALLBACK(+[](GtkPrintOperation* o, GtkPrintContext*, gpointer data) {
                             auto* r = static_cast<TPrintRun*>(data);
                             try {
                                 r->Model = r->Self->Regenerate();
                                 if (r->Model.Pages.empty()) throw EEngineError("文档没有可打印的页面");
                                 gtk_print_operation_set_n_pages(o, static_cast<gint>(r->Model.Pages.size()));
                             } catch (const std::exception& e) {
                                 r->Error = e.what();
                                 gtk_print_operation_cancel(o);
                             }
                         }),
                         &run);
        g_signal_connect(op, "draw-page",
                         G_CALLBACK(+[](GtkPrintOperation* o, GtkPrintContext* context, gint page, gpointer data) {
                             auto* r = static_cast<TPrintRun*>(data);
                             if (!r->Error.empty() || page < 0 || page >= static_cast<gint>(r->Model.Pages.size()))
                                 return;
                             try {
                                 PaintPage(gtk_print_context_get_cairo_context(context), r->Model,
                                           r->Model.Pages[static_cast<size_t>(page)], r->Self->Measurer);
                             } catch (const std::exception& e) {
                                 r->Error = e.what();
                                 gtk_print_operation_cancel(o);
                             }
                         }),
                         &run);

        GError* error = nullptr;
        GtkPrintOperationResult result =
            gtk_print_operation_run(op, GTK_PRINT_OPERATION_ACTION_PRINT_DIALOG, GTK_WINDOW(Window), &error);
        if (!run.Error.empty()) {
            ReportError("打印失败：" + run.Error);
        } else if (result == GTK_PRINT_OPERATION_RESULT_ERROR) {
            ReportError(std::string("打印失败：") + (error && error->message ? error->message : "未知原因"));
        } else if (result == GTK_PRINT_OPERATION_RESULT_APPLY) {
            if (Settings) g_object_unref(Settings);
            Settings = GTK_PRINT_SETTINGS(g_object_ref(gtk_print_operation_get_print_settings(op)));
            try {
                AfterPrint();
            } catch (const std::exception& e) {
                ReportError(e.what());
            }
        }
        if (error) g_error_free(error);
        g_object_unref(op);
        Printing = false;
    }
};

}  // namespace

bool BillPrintGtkDisplayAvailable() { return InitGtk(); }

void BillPrintGtkRunPreview(const TPageModel& pages, const std::function<TPageModel()>& regenerate,
                            const std::function<void()>& afterPrint, TTextMeasurer& measurer,
                            const std::string& jobTitle, int copies) {
    if (!InitGtk()) throw EEngineError("无法显示预览窗口：没有可用的图形显示");
    TPreviewWindow window(pages, regenerate, afterPrint, measurer, jobTitle, copies);
    window.Run();
}

void BillPrintGtkShowErrorBox(const std::string& message) {
    if (!InitGtk()) return;
    static bool hintFilter = false;
    if (!hintFilter) {
        g_log_set_handler("Gtk", G_LOG_LEVEL_MESSAGE, DropParentlessDialogHint, nullptr);
        hintFilter = true;
    }
    ShowErrorDialog(nullptr, message);
}
