// The preview window and the message box, driven from inside the test process on the X server of
// tests/shell/services.sh. A script of steps runs from the GTK main loop while RunPreview or
// ShowErrorBox waits for its window to close.
#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>

#include "PdfProbe.h"
#include "ShellTestSupport.h"
#include "TestSupport.h"
#include "engine/TEngineError.h"
#include "engine/TTextMeasurer.h"
#include "output/pdf/TPdfWriter.h"
#include "output/preview/UPreview.h"

using namespace shelltest;

namespace {

// What the step that waits saw last; a stalled script reports it.
std::string LastSeen;

// Steps run in order from the main loop; a step returns true when it is done (a wait repeats
// until its condition holds). A script that stalls fails the test and closes every window, so
// a broken close never hangs the run.
class TScript {
public:
    explicit TScript(double seconds = 60) : Seconds(seconds) {}
    ~TScript() {
        if (Source) g_source_remove(Source);
    }
    TScript& Then(const std::string& what, std::function<bool()> step) {
        Steps.push_back({what, std::move(step)});
        return *this;
    }
    void Start() {
        LastSeen.clear();
        Deadline = std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(Seconds));
        Source = g_timeout_add(50, &TScript::Tick, this);
    }
    bool Finished() const { return Next == Steps.size(); }
    const std::string& Stalled() const { return StalledAt; }

private:
    struct TStep {
        std::string What;
        std::function<bool()> Run;
    };
    std::vector<TStep> Steps;
    size_t Next = 0;
    double Seconds;
    std::chrono::steady_clock::time_point Deadline;
    guint Source = 0;
    std::string StalledAt;
    bool Busy = false;

    static gboolean Tick(gpointer data) {
        auto* self = static_cast<TScript*>(data);
        if (self->Busy) return G_SOURCE_CONTINUE;  // a step opened a nested loop (a dialog)
        if (self->Next < self->Steps.size() && std::chrono::steady_clock::now() > self->Deadline) {
            self->StalledAt = self->Steps[self->Next].What + (LastSeen.empty() ? "" : " (last seen: " + LastSeen + ")");
            self->Next = self->Steps.size();
            // Our windows only: GTK keeps toplevels of its own (tooltips) that must live on.
            GList* windows = gtk_window_list_toplevels();
            for (GList* w = windows; w; w = w->next) {
                GtkWindow* window = GTK_WINDOW(w->data);
                if (GTK_IS_DIALOG(window) || gtk_window_get_title(window)) gtk_widget_destroy(GTK_WIDGET(window));
            }
            g_list_free(windows);
        }
        while (self->Next < self->Steps.size()) {
            self->Busy = true;
            bool done = self->Steps[self->Next].Run();
            self->Busy = false;
            if (!done) return G_SOURCE_CONTINUE;
            ++self->Next;
        }
        self->Source = 0;
        return G_SOURCE_REMOVE;
    }
};

bool IsMappedToplevel(GtkWindow* window) {
    return gtk_widget_get_visible(GTK_WIDGET(window)) && gtk_widget_get_mapped(GTK_WIDGET(window));
}

template <class Pred>
GtkWindow* FindToplevel(Pred pred) {
    GtkWindow* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w && !found; w = w->next)
        if (IsMappedToplevel(GTK_WINDOW(w->data)) && pred(GTK_WINDOW(w->data))) found = GTK_WINDOW(w->data);
    g_list_free(windows);
    return found;
}

std::string Title(GtkWindow* window) {
    const char* title = gtk_window_get_title(window);
    return title ? title : "";
}

GtkWindow* PreviewWindow() {
    return FindToplevel([](GtkWindow* w) { return !GTK_IS_DIALOG(w) && Title(w) == "单封打印"; });
}

GtkWidget* FindNamed(GtkWidget* root, const std::string& name) {
    if (!root) return nullptr;
    if (name == gtk_widget_get_name(root)) return root;
    if (!GTK_IS_CONTAINER(root)) return nullptr;
    struct TSearch {
        std::string Name;
        GtkWidget* Found = nullptr;
    } search{name, nullptr};
    gtk_container_forall(GTK_CONTAINER(root), [](GtkWidget* child, gpointer data) {
        auto* s = static_cast<TSearch*>(data);
        if (!s->Found) s->Found = FindNamed(child, s->Name);
    }, &search);
    return search.Found;
}

