#include "UBillContactUnit.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string_view>

#include <glib.h>

#include "../data/UBillPrintStorage.h"
#include "../data/UGbk.h"
#include "../engine/TEngineError.h"
#include "../engine/TFontSystem.h"
#include "../engine/TLineBreaks.h"
#include "../engine/TTextMeasurer.h"
#include "UCompanyProfile.h"
#include "../platform/TLog.h"

// ---------------------------------------------------------------------------------------------
// Drawing

void TPixelCanvas::DrawLineTo(int x, int y) {
    // Bresenham from the pen to (x, y); the end point itself is left out.
    int cx = AtX, cy = AtY;
    const int dx = std::abs(x - cx), sx = cx < x ? 1 : -1;
    const int dy = -std::abs(y - cy), sy = cy < y ? 1 : -1;
    int err = dx + dy;
    while (cx != x || cy != y) {
        Bitmap.Set(cx, cy, Ink);
        const int e2 = 2 * err;
        if (e2 >= dy) { err += dy; cx += sx; }
        if (e2 <= dx) { err += dx; cy += sy; }
    }
    AtX = x;
    AtY = y;
}

namespace {

// Truncation toward zero.
int T(double v) { return static_cast<int>(v); }

}  // namespace

void DrawDashedLine(TPixelCanvas& canvas, TPoint from, TPoint to) {
    canvas.MovePenTo(from.X, from.Y);
    if (to.X == from.X) {
        // 8 px dash, 4 px gap; the last dash may run up to 7 px past the end.
        for (int y = from.Y; y <= to.Y; y += 12) {
            canvas.DrawLineTo(from.X, y + 8);
            canvas.MovePenTo(from.X, y + 12);
        }
        return;
    }
    if (to.Y == from.Y) {
        for (int x = from.X; x <= to.X; x += 12) {
            canvas.DrawLineTo(x + 8, from.Y);
            canvas.MovePenTo(x + 12, from.Y);
        }
        return;
    }
    // Oblique lines: the slope is held in single precision, the quotients taken from it are not.
    const float k = static_cast<float>(static_cast<double>(to.Y - from.Y) / static_cast<double>(to.X - from.X));
    const double kd = k;
    int x = from.X, y = from.Y;
    if (std::fabs(kd) >= 1) {
        if (from.X < to.X) {
            while (x <= to.X) {
                canvas.DrawLineTo(x + 1, y + T(kd));
                y += T(2 * kd);
                canvas.MovePenTo(x + 2, y);
                x += 2;
            }
        } else {
            while (x >= to.X) {
                canvas.DrawLineTo(x - 1, y - T(kd));
                y -= T(2 * kd);
                canvas.MovePenTo(x - 2, y);
                x -= 2;
            }
        }
    } else {
        const double inv = 1.0 / kd, inv2 = 2.0 / kd;
        if (to.Y > from.Y) {
            while (y <= to.Y) {
                canvas.DrawLineTo(x + T(inv), y + 1);
                x += T(inv2);
                canvas.MovePenTo(x, y + 2);
                y += 2;
            }
        } else {
            while (y >= to.Y) {
                canvas.DrawLineTo(x - T(inv), y - 1);
                x -= T(inv2);
                canvas.MovePenTo(x, y - 2);
                y -= 2;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The unit

TBillContactUnit::TBillContactUnit(const TBillPrintStorage& store, int build, bool withNotes) : Storage(store) {
    ControlCount = 0;
    LineImageCount = 0;
    RowLabelCount = 0;
    if (build == 1) Build(withNotes);
}

TBillContactUnit::~TBillContactUnit() {
    // Placed controls belong to the band: take each off it (which frees it). Controls never
    // placed are still ours and go with Unplaced.
    if (Band)
        for (int i = 0; i < ControlCount; ++i) Band->Remove(Controls[static_cast<size_t>(i)]);
}

void TBillContactUnit::PlaceOn(TBand* band) {
    if (!band) return;
    for (int i = 0; i < ControlCount; ++i) {
        TReportElement* control = Controls[static_cast<size_t>(i)];
        for (auto it = Unplaced.begin(); it != Unplaced.end(); ++it)
            if (it->get() == control) {
                band->Add(std::move(*it));
                Unplaced.erase(it);
                break;
            }
    }
    Band = band;
}

void TBillContactUnit::Register(TReportElement* control, int left, int top, int width, int height) {
    Controls.at(static_cast<size_t>(ControlCount)) = control;
    ++ControlCount;
    control->Left = left;
    control->Top = top;
    if (width != 0) control->Width = width;   // 0 keeps the control's own size
    if (height != 0) control->Height = height;
}

TLabel* TBillContactUnit::NewLabel(const std::string& name, const std::string& utf8Caption) {
    auto label = std::make_unique<TLabel>(name, 0, 0, 0, 0);
    label->Caption = utf8Caption;
    label->AutoSize = true;
    label->WordWrap = true;
    label->Color = ColorWhite;
    label->Transparent = false;
    TLabel* raw = label.get();
    Unplaced.push_back(std::move(label));
    return raw;
}

TPicture* TBillContactUnit::NewImage(const std::string& name) {
    auto image = std::make_unique<TPicture>(name, 0, 0, 0, 0);
    TPicture* raw = image.get();
    Unplaced.push_back(std::move(image));
    return raw;
}

TPicture* TBillContactUnit::NewLineImage() {
    TPicture* image = NewImage("LineImage" + std::to_string(LineImageCount + 1));
    LineImages.at(static_cast<size_t>(LineImageCount)) = image;
    return image;
}

void TBillContactUnit::DrawDashes(TPicture* image, std::initializer_list<std::pair<TPoint, TPoint>> lines) {
    // White, one bitmap pixel per report pixel, the dashes in black. Every document draws the
    // same frame and lines: each bitmap is drawn once per process, by its size and its lines, and
    // the pictures, which never draw on it, share it with the other documents' pictures. Within
    // a unit each picture still has a bitmap of its own (the n-th line of a size takes the n-th
    // bitmap of its lines), so a document embeds as many pictures as it draws.
    static std::map<std::vector<int>, std::vector<std::shared_ptr<const TBitmap>>> drawn;
    std::vector<int> key{image->Width, image->Height};
    for (const auto& [from, to] : lines) key.insert(key.end(), {from.X, from.Y, to.X, to.Y});
    std::vector<std::shared_ptr<const TBitmap>>& copies = drawn[key];
    const size_t use = static_cast<size_t>(DashUses[key]++);
    if (copies.size() <= use) copies.resize(use + 1);
    std::shared_ptr<const TBitmap>& bitmap = copies[use];
    if (!bitmap) {
        auto fresh = std::make_shared<TBitmap>(image->Width, image->Height);
        TPixelCanvas canvas(*fresh);
        canvas.Ink = 0;
        for (const auto& [from, to] : lines) DrawDashedLine(canvas, from, to);
        bitmap = std::move(fresh);
    }
    image->Bitmap = bitmap;
}

std::vector<std::string> TBillContactUnit::SplitText(const std::string& gbk, int width, int lines) {
    // The text's characters: where each begins, where it begins on its line counted in the
    // width's units, and whether a line may begin with it. A width counts bytes, that is
    // half-width characters: a GBK character of one byte takes one, of two bytes two; one of four
    // (GB18030's) takes as much as it prints: a rare ideograph two, a letter of the other scripts
    // (Tibetan, Mongolian, Arabic, ...) one, their combining marks none.
    std::vector<size_t> begins;
    for (size_t i = 0; i < gbk.size(); i = GbkCharacterEnd(gbk, i)) begins.push_back(i);
    const size_t n = begins.size();
    begins.push_back(gbk.size());
    std::vector<size_t> at(n + 1, 0);
    std::vector<bool> mayStart(n + 1, true);
    {
        // The rules read the characters decoded; one GBK character may decode to more than one
        // (an unreadable one), so each is decoded on its own.
        std::string utf8;
        std::vector<size_t> firstDecoded;
        size_t decoded = 0;
        for (size_t k = 0; k < n; ++k) {
            const size_t bytes = begins[k + 1] - begins[k];
            const std::string piece = GbkToUtf8(std::string_view(gbk).substr(begins[k], bytes));
            size_t units = bytes;
            if (bytes == 4) {
                const gunichar c = g_utf8_get_char_validated(piece.data(), static_cast<gssize>(piece.size()));
                units = g_unichar_iszerowidth(c) || g_unichar_ismark(c) ? 0 : g_unichar_iswide(c) ? 2 : 1;
            }
            at[k + 1] = at[k] + units;
            firstDecoded.push_back(decoded);
            decoded += static_cast<size_t>(g_utf8_strlen(piece.data(), static_cast<gssize>(piece.size())));
            utf8 += piece;
        }
        const std::vector<bool> starts = LineStarts(utf8);
        for (size_t k = 1; k < n; ++k) mayStart[k] = firstDecoded[k] < starts.size() && starts[firstDecoded[k]];
    }

    std::vector<std::string> pieces;
    const size_t w = width > 0 ? static_cast<size_t>(width) : 0;
    size_t start = 0;
    while (static_cast<int>(pieces.size()) < lines - 1 && start < n) {
        // The characters that begin before the cut, and the combining marks that go with them.
        size_t end = start;
        while (end < n && (at[end] - at[start] < w || (end > start && at[end + 1] == at[end]))) ++end;
        if (end == n) break;  // the rest holds on this line
        size_t cut = end;
        while (cut > start && !mayStart[cut]) --cut;
        if (cut == start) cut = std::max(end, start + 1);  // a run that cannot break
        pieces.push_back(gbk.substr(begins[start], begins[cut] - begins[start]));
        start = cut;
    }
    if (pieces.empty() || start < n) pieces.push_back(gbk.substr(begins[start]));
    return pieces;
}

TBillContactUnit::TBlockLines TBillContactUnit::FitBlockLines(const std::string& gbk, int most) {
    for (int step = 0;; ++step) {
        const double scale = 1 - 0.05 * step;
        if (scale < MinTextScale - 1e-9) return {};
        // A line condensed to `scale` holds as many more half-width characters.
        const int width = static_cast<int>(MailingColumnBytes / scale + 1e-9);
        std::vector<std::string> lines = SplitText(gbk, width, most + 1);
        if (static_cast<int>(lines.size()) <= most) return {std::move(lines), scale};
    }
}

void TBillContactUnit::MakeBlockLines(const std::string& gbk, int most, std::array<TLabel**, MostFieldLines> lines,
                                      const std::string& name, const std::string& subject) {
    const TBlockLines fit = FitBlockLines(gbk, most);
    if (fit.Lines.empty())
        throw EValueDoesNotFit(subject + QuotedValue(GbkToUtf8(gbk)) + "太长，" + std::to_string(most) +
                               "行压缩到最窄仍放不下；截断就会寄错，文档没有打印");
    for (size_t i = 0; i < fit.Lines.size(); ++i) {
        TLabel* line = NewLabel(name + std::to_string(i + 1), GbkToUtf8(fit.Lines[i]));
        line->Subject = subject;
        line->Condense = fit.Scale;
        if (fit.Lines.size() > 1) line->WholeValue = GbkToUtf8(gbk);
        *lines[i] = line;
    }
}

void TBillContactUnit::MakeLabels() {
    const auto& m = Storage.MasterFields;
    PostcodeLabel = NewLabel("PostcodeLabel", GbkToUtf8(m[6]));
    AccountLabel = NewLabel("AccountLabel", GbkToUtf8(m[42]));
    // The card has room for two lines of the customer's name: the second takes all the rest.
    const std::vector<std::string> name = SplitText(m[7], CardNameBytes, CardNameLines);
    NameLine1 = NewLabel("NameLine1", GbkToUtf8(name[0]));
    if (name.size() > 1) NameLine2 = NewLabel("NameLine2", GbkToUtf8(name[1]));
    for (TLabel* line : {NameLine1, NameLine2})
        if (line) {
            line->Subject = "联系方式变更卡的客户名称";
            if (NameLine2) line->WholeValue = GbkToUtf8(m[7]);
        }

    // The address and the addressee take the lines they need at the design size, up to four each;
    // when together they need more than the block has, the longer gives up lines and condenses.
    auto need = [](const std::string& gbk) {
        return std::min(static_cast<int>(SplitText(gbk, MailingColumnBytes, MostFieldLines + 1).size()), MostFieldLines);
    };
    int addressLines = need(m[5]), addresseeLines = need(m[4]);
    while (addressLines + addresseeLines > MailingLines) --(addressLines > addresseeLines ? addressLines : addresseeLines);
    MakeBlockLines(m[5], addressLines, {&AddressLine1, &AddressLine2, &AddressLine3, &AddressLine4}, "AddressLine",
                   "邮寄地址");
    MakeBlockLines(m[4], addresseeLines, {&AddresseeLine1, &AddresseeLine2, &AddresseeLine3, &AddresseeLine4},
                   "AddresseeLine", "收件人");

    PostcodeLabel->Subject = "邮政编码";
    PostcodeLabel->Figure = true;
    AccountLabel->Subject = "联系方式变更卡的基金账号";
    AccountLabel->Figure = true;
}

void TBillContactUnit::Build(bool withNotes) {
    MakeLabels();
    AddCard(459, 8, 280, 255, 23);
    AddMailingBlock(90, 25, 21);

    // The cut line across the band, under the block and the card.
    TPicture* cut = NewLineImage();
    Register(cut, 0, 280, 756, 2);
    DrawDashes(cut, {{{1, 1}, {748, 1}}});
    ++LineImageCount;

    if (withNotes) {
        const TCompanyProfile& profile = TCompanyProfile::Current();
        const TFont noteFont{"微软雅黑", 9, false, ColorBlack};
        const std::string texts[2] = {
            "联系方式若有变动，请致电青岚远帆客户热线" + profile.Hotline + "、" + profile.Hotline2 +
                "，通过销售机构网点或登录公司网站进行更新，还可以填妥右上栏联系方式变更卡，沿虚线剪下。",
            "寄往：" + profile.Address + "，青岚远帆基金管理有限公司客户服务中心(邮编：" + profile.Postcode + ")",
        };
        const int tops[2] = {295, 310};
        for (int i = 0; i < 2; ++i) {
            TLabel* note = NewLabel("RowLabel" + std::to_string(RowLabelCount + 1), texts[i]);
            note->Font = noteFont;
            RowLabels.at(static_cast<size_t>(RowLabelCount)) = note;
            Register(note, 22, tops[i], 0, 0);
            ++RowLabelCount;
        }
    }
}

void TBillContactUnit::AddCard(int left, int top, int width, int height, int rowStep) {
    CardFrame = NewImage("CardFrame");
    Register(CardFrame, left, top, width, height);
    {
        const int W = CardFrame->Width, H = CardFrame->Height;
        DrawDashes(CardFrame, {
                                  {{1, 1}, {W - 4, 1}},          // top
                                  {{1, 1}, {1, H - 3}},          // left
                                  {{1, H - 2}, {W - 4, H - 2}},  // bottom
                                  {{W - 2, 1}, {W - 2, H - 2}},  // right
                              });
    }

    CardTitle = NewLabel("CardTitle", "联系方式变更卡");
    CardTitle->AutoSize = false;
    Register(CardTitle, left + 2, top + 9, width - 4, 17);
    CardTitle->Alignment = TAlign::Center;
    CardTitle->Font = TFont{"宋体", 12, true, ColorBlack};

    // Each continuation line of the customer name moves every row after it down one step.
    const int x = left + 8, lineWidth = width - 88;
    int r = 2;
    auto rowY = [&] { return top + r * rowStep; };
    AddCardRow(x, rowY(), "客户名称：", 0, 0, NameLine1);
    ++r;
    if (NameLine2) {
        // The second line holds all the rest of the name, under the first; a long one condenses
        // to the card's dashes.
        AddCardRow(x, rowY(), "", 0, 0, NameLine2);
        ++r;
    }
    AddCardRow(x, rowY(), "基金账号：", 0, 0, AccountLabel);
    ++r;
    AddCardRow(x, rowY(), "变更后地址：", 2, lineWidth, nullptr);
    r += 2;
    AddCardRow(x, rowY(), "变更后邮编：", 1, lineWidth, nullptr);
    ++r;
    AddCardRow(x, rowY(), "联系电话：", 1, lineWidth, nullptr);
    ++r;
    AddCardRow(x, rowY(), "手机号码：", 1, lineWidth, nullptr);
    ++r;
    AddCardRow(x, rowY(), "电子邮箱：", 1, lineWidth, nullptr);
}

void TBillContactUnit::AddCardRow(int x, int y, const std::string& caption, int lineCount, int lineWidth,
                                  TLabel* value) {
    TLabel* label = NewLabel("RowLabel" + std::to_string(RowLabelCount + 1), caption);
    RowLabels.at(static_cast<size_t>(RowLabelCount)) = label;
    Register(label, x, y, 0, 0);
    if (lineWidth > 0) {
        for (int d = 0; d < lineCount; ++d) {
            TPicture* line = NewLineImage();
            Register(line, x + 74, y + 16 + 23 * d, lineWidth, 2);  // 23: the writing lines' own step
            DrawDashes(line, {{{1, 1}, {lineWidth - 2, 1}}});
            ++LineImageCount;
        }
    }
    if (value) {
        Register(value, x + 74, y, 0, 0);
        // A long value condenses inside the card, clear of its right-hand dashes.
        value->RoomRight = CardFrame->Left + CardFrame->Width - 4;
    }
    ++RowLabelCount;
}

void TBillContactUnit::AddMailingBlock(int x, int y, int lineStep) {
    // One line under the other; an empty field still takes its line. The block is a column as
    // wide as a line of 34 bytes (34 half-width characters of 12 pt Hei): the lines of a field
    // condensed to hold it in its lines, and any wider glyphs, stay inside it.
    const TFont font{"黑体", 12, false, ColorBlack};
    const int columnRight = x + MailingColumnBytes * FontPixels(font.Size) / 2;
    int n = 0;
    auto put = [&](TLabel* label) {
        label->Font = font;
        Register(label, x, y + n * lineStep, 0, 0);
        label->RoomRight = CardFrame ? std::min(columnRight, CardFrame->Left - 4) : columnRight;
        ++n;
    };
    put(PostcodeLabel);
    for (TLabel* line : {AddressLine1, AddressLine2, AddressLine3, AddressLine4})
        if (line) put(line);
    for (TLabel* line : {AddresseeLine1, AddresseeLine2, AddresseeLine3, AddresseeLine4})
        if (line) put(line);
}
