#include "UBillReport.h"

#include <fstream>
#include <sstream>

#include "../data/UGbk.h"
#include "../engine/EInstallError.h"
#include "../engine/TFontSystem.h"
#include "UBillContactUnit.h"

std::string TTableSource::FieldText(int row, const std::string& field) const {
    if (TMemTable::ColumnIndex(field) == 0) return {};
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
    Font = TFont{"宋体", 9, false, clBlack};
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
    TPageModel pages = Prepare(measurer);
    GenerationMeasurer = nullptr;
    return pages;
}

std::string TBillReport::Master(int index) const {
    if (!Storage || index < 0 || index >= TBillPrintStorage::MasterFieldCount) return {};
    return GbkToUtf8(Storage->MasterFields[static_cast<size_t>(index)]);
}

std::string TBillReport::PeriodBeginText() const { return Storage ? GbkToUtf8(Storage->PeriodBegin) : std::string(); }

std::string TBillReport::PeriodEndText() const { return Storage ? GbkToUtf8(Storage->PeriodEnd) : std::string(); }

const TTableSource* TBillReport::DetailSource(int recordType) {
    if (!Storage) return nullptr;
    const TMemTable* table = Storage->DetailTable(recordType);
    if (!table) return nullptr;
    auto& source = Sources[recordType];
    if (!source || &source->Source() != table) source = std::make_unique<TTableSource>(*table);
    return source.get();
}

void TBillReport::SubDetailBeforePrint(TQRBand& sender, bool& printBand) {
    auto* sub = dynamic_cast<TQRSubDetail*>(&sender);
    if (sub && sub->DataSet && sub->DataSet->RecordCount() == 0) printBand = false;
}

TQRLabel* TBillReport::Label(const std::string& name) const {
    for (const auto& band : Bands())
        if (auto* label = dynamic_cast<TQRLabel*>(band->FindChild(name))) return label;
    return nullptr;
}

void TBillReport::QuickRepAfterPrint() { ContactUnit.reset(); }

namespace {

// Width and height from a JPEG's start-of-frame segment; false when there is none.
bool JpegSize(const std::string& b, int& width, int& height) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(b[i]); };
    if (b.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return false;
    size_t i = 2;
    while (i + 4 <= b.size()) {
        if (byte(i) != 0xFF) return false;
        unsigned char marker = byte(i + 1);
        if (marker == 0xFF) { ++i; continue; }
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) { i += 2; continue; }
        size_t len = (static_cast<size_t>(byte(i + 2)) << 8) | byte(i + 3);
        bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof) {
            if (i + 9 > b.size()) return false;
            height = (byte(i + 5) << 8) | byte(i + 6);
            width = (byte(i + 7) << 8) | byte(i + 8);
            return width > 0 && height > 0;
        }
        if (marker == 0xDA || marker == 0xD9) return false;
        i += 2 + len;
    }
    return false;
}

}  // namespace

std::shared_ptr<TJpegData> TBillReport::HeadingPicture() {
    static std::shared_ptr<TJpegData> picture;
    if (picture) return picture;
    const std::string path = TFontSystem::AssetDir() + "/heading.jpg";
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    auto data = std::make_shared<TJpegData>();
    data->Bytes = bytes.str();
    if (!in.is_open() || !JpegSize(data->Bytes, data->Width, data->Height))
        throw EInstallError("无法读取图片文件 " + path);
    picture = data;
    return picture;
}