std::string StatusText() {
    GtkWidget* status = FindNamed(GTK_WIDGET(PreviewWindow()), "PageStatus");
    return status ? gtk_label_get_text(GTK_LABEL(status)) : "";
}

// Runs an action from the main loop after the current step, so that an action that opens a
// modal dialog (and its own loop) does not hold up the script.
void Later(std::function<void()> action) {
    auto* held = new std::function<void()>(std::move(action));
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, [](gpointer data) {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
    }, held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// A key press as GDK hands it to the preview window (the X server's side of typing is the
// business of the end-to-end tests, which type with xdotool).
void Key(guint keyval, GdkModifierType mods = GdkModifierType(0)) {
    Later([keyval, mods] {
        GtkWidget* window = GTK_WIDGET(PreviewWindow());
        if (!window) return;
        GdkDisplay* display = gtk_widget_get_display(window);
        GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
        event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
        event->key.send_event = TRUE;
        event->key.time = GDK_CURRENT_TIME;
        event->key.state = mods;
        event->key.keyval = keyval;
        GdkKeymapKey* keys = nullptr;
        gint count = 0;
        if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count) && count > 0) {
            event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
            event->key.group = static_cast<guint8>(keys[0].group);
        }
        g_free(keys);
        gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
        gtk_main_do_event(event);
        gdk_event_free(event);
    });
}

void Click(const char* name) {
    Later([name] {
        GtkWidget* button = FindNamed(GTK_WIDGET(PreviewWindow()), name);
        EXPECT_NE(button, nullptr) << name;
        if (button) g_signal_emit_by_name(button, "clicked");
    });
}

// The page area as the window draws it (all of it, whatever part is scrolled into view).
TGreyImage DrawArea() {
    GtkWidget* area = FindNamed(GTK_WIDGET(PreviewWindow()), "PageArea");
    TGreyImage image;
    if (!area) return image;
    image.Width = gtk_widget_get_allocated_width(area);
    image.Height = gtk_widget_get_allocated_height(area);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, image.Width, image.Height);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(area, cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    image.Pixels.resize(static_cast<size_t>(image.Width) * static_cast<size_t>(image.Height));
    for (int y = 0; y < image.Height; ++y)
        for (int x = 0; x < image.Width; ++x) {
            auto pixel = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
            image.Pixels[static_cast<size_t>(y) * static_cast<size_t>(image.Width) + static_cast<size_t>(x)] =
                static_cast<unsigned char>(((pixel >> 16 & 0xFF) + (pixel >> 8 & 0xFF) + (pixel & 0xFF)) / 3);
        }
    cairo_surface_destroy(surface);
    return image;
}

constexpr unsigned char kBlack = 40;  // darker than the page's shadow and the grey around it

// Where the printable area's corner is drawn: the top-left pixel of the black mark at (0, 0).
struct TPoint {
    int X = -1, Y = -1;
};
TPoint PrintableOrigin(const TGreyImage& image) {
    for (int y = 0; y < image.Height; ++y)
        for (int x = 0; x < image.Width; ++x)
            if (image.At(x, y) < kBlack) return {x, y};
    return {};
}

// The black run in row y that starts at or after x: its start and length (-1, 0 when none).
std::pair<int, int> BlackRun(const TGreyImage& image, int y, int x) {
    if (y < 0 || y >= image.Height) return {-1, 0};
    for (; x < image.Width && image.At(x, y) >= kBlack; ++x) {}
    if (x >= image.Width) return {-1, 0};
    int start = x;
    for (; x < image.Width && image.At(x, y) < kBlack; ++x) {}
    return {start, x - start};
}

// The page's block, measured at the given zoom: where it starts from the printable corner, and
// how wide it is. Page n's block is at (BlockX(n), BlockY(n)), 50 x 30.
struct TBlock {
    int Left = -1, Width = 0, Top = -1, Height = 0;
};
TBlock MeasureBlock(const TGreyImage& image, int page, double zoom) {
    TPoint o = PrintableOrigin(image);
    TBlock b;
    if (o.X < 0) return b;
    int row = o.Y + static_cast<int>((BlockY(page) + kBlockH / 2) * zoom);
    auto [x, w] = BlackRun(image, row, o.X + static_cast<int>(20 * zoom));
    if (x < 0) return b;
    b.Left = x - o.X;
    b.Width = w;
    int column = x + w / 2;
    int top = row;
    while (top > 0 && image.At(column, top - 1) < kBlack) --top;
    int bottom = row;
    while (bottom + 1 < image.Height && image.At(column, bottom + 1) < kBlack) ++bottom;
    b.Top = top - o.Y;
    b.Height = bottom - top + 1;
    return b;
}

