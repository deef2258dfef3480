#include "TComposer.h"

#include <algorithm>
#include <map>

#include "TTextMeasurer.h"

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
    std::map<const TReportDataSource*, int> CurrentRow;

    TPage& Page() { return Model->Pages.back(); }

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

    void PrintBand(TBand& band) {
        if (!band.Enabled) return;
        if (!Ask(band)) return;
        // A band that does not fit above the page footer goes to the next page; on a page that
        // holds nothing else yet it prints anyway, however tall it is.
        if (Y + band.Height > FooterTop && !BodyEmpty) NewPage();
        Emit(band, Y);
        Y += band.Height;
        BodyEmpty = false;
    }

    void PrintSection(TSubDetailBand& detail) {
        if (!detail.Enabled) return;
        const TReportDataSource* data = detail.Source;
        int rows = data ? data->RecordCount() : 1;
        if (data && rows <= 0 && !detail.PrintIfEmpty) return;

        if (TBand* header = detail.HeaderBand; header && header->Enabled) {
            if (header->StartsOnNewPage && !BodyEmpty) NewPage();
            PrintBand(*header);
        }
        if (data) CurrentRow[data] = 0;
        int runs = std::max(rows, 1);
        for (int r = 0; r < runs; ++r) {
            if (data) CurrentRow[data] = r;
            PrintBand(detail);
        }
        if (data && rows > 0) CurrentRow[data] = rows - 1;
        if (TBand* footer = detail.FooterBand) PrintBand(*footer);
    }

    TFont FontOf(const TBand& band, const std::optional<TFont>& own) const {
        if (own) return *own;
        if (band.Font) return *band.Font;
        return Report.Font;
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

    void Emit(TBand& band, int top) {
        TPage& page = Page();
        TPageItem fill;
        fill.Kind = TPageItemKind::Fill;
        fill.Band = band.Name;
        fill.X = 0;
        fill.Y = top;
        fill.W = band.Width;
        fill.H = band.Height;
        fill.FillColor = ColorWhite;
        page.Items.push_back(std::move(fill));

        for (const auto& child : band.Elements()) {
            const TReportElement& e = *child;
            if (!e.Enabled) continue;
            if (auto* dbtext = dynamic_cast<const TFieldText*>(&e)) {
                EmitText(page, band, *dbtext, DataText(*dbtext), top);
            } else if (auto* label = dynamic_cast<const TLabel*>(&e)) {
                EmitText(page, band, *label, label->Caption, top);
            } else if (auto* shape = dynamic_cast<const TShape*>(&e)) {
                EmitShape(page, band, *shape, top);
            } else if (auto* image = dynamic_cast<const TPicture*>(&e)) {
                EmitImage(page, band, *image, top);
            }
        }
    }

    void EmitText(TPage& page, const TBand& band, const TLabel& label, const std::string& text, int top) {
        TFont font = FontOf(band, label.Font);
        TTextStyle style{font.Name, font.Size, font.Bold};
        TPageItem item;
        item.Kind = TPageItemKind::Text;
        item.Band = band.Name;
        item.Element = label.Name;
        item.Text = text;
        item.FontName = font.Name;
        item.FontSize = font.Size;
        item.Bold = font.Bold;
        item.TextColor = font.Color;
        item.Alignment = static_cast<int>(label.Alignment);
        item.FillColor = label.Color;
        item.Opaque = !label.Transparent;
        item.Y = top + label.Top;
        if (label.AutoSize) {
            // One line, as wide as its text, anchored by its alignment.
            int w = Measurer.TextWidth(text, style);
            switch (label.Alignment) {
                case TAlign::Left: item.X = label.Left; break;
                case TAlign::Right: item.X = label.Left + label.Width - w; break;
                case TAlign::Center: item.X = label.Left + (label.Width - w) / 2; break;
            }
            item.W = w;
            item.H = std::max(label.Height, Measurer.LineHeight(style));
            item.WordWrap = false;
            item.Clip = false;
        } else {
            item.X = label.Left;
            item.W = label.Width;
            item.H = label.Height;
            item.WordWrap = label.WordWrap;
            item.Clip = true;
        }
        page.Items.push_back(std::move(item));
    }

    void EmitShape(TPage& page, const TBand& band, const TShape& shape, int top) {
        TPageItem item;
        item.Band = band.Name;
        item.Element = shape.Name;
        item.PenColor = shape.OutlineColor;
        item.PenWidth = shape.OutlineWidth;
        item.X = shape.Left;
        item.W = shape.Width;
        if (shape.Kind == TShapeKind::HorizontalLine) {
            // A rule through the vertical middle of the box.
            item.Kind = TPageItemKind::HLine;
            item.Y = top + shape.Top + (shape.Height - 1) / 2;
            item.H = 1;
            item.FillColor = shape.OutlineColor;
        } else {
            item.Kind = TPageItemKind::Rect;
            item.Y = top + shape.Top;
            item.H = shape.Height;
            item.FillColor = shape.FillColor;
            item.FillClear = shape.NoFill;
        }
        page.Items.push_back(std::move(item));
    }

    void EmitImage(TPage& page, const TBand& band, const TPicture& image, int top) {
        if (!image.Bitmap && !image.Jpeg) return;
        TPageItem item;
        item.Kind = TPageItemKind::Image;
        item.Band = band.Name;
        item.Element = image.Name;
        item.X = image.Left;
        item.Y = top + image.Top;
        item.W = image.Width;
        item.H = image.Height;
        if (image.Bitmap) {
            item.Bitmap = image.Bitmap;
            if (image.AutoSize) { item.W = image.Bitmap->Width; item.H = image.Bitmap->Height; }
        } else {
            item.Jpeg = image.Jpeg;
            if (image.AutoSize) { item.W = image.Jpeg->Width; item.H = image.Jpeg->Height; }
        }
        page.Items.push_back(std::move(item));
    }
};

}  // namespace

TPageModel ComposePages(TReport& report, TTextMeasurer& measurer) {
    if (report.BeforePrint) report.BeforePrint();
    TComposer composer(report, measurer, report.PrintableHeight());
    return composer.Run();
}
