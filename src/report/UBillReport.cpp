#include "UBillReport.h"

#include "../data/UGbk.h"
#include "../platform/EInstallError.h"
#include "../platform/TAssets.h"
#include "../engine/TComposer.h"
#include "../engine/TJpeg.h"
#include "../engine/TTextMeasurer.h"
#include "UBillContactUnit.h"
#include "UCompanyProfile.h"

std::string TTableSource::FieldText(int row, const std::string& field) const {
    if (TTextTable::ColumnIndex(field) == 0) return {};
    return GbkToUtf8(Table.Value(row, field));
}

namespace {

// A piece of text cut by byte position; a piece beyond the end is shorter or empty.
std::string Piece(const std::string& text, size_t from, size_t count) {
    if (from >= text.size()) return {};
    return text.substr(from, count);
}

bool IsAscii(const std::string& text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

}  // namespace

std::string FormatDateText(const std::string& date, int style) {
    // Positions count the bytes the job carries (GBK). Dates are ASCII; anything else is cut in
    // its GBK form and each piece converted back, so a cut never leaves broken UTF-8 behind.
    const bool ascii = IsAscii(date);
    const std::string bytes = ascii ? date : Utf8ToGbk(date);
    auto conv = [&](std::string piece) { return ascii ? piece : GbkToUtf8(piece); };
    const std::string year = conv(Piece(bytes, 0, 4));
    const std::string month = conv(Piece(bytes, 4, 2));
    const std::string day = conv(Piece(bytes, 6, 2));
    switch (style) {
    case 1: return year + "-" + month + "-" + day;
    case 2: return year + "年" + month + "月" + day + "日";
    case 3: return year + "/" + month + "/" + day;
    case 4: return month + "-" + day + "-" + year;
    default: return {};
    }
}

std::string FormatTemplate(const std::string& templ, std::initializer_list<std::string> args) {
    std::string out;
    out.reserve(templ.size());
    auto next = args.begin();
    size_t pos = 0;
    for (;;) {
        size_t hit = templ.find("%s", pos);
        if (hit == std::string::npos) break;
        out.append(templ, pos, hit - pos);
        if (next != args.end()) out += *next++;  // inserted verbatim, never scanned again
        pos = hit + 2;
    }
    out.append(templ, pos, std::string::npos);
    return out;
}

TBillReport::TBillReport() {
    Font = TFont{"宋体", 9, false, ColorBlack};
    BeforePrint = [this] { QuickRepBeforePrint(); };
    AfterPrint = [this] { QuickRepAfterPrint(); };
}

// The contact unit goes before the bands (members die before the base): its destructor takes
// its controls off bands that still exist.
TBillReport::~TBillReport() { ContactUnit.reset(); }

TPageModel TBillReport::Generate(TTextMeasurer& measurer) {
    // Every generation starts from the design-time layout: templates are refilled and the
    // elements built by the previous generation are gone, never printed twice.
    ContactUnit.reset();
    ClearBands();
    CreateLayout();
    GenerationMeasurer = &measurer;
    TPageModel pages = ComposePages(*this, measurer);
    GenerationMeasurer = nullptr;
    return pages;
}

bool TBillReport::ContinuesTables() const {
    return ContinuationHeadings.value_or(TCompanyProfile::Current().ContinuationHeadings);
}

std::string TBillReport::Master(int index) const {
    if (!Storage || index < 0 || index >= TBillPrintStorage::MasterFieldCount) return {};
    return GbkToUtf8(Storage->MasterFields[static_cast<size_t>(index)]);
}

std::string TBillReport::PeriodBeginText() const { return Storage ? GbkToUtf8(Storage->PeriodBegin) : std::string(); }

std::string TBillReport::PeriodEndText() const { return Storage ? GbkToUtf8(Storage->PeriodEnd) : std::string(); }

const TTableSource* TBillReport::DetailSource(int recordType) {
    if (!Storage) return nullptr;
    const TTextTable* table = Storage->DetailTable(recordType);
    if (!table) return nullptr;
    auto& source = Sources[recordType];
    if (!source || &source->Source() != table) source = std::make_unique<TTableSource>(*table);
    return source.get();
}

void TBillReport::SubDetailBeforePrint(TBand& sender, bool& printBand) {
    auto* sub = dynamic_cast<TSubDetailBand*>(&sender);
    if (sub && sub->Source && sub->Source->RecordCount() == 0) printBand = false;
}

TLabel* TBillReport::Label(const std::string& name) const {
    for (const auto& band : Bands())
        if (auto* label = dynamic_cast<TLabel*>(band->FindElement(name))) return label;
    return nullptr;
}

void TBillReport::QuickRepAfterPrint() { ContactUnit.reset(); }

std::shared_ptr<TJpegData> TBillReport::HeadingPicture() {
    static std::shared_ptr<TJpegData> picture;
    if (picture) return picture;
    const std::string path = AssetDir() + "/heading.jpg";
    picture = ReadJpegFile(path);
    if (!picture) throw EInstallError("无法读取图片文件 " + path);
    return picture;
}