std::string Describe(const TBlock& b) {
    if (b.Left < 0) return "no block";
    return "block at " + std::to_string(b.Left) + "," + std::to_string(b.Top) + " size " + std::to_string(b.Width) + "x" +
           std::to_string(b.Height);
}

class PreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        NEED_DISPLAY();
        Lock = std::make_unique<TServicesLock>();
        setenv("DISPLAY", Services().Display.c_str(), 1);
        ASSERT_TRUE(DisplayAvailable()) << "GTK cannot open " << Services().Display;
    }

    // Runs the preview with the script; returns when the window has been closed.
    void Preview(const TPageModel& pages, TScript& script, const std::function<TPageModel()>& regenerate = {},
                 const std::function<void()>& afterPrint = {}, int copies = 1) {
        auto regen = regenerate ? regenerate : [&] { return pages; };
        auto after = afterPrint ? afterPrint : [] {};
        script.Start();
        RunPreview(pages, regen, after, Measurer, "billprint preview test", copies);
        EXPECT_TRUE(script.Stalled().empty()) << "stalled at: " << script.Stalled();
        EXPECT_TRUE(script.Finished());
        EXPECT_EQ(PreviewWindow(), nullptr) << "the window is still on the screen";
    }

    std::unique_ptr<TServicesLock> Lock;
    TTextMeasurer Measurer;
};

}  // namespace

TEST_F(PreviewTest, ShowsTheFirstPageAt100PercentAndPagesWithTheKeys) {
    TPageModel pages = MarkedPages(3);
    TScript script;
    auto expectPage = [&](int page) {
        return [&, page] {
            TGreyImage image = DrawArea();
            TBlock b = MeasureBlock(image, page, 1.0);
            LastSeen = Describe(b);
            if (b.Left != BlockX(page)) return false;  // not drawn yet
            // One report pixel is one screen pixel.
            EXPECT_EQ(b.Top, BlockY(page));
            EXPECT_EQ(b.Width, kBlockW);
            EXPECT_EQ(b.Height, kBlockH);
            for (int other = 1; other <= 3; ++other)
                if (other != page) {
                    EXPECT_NE(MeasureBlock(image, other, 1.0).Left, BlockX(other)) << "page " << other;
                }
            EXPECT_NE(StatusText().find("第 " + std::to_string(page) + " 页，共 3 页"), std::string::npos) << StatusText();
            return true;
        };
    };
    script
        .Then("the window appears", [] { return PreviewWindow() != nullptr; })
        .Then("it is on the screen, with the page drawn", [] {
            GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(PreviewWindow()));
            GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk), gdk_window_get_height(gdk));
            if (!shot) return false;
            int white = 0, black = 0;
            const int channels = gdk_pixbuf_get_n_channels(shot), stride = gdk_pixbuf_get_rowstride(shot);
            const guchar* px = gdk_pixbuf_read_pixels(shot);
            for (int y = 0; y < gdk_pixbuf_get_height(shot); ++y)
                for (int x = 0; x < gdk_pixbuf_get_width(shot); ++x) {
                    const guchar* p = px + y * stride + x * channels;
                    if (p[0] > 250 && p[1] > 250 && p[2] > 250) ++white;
                    if (p[0] < 40 && p[1] < 40 && p[2] < 40) ++black;
                }
            g_object_unref(shot);
            return white > 100000 && black >= kBlockW * kBlockH;
        })
        .Then("page 1 at 100 %", expectPage(1))
        .Then("Page Down", [] { Key(GDK_KEY_Page_Down); return true; })
        .Then("page 2", expectPage(2))
        .Then("End", [] { Key(GDK_KEY_End); return true; })
        .Then("page 3", expectPage(3))
        .Then("Page Down on the last page", [] { Key(GDK_KEY_Page_Down); return true; })
        .Then("still page 3", expectPage(3))
        .Then("Page Up", [] { Key(GDK_KEY_Page_Up); return true; })
        .Then("page 2 again", expectPage(2))
        .Then("Home", [] { Key(GDK_KEY_Home); return true; })
        .Then("page 1 again", expectPage(1))
        .Then("Esc", [] { Key(GDK_KEY_Escape); return true; });
    Preview(pages, script);
}

