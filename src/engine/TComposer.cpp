#include "TComposer.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>

#include "TEngineError.h"
#include "TTextMeasurer.h"
#include "../platform/TLog.h"

namespace {

class TComposer {
public:
    TComposer(TReport& report, TTextMeasurer& measurer, int pageHeight)
        : Report(report), Measurer(measurer), PageHeight(pageHeight) {
        for (const auto& b : report.Bands()) {
            if (!b->Enabled) continue;
            if (b->Kind == TBandKind::PageHeader && !PageHeader) PageHeader = b.get();
            if (b->Kind == TBandKind::PageFooter && !PageFooter) PageFooter = b.get();
        }
        FooterTop = PageFooter ? PageHeight - PageFooter->Height : PageHeight;
    }

    TPageModel Run() {
        CheckGroupBandsLinked();
        CheckContinuations();
        TPageModel model;
        model.PaperWidth = Report.Page.PaperWidth;
        model.PaperLength = Report.Page.PaperLength;
        model.LeftMargin = Report.Page.LeftMargin;
        model.TopMargin = Report.Page.TopMargin;
        Model = &model;

        StartPage();
        for (const auto& b : Report.Bands())
            if (b->Kind == TBandKind::Title) PrintBand(*b);
        for (const auto& b : Report.Bands())
            if (b->Kind == TBandKind::SubDetail) PrintSection(static_cast<TSubDetailBand&>(*b));
        for (const auto& b : Report.Bands())
            if (b->Kind == TBandKind::Summary) PrintBand(*b);
        FinishPage();
        Model = nullptr;
        return model;
    }

private:
    TReport& Report;
    TTextMeasurer& Measurer;
    int PageHeight;
    TBand* PageHeader = nullptr;
    TBand* PageFooter = nullptr;
    int FooterTop = 0;

    TPageModel* Model = nullptr;
    int Y = 0;               // next free row on the current page
    bool BodyEmpty = true;   // nothing but the page header on the current page yet
    // The section being printed, whether its rows are running, and whether its header printed:
    // what a page it moves on to opens with.
    const TSubDetailBand* Section = nullptr;
    bool RowsRunning = false;
    bool HeaderPrinted = false;
    std::map<const TReportDataSource*, int> CurrentRow;
    // What the document's messages have reported: the kind, the place and the whole value.
    enum class TMessage { Cut, Missing };
    std::set<std::tuple<TMessage, std::string, std::string>> Reported;

    TPage& Page() { return Model->Pages.back(); }

    // A group header or footer prints only with the sub-detail band it belongs to: one that no
    // sub-detail band names is a mistake in the layout, not a band to leave out in silence.
    void CheckGroupBandsLinked() const {
        for (const auto& b : Report.Bands()) {
            const bool header = b->Kind == TBandKind::GroupHeader, footer = b->Kind == TBandKind::GroupFooter;
            if (!header && !footer) continue;
            bool linked = false;
            for (const auto& d : Report.Bands()) {
                if (d->Kind != TBandKind::SubDetail) continue;
                const auto& detail = static_cast<const TSubDetailBand&>(*d);
                if ((header && detail.HeaderBand == b.get()) || (footer && detail.FooterBand == b.get())) linked = true;
            }
            if (!linked)
                throw EEngineError("报表布局有误：" + std::string(header ? "组头带 " : "组尾带 ") + b->Name +
                                   " 不属于任何明细带");
        }
    }

    // A continuation band prints only for the sections that name it, and the rows a section
    // repeats lie on its header band.
    void CheckContinuations() const {
        for (const auto& b : Report.Bands()) {
            if (b->Kind == TBandKind::Continuation) {
                bool named = false;
                for (const auto& d : Report.Bands())
                    if (d->Kind == TBandKind::SubDetail &&
                        static_cast<const TSubDetailBand&>(*d).ContinuationBand == b.get())
                        named = true;
                if (!named) throw EEngineError("报表布局有误：续页带 " + b->Name + " 不属于任何明细带");
            }
            if (b->Kind != TBandKind::SubDetail) continue;
            const auto& detail = static_cast<const TSubDetailBand&>(*b);
            if (detail.ContinuationBand && detail.ContinuationBand->Kind != TBandKind::Continuation)
                throw EEngineError("报表布局有误：明细带 " + detail.Name + " 的续页带 " +
                                   detail.ContinuationBand->Name + " 不是续页带");
            if (const auto top = detail.RepeatedHeaderTop;
                top && (!detail.HeaderBand || *top < 0 || *top >= detail.HeaderBand->Height))
                throw EEngineError("报表布局有误：明细带 " + detail.Name + " 在续页重复的表头不在其组头带内");
        }
    }