TEST_F(PreviewTest, ZoomsInStepsAndFitsThePageToTheWindowWidth) {
    TPageModel pages = MarkedPages(1);
    TScript script;
    auto expectZoom = [&](std::function<double()> zoom) {
        return [&, zoom] {
            const double z = zoom();
            TBlock b = MeasureBlock(DrawArea(), 1, z);
            LastSeen = Describe(b) + " at zoom " + std::to_string(z);
            if (std::abs(b.Width - kBlockW * z) > 1.5) return false;  // not redrawn yet
            EXPECT_NEAR(b.Left, BlockX(1) * z, 1.5);
            EXPECT_NEAR(b.Top, BlockY(1) * z, 1.5);
            EXPECT_NEAR(b.Height, kBlockH * z, 1.5);
            EXPECT_NE(StatusText().find(std::to_string(static_cast<int>(std::lround(z * 100))) + "%"), std::string::npos)
                << StatusText();
            return true;
        };
    };
    auto click = [](const char* name) {
        return [name] {
            Click(name);
            return true;
        };
    };
    auto fitZoom = [] {
        GtkWidget* viewport = gtk_widget_get_parent(FindNamed(GTK_WIDGET(PreviewWindow()), "PageArea"));
        return (gtk_widget_get_allocated_width(viewport) - 32.0) / (2100 * 96.0 / 254.0);
    };
    script.Then("the window appears", [] { return PreviewWindow() != nullptr; })
        .Then("100 %", expectZoom([] { return 1.0; }))
        .Then("+", [] { Key(GDK_KEY_plus); return true; })
        .Then("125 %", expectZoom([] { return 1.25; }))
        .Then("- twice", [] { Key(GDK_KEY_minus); Key(GDK_KEY_minus); return true; })
        .Then("75 %", expectZoom([] { return 0.75; }))
        .Then("fit to width", click("ZoomFitWidth"))
        .Then("the page fills the width", expectZoom(fitZoom))
        .Then("a narrower window", [] { gtk_window_resize(PreviewWindow(), 600, 700); return true; })
        .Then("the page follows the width", [fitZoom] { return fitZoom() < 0.72; })
        .Then("the page fills the narrower width", expectZoom(fitZoom))
        .Then("100 % button", click("ZoomActual"))
        .Then("100 % again", expectZoom([] { return 1.0; }))
        .Then("close button", click("Close"));
    Preview(pages, script);
}

namespace {

// GTK's print dialog (its header belongs to gtk-unix-print, so it is reached through GObject).
GtkWindow* PrintDialog() {
    return FindToplevel([](GtkWindow* w) { return std::string(G_OBJECT_TYPE_NAME(w)) == "GtkPrintUnixDialog"; });
}

// The print dialog has chosen the test queue (the default destination) once CUPS has answered.
bool PrintDialogOnTestQueue() {
    GtkWindow* dialog = PrintDialog();
    if (!dialog) return false;
    GObject* printer = nullptr;
    g_object_get(dialog, "selected-printer", &printer, nullptr);
    if (!printer) return false;
    gchar* name = nullptr;
    g_object_get(printer, "name", &name, nullptr);
    bool onQueue = name && Services().Queue == name;
    g_free(name);
    g_object_unref(printer);
    return onQueue;
}

GtkMessageDialog* ErrorDialog() {
    return reinterpret_cast<GtkMessageDialog*>(
        FindToplevel([](GtkWindow* w) { return GTK_IS_MESSAGE_DIALOG(w) && Title(w) == "单封打印"; }));
}

// The icon the box shows beside its message ("" when it shows none).
std::string IconOf(GtkWidget* root) {
    if (GTK_IS_IMAGE(root) && gtk_widget_get_visible(root) &&
        gtk_image_get_storage_type(GTK_IMAGE(root)) == GTK_IMAGE_ICON_NAME) {
        const gchar* name = nullptr;
        gtk_image_get_icon_name(GTK_IMAGE(root), &name, nullptr);
        return name ? name : "";
    }
    std::string found;
    if (GTK_IS_CONTAINER(root))
        gtk_container_forall(GTK_CONTAINER(root), [](GtkWidget* child, gpointer data) {
            auto* f = static_cast<std::string*>(data);
            if (f->empty()) *f = IconOf(child);
        }, &found);
    return found;
}

std::string DialogText(GtkMessageDialog* dialog) {
    gchar* text = nullptr;
    g_object_get(dialog, "text", &text, nullptr);
    std::string result = text ? text : "";
    g_free(text);
    return result;
}

}  // namespace