    void StartPage() {
        TPage page;
        page.Number = static_cast<int>(Model->Pages.size()) + 1;
        Model->Pages.push_back(std::move(page));
        Y = 0;
        if (PageHeader && Ask(*PageHeader)) {
            Emit(*PageHeader, 0);
            Y = PageHeader->Height;
        }
        BodyEmpty = true;
    }

    void FinishPage() {
        if (PageFooter && Ask(*PageFooter)) Emit(*PageFooter, FooterTop);
    }

    void NewPage() {
        FinishPage();
        StartPage();
    }

    // The band's before-print handler: may clear the flag (and may change the band).
    static bool Ask(TBand& band) {
        bool print = true;
        if (band.BeforePrint) band.BeforePrint(band, print);
        return print && band.Enabled;
    }

    // Prints the band unless it is disabled or its handler says no; says whether it printed.
    bool PrintBand(TBand& band) {
        if (!band.Enabled) return false;
        if (!Ask(band)) return false;
        // A row that must grow to hold a long text is measured before it is placed, so that the
        // page break sees its whole height: a row never splits across pages.
        TGrowth growth = MeasureGrowth(band);
        const int height = band.Height + growth.Band;
        // A band that does not fit above the page footer goes to the next page; on a page that
        // holds nothing else yet it prints anyway, however tall it is.
        if (Y + height > FooterTop && !BodyEmpty) {
            NewPage();
            PrintContinuation();
        }
        Growth = std::move(growth);
        Emit(band, Y);
        Growth = {};
        Y += height;
        BodyEmpty = false;
        return true;
    }

    // What opens a page the section under way moves on to: its continuation band, and while its
    // rows run the heading row of its header again. Neither makes the page's body less empty.
    void PrintContinuation() {
        if (!Section) return;
        if (TBand* band = Section->ContinuationBand; band && band->Enabled && Ask(*band)) {
            Emit(*band, Y);
            Y += band->Height;
        }
        if (TBand* header = Section->HeaderBand; RowsRunning && HeaderPrinted && Section->RepeatedHeaderTop) {
            const int from = *Section->RepeatedHeaderTop;
            Emit(*header, Y, from);
            Y += header->Height - from;
        }
    }

    // How much taller a printing of a band is than its design height: its growing texts' lines.
    struct TGrowth {
        int Band = 0;                                        // pixels the band grows by
        std::unordered_map<const TReportElement*, int> Lines;  // lines of each growing text
        std::unordered_map<const TReportElement*, int> Own;    // pixels each growing text grows by
    };
    TGrowth Growth;

    TGrowth MeasureGrowth(const TBand& band) {
        TGrowth growth;
        if (band.Kind != TBandKind::SubDetail) return growth;
        for (const auto& element : band.Elements()) {
            const auto* text = dynamic_cast<const TFieldText*>(element.get());
            if (!text || !text->Enabled || text->GrowLines <= 1 || text->AutoSize || text->Figure) continue;
            const std::string value = DataText(*text);
            const TFont font = FontOf(band, text->Font);
            const TTextStyle style{font.Name, font.Size, font.Bold};
            const int lineHeight = Measurer.LineHeight(style);
            if (text->Height >= 2 * lineHeight) continue;  // a box of several lines wraps in itself
            const int lines = LinesNeeded(*text, value, style);
            if (lines <= 1) continue;
            const int own = (lines - 1) * lineHeight;
            growth.Lines[text] = lines;
            growth.Own[text] = own;
            growth.Band = std::max(growth.Band, own);
        }
        return growth;
    }

    // The fewest lines, up to the text's most, that hold it at its design size; its most when
    // none does (it then condenses, and past the narrowest is cut).
    int LinesNeeded(const TLabel& text, const std::string& value, const TTextStyle& style) {
        const double scale = std::clamp(text.Condense, MinTextScale, 1.0);
        if (Measurer.FitLine(value, style, text.Width, scale).Scale >= scale) return 1;
        for (int lines = 2; lines < text.GrowLines; ++lines) {
            const TTextFit fit = Measurer.FitBox(value, style, text.Width, lines, text.Alignment, scale);
            if (!fit.Cut && fit.Scale >= scale) return lines;
        }
        return text.GrowLines;
    }