TEST_F(PreviewTest, PrintingGeneratesTheReportAgainAndCallsAfterPrintOnceTheJobIsQueued) {
    NEED_CUPS();
    TPageModel shown = MarkedPages(3);
    int generations = 0, afterPrints = 0;
    std::vector<int> jobsAtAfterPrint;
    const int before = NewestJobId();
    TScript script;
    script.Then("the window appears", [] { return PreviewWindow() != nullptr; })
        .Then("Ctrl+P", [] { Key(GDK_KEY_p, GDK_CONTROL_MASK); return true; })
        .Then("the print dialog on the test queue", PrintDialogOnTestQueue)
        .Then("Print", [&] {
            EXPECT_EQ(generations, 0) << "generated before the user confirmed";
            gtk_dialog_response(GTK_DIALOG(PrintDialog()), GTK_RESPONSE_OK);
            return true;
        })
        .Then("after-print", [&] { return afterPrints > 0; })
        .Then("the preview is still open", [] { return PreviewWindow() != nullptr; })
        .Then("Esc", [] { Key(GDK_KEY_Escape); return true; });
    // The printer gets a generation of its own: two pages here, where the preview shows three.
    Preview(shown, script, [&] { ++generations; return MarkedPages(2); },
            [&] { ++afterPrints; jobsAtAfterPrint = JobsAfter(before, "billprint preview test"); });

    EXPECT_EQ(generations, 1);
    EXPECT_EQ(afterPrints, 1);
    ASSERT_EQ(jobsAtAfterPrint.size(), 1u) << "after-print ran before the job reached CUPS";
    const int job = jobsAtAfterPrint[0];
    EXPECT_EQ(JobAttributes(job)["job-name"], "billprint preview test");
    std::string printed = WaitForJobPdf(job);
    ASSERT_FALSE(printed.empty()) << "the queue wrote no PDF for job " << job;
    TPdfDoc pdf(printed);
    ASSERT_EQ(pdf.PageCount(), 2);
    std::string direct = testsupport::TempDir("preview-print") + "/direct.pdf";
    WritePdfFile(MarkedPages(2), direct, Measurer);
    for (int page = 1; page <= 2; ++page) {
        EXPECT_NEAR(pdf.PageWidthMm(page), 210.0, 0.5);
        EXPECT_NEAR(pdf.PageHeightMm(page), 297.0, 0.5);
        TInkBox want = InkBox(direct, page), got = InkBox(printed, page);
        EXPECT_NEAR(got.Left, want.Left, 2) << "page " << page;
        EXPECT_NEAR(got.Top, want.Top, 2) << "page " << page;
        EXPECT_NEAR(got.Right, want.Right, 2) << "page " << page;
        EXPECT_NEAR(got.Bottom, want.Bottom, 2) << "page " << page;
    }
}

TEST_F(PreviewTest, CancellingThePrintDialogNeitherGeneratesNorCallsAfterPrint) {
    int generations = 0, afterPrints = 0;
    TScript script;
    script.Then("the window appears", [] { return PreviewWindow() != nullptr; })
        .Then("print button", [] {
            Click("Print");
            return true;
        })
        .Then("the print dialog", [] { return PrintDialog() != nullptr; })
        .Then("Cancel", [] { gtk_dialog_response(GTK_DIALOG(PrintDialog()), GTK_RESPONSE_CANCEL); return true; })
        .Then("the dialog is gone", [] { return PrintDialog() == nullptr; })
        .Then("Esc", [] { Key(GDK_KEY_Escape); return true; });
    Preview(MarkedPages(1), script, [&] { ++generations; return MarkedPages(1); }, [&] { ++afterPrints; });
    EXPECT_EQ(generations, 0);
    EXPECT_EQ(afterPrints, 0);
}

TEST_F(PreviewTest, ThePrintDialogStartsWithTheCopiesAsked) {
    int copies = 0;
    TScript script;
    script.Then("the window appears", [] { return PreviewWindow() != nullptr; })
        .Then("Ctrl+P", [] { Key(GDK_KEY_p, GDK_CONTROL_MASK); return true; })
        .Then("the print dialog", [] { return PrintDialog() != nullptr; })
        .Then("read its copies", [&] {
            GtkPrintSettings* settings = gtk_print_unix_dialog_get_settings(GTK_PRINT_UNIX_DIALOG(PrintDialog()));
            copies = gtk_print_settings_get_n_copies(settings);
            g_object_unref(settings);
            gtk_dialog_response(GTK_DIALOG(PrintDialog()), GTK_RESPONSE_CANCEL);
            return true;
        })
        .Then("the dialog is gone", [] { return PrintDialog() == nullptr; })
        .Then("Esc", [] { Key(GDK_KEY_Escape); return true; });
    Preview(MarkedPages(1), script, {}, {}, 3);
    EXPECT_EQ(copies, 3);
}

TEST_F(PreviewTest, AFailedGenerationForThePrinterIsShownAndThePreviewStaysOpen) {
    NEED_CUPS();
    int afterPrints = 0;
    const int before = NewestJobId();
    std::string shown;
    TScript script;
    script.Then("the window appears", [] { return PreviewWindow() != nullptr; })
        .Then("Ctrl+P", [] { Key(GDK_KEY_p, GDK_CONTROL_MASK); return true; })
        .Then("the print dialog on the test queue", PrintDialogOnTestQueue)
        .Then("Print", [] { gtk_dialog_response(GTK_DIALOG(PrintDialog()), GTK_RESPONSE_OK); return true; })
        .Then("the error box", [] { return ErrorDialog() != nullptr; })
        .Then("read and dismiss it", [&] {
            GtkMessageDialog* box = ErrorDialog();
            shown = DialogText(box);
            GtkMessageType type = GTK_MESSAGE_INFO;
            g_object_get(box, "message-type", &type, nullptr);
            EXPECT_EQ(type, GTK_MESSAGE_ERROR);
            EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(box)), PreviewWindow());
            gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
            return true;
        })
        .Then("the box is gone", [] { return ErrorDialog() == nullptr; })
        .Then("the preview is still open", [] { return PreviewWindow() != nullptr; })
        .Then("Esc", [] { Key(GDK_KEY_Escape); return true; });
    Preview(MarkedPages(1), script, []() -> TPageModel { throw EEngineError("测试：数据有误"); }, [&] { ++afterPrints; });
    EXPECT_NE(shown.find("测试：数据有误"), std::string::npos) << shown;
    EXPECT_EQ(afterPrints, 0);
    EXPECT_TRUE(JobsAfter(before, "billprint preview test").empty()) << "a job was sent although the generation failed";
}

TEST_F(PreviewTest, TheMessageBoxIsCaptionedWithTheApplicationTitleAndHasOneOkButton) {
    struct TCase {
        std::string Message, Shown;
    };
    const TCase cases[] = {
        {"Cannot open file /tmp/没有这个文件.job ", "Cannot open file /tmp/没有这个文件.job "},
        // Bytes that are not UTF-8 (a GBK file name, say) must not cost the message.
        {"无法打开 \xB2\xE2\xCA\xD4.job", "无法打开 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Message);
        std::string shown;
        TScript script;
        script.Then("the box appears", [] { return ErrorDialog() != nullptr; })
            .Then("read and dismiss it", [&] {
                GtkMessageDialog* box = ErrorDialog();
                shown = DialogText(box);
                GtkMessageType type = GTK_MESSAGE_INFO;
                g_object_get(box, "message-type", &type, nullptr);
                EXPECT_EQ(type, GTK_MESSAGE_ERROR);
                EXPECT_EQ(IconOf(GTK_WIDGET(box)), "dialog-error");
                EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(box)));
                GtkDialog* dialog = GTK_DIALOG(box);
                EXPECT_NE(gtk_dialog_get_widget_for_response(dialog, GTK_RESPONSE_OK), nullptr);
                for (int other : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_CLOSE, GTK_RESPONSE_YES, GTK_RESPONSE_NO})
                    EXPECT_EQ(gtk_dialog_get_widget_for_response(dialog, other), nullptr) << other;
                gtk_dialog_response(dialog, GTK_RESPONSE_OK);
                return true;
            });
        script.Start();
        ShowErrorBox(c.Message);  // returns once the box is dismissed
        EXPECT_TRUE(script.Stalled().empty()) << "stalled at: " << script.Stalled();
        EXPECT_EQ(shown.rfind(c.Shown, 0), 0u) << shown;
        EXPECT_EQ(ErrorDialog(), nullptr);
    }
}