    void PrintSection(TSubDetailBand& detail) {
        if (!detail.Enabled) return;
        const TReportDataSource* data = detail.Source;
        int rows = data ? data->RecordCount() : 1;

        Section = &detail;
        HeaderPrinted = false;
        if (TBand* header = detail.HeaderBand; header && header->Enabled) {
            // A header that starts a page of its own opens it as designed, not as a continuation.
            if (header->StartsOnNewPage && !BodyEmpty) NewPage();
            HeaderPrinted = PrintBand(*header);
        }
        if (data) CurrentRow[data] = 0;
        int runs = std::max(rows, 1);
        RowsRunning = true;
        for (int r = 0; r < runs; ++r) {
            if (data) CurrentRow[data] = r;
            PrintBand(detail);
        }
        RowsRunning = false;
        if (data && rows > 0) CurrentRow[data] = rows - 1;
        if (TBand* footer = detail.FooterBand) PrintBand(*footer);
        Section = nullptr;
    }

    TFont FontOf(const TBand& band, const std::optional<TFont>& own) const {
        if (own) return *own;
        if (band.Font) return *band.Font;
        return Report.Font;
    }

    // How a message names an element's place: what the reader calls it, and in a table's row the
    // table and the row ("认购确认明细 第2行 基金名称").
    std::string Where(const TBand& band, const TReportElement& element) const {
        const std::string subject = element.Subject.empty() ? std::string("文字") : element.Subject;
        if (band.Kind != TBandKind::SubDetail) return subject;
        const auto& detail = static_cast<const TSubDetailBand&>(band);
        std::string where;
        if (!detail.TableName.empty()) where = detail.TableName + " ";
        if (detail.Source) {
            auto it = CurrentRow.find(detail.Source);
            const int row = it == CurrentRow.end() ? 0 : it->second;
            where += "第" + std::to_string(row + 1) + "行 ";
        }
        return where + subject;
    }

    static std::string CodePoints(const std::vector<char32_t>& characters) {
        std::string out;
        for (char32_t c : characters) {
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(c));
            if (!out.empty()) out += "、";
            out += buffer;
        }
        return out;
    }

    std::string DataText(const TFieldText& text) {
        const TReportDataSource* data = text.Source;
        if (!data || text.Field.empty()) return {};
        int count = data->RecordCount();
        if (count <= 0) return {};
        auto it = CurrentRow.find(data);
        int row = it == CurrentRow.end() ? 0 : it->second;
        if (row < 0 || row >= count) return {};
        return data->FieldText(row, text.Field);
    }

    // Prints the band at `top`; from a row below its top, only the band's rows from there down
    // and the elements that start on them.
    void Emit(TBand& band, int top, int from = 0) {
        TPage& page = Page();
        page.Items.push_back(
            TPageItem{band.Name, "", 0, top, band.Width, band.Height - from + Growth.Band, TBandFill{ColorWhite}});
        TElementEmitter emitter{*this, page, band, top - from};
        for (const auto& element : band.Elements())
            if (element->Enabled && (from == 0 || element->Top >= from)) element->Accept(emitter);
    }

    // Turns each kind of element into its page item.
    struct TElementEmitter : TElementVisitor {
        TComposer& Composer;
        TPage& Page;
        const TBand& Band;
        int Top;
        TElementEmitter(TComposer& composer, TPage& page, const TBand& band, int top)
            : Composer(composer), Page(page), Band(band), Top(top) {}
        void Visit(const TLabel& label) override { Composer.EmitText(Page, Band, label, label.Caption, Top); }
        void Visit(const TFieldText& text) override {
            Composer.EmitText(Page, Band, text, Composer.DataText(text), Top);
        }
        void Visit(const TShape& shape) override { Composer.EmitShape(Page, Band, shape, Top); }
        void Visit(const TPicture& picture) override { Composer.EmitImage(Page, Band, picture, Top); }
    };

    void EmitText(TPage& page, const TBand& band, const TLabel& label, const std::string& text, int top) {
        TFont font = FontOf(band, label.Font);
        TTextStyle style{font.Name, font.Size, font.Bold};
        TTextItem run;
        run.Text = text;
        run.FontName = font.Name;
        run.FontSize = font.Size;
        run.Bold = font.Bold;
        run.TextColor = font.Color;
        run.Alignment = label.Alignment;
        run.GroundColor = label.Color;
        run.Opaque = !label.Transparent;
        TPageItem item{band.Name, label.Name, label.Left, top + label.Top, label.Width, label.Height, {}};
        TTextFit fit;
        if (label.AutoSize) {
            // One line, as wide as its text, anchored by its alignment, within its room.
            const int roomRight = label.RoomRight.value_or(band.Width);
            double room = 0;
            switch (label.Alignment) {
                case TAlign::Left: room = roomRight - label.Left; break;
                case TAlign::Right: room = label.Left + label.Width; break;
                case TAlign::Center: {
                    const double centre = label.Left + label.Width / 2.0;
                    room = 2 * std::min(centre, roomRight - centre);
                    break;
                }
            }
            fit = Measurer.FitLine(text, style, room, label.Condense);
            const int w = TTextMeasurer::WholePixels(fit.Width);
            switch (label.Alignment) {
                case TAlign::Left: item.X = label.Left; break;
                case TAlign::Right: item.X = label.Left + label.Width - w; break;
                case TAlign::Center: item.X = label.Left + (label.Width - w) / 2; break;
            }
            item.W = w;
            item.H = std::max(label.Height, Measurer.LineHeight(style));
            run.WordWrap = false;
            run.Clip = false;
        } else {
            // A box that holds two lines or more wraps; a lower one keeps its text on one line,
            // unless its row grows to give it more. A figure always keeps to one line.
            int lines = label.WordWrap && !label.Figure ? std::max(1, label.Height / Measurer.LineHeight(style)) : 1;
            if (auto grown = Growth.Lines.find(&label); grown != Growth.Lines.end()) {
                lines = grown->second;
                item.H += Growth.Own.at(&label);
            }
            fit = Measurer.FitBox(text, style, label.Width, lines, label.Alignment, label.Condense);
            run.WordWrap = lines > 1;
            run.Clip = true;
        }
        Follow(label, item);
        run.Text = fit.Text;
        run.Scale = fit.Scale;
        // Messages quote the field's whole value, and a field printed in parts is reported once.
        const std::string& whole = label.WholeValue.empty() ? text : label.WholeValue;
        const std::string where = Where(band, label);
        if (fit.Cut) {
            if (label.Figure)
                throw EValueDoesNotFit(where + "的值" + QuotedValue(whole) + "太长，压缩到最窄仍放不下；数字不能截断，文档没有打印");
            if (Reported.insert({TMessage::Cut, where, whole}).second)
                Model->Warnings.push_back(where + "：值在其位置内放不下，打印时已截断，完整的值是" + QuotedValue(whole));
        }
        if (!Measurer.MissingCharacters(text, style).empty() && Reported.insert({TMessage::Missing, where, whole}).second)
            // Every character of the field that no face has, whichever part prints it.
            Model->Warnings.push_back(where + "：字符 " + CodePoints(Measurer.MissingCharacters(whole, style)) +
                                      " 没有可用的字体，打印为方框，完整的值是" + QuotedValue(whole));
        item.Content = std::move(run);
        page.Items.push_back(std::move(item));
    }

    // An element of a row that grew: a frame stretches with the row, a text of the middle keeps
    // its place in the middle of it.
    void Follow(const TReportElement& element, TPageItem& item) const {
        if (Growth.Band == 0) return;
        switch (element.OnGrow) {
            case TGrowAnchor::Top: break;
            case TGrowAnchor::Stretch: item.H += Growth.Band; break;
            case TGrowAnchor::Middle: {
                auto own = Growth.Own.find(&element);
                item.Y += (Growth.Band - (own == Growth.Own.end() ? 0 : own->second)) / 2;
                break;
            }
        }
    }

    void EmitShape(TPage& page, const TBand& band, const TShape& shape, int top) {
        switch (shape.Kind) {
        case TShapeKind::HorizontalLine:
            // A rule through the vertical middle of the box.
            page.Items.push_back(TPageItem{band.Name, shape.Name, shape.Left, top + shape.Top + (shape.Height - 1) / 2,
                                           shape.Width, 1, TRuleItem{shape.OutlineColor, shape.OutlineWidth}});
            return;
        case TShapeKind::Rectangle: {
            TPageItem item{band.Name, shape.Name, shape.Left, top + shape.Top, shape.Width, shape.Height,
                           TBoxItem{shape.FillColor, shape.NoFill, shape.OutlineColor, shape.OutlineWidth}};
            Follow(shape, item);
            page.Items.push_back(std::move(item));
            return;
        }
        }
    }

    void EmitImage(TPage& page, const TBand& band, const TPicture& image, int top) {
        if (!image.Bitmap && !image.Jpeg) return;
        TPageItem item{band.Name, image.Name, image.Left, top + image.Top, image.Width, image.Height, {}};
        TImageItem picture;
        if (image.Bitmap) {
            picture.Bitmap = image.Bitmap;
            if (image.AutoSize) { item.W = image.Bitmap->Width; item.H = image.Bitmap->Height; }
        } else {
            picture.Jpeg = image.Jpeg;
            if (image.AutoSize) { item.W = image.Jpeg->Width; item.H = image.Jpeg->Height; }
        }
        item.Content = std::move(picture);
        page.Items.push_back(std::move(item));
    }
};

}  // namespace

TPageModel ComposePages(TReport& report, TTextMeasurer& measurer) {
    if (report.BeforePrint) report.BeforePrint();
    TComposer composer(report, measurer, report.PrintableHeight());
    return composer.Run();
}
