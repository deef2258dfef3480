#include "PdfaPreflight.h"

#include <hb.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <cmath>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>

namespace {

using Oh = QPDFObjectHandle;

std::string StreamText(Oh stream) {
    std::shared_ptr<Buffer> data = stream.getStreamData(qpdf_dl_generalized);
    return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

std::string Name(Oh dict, const char* key) {
    Oh value = dict.isDictionary() ? dict.getKey(key) : Oh::newNull();
    return value.isName() ? value.getName() : std::string();
}

std::string XmlDecode(std::string text) {
    static const std::pair<const char*, const char*> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto& [entity, plain] : entities)
        for (size_t at = 0; (at = text.find(entity, at)) != std::string::npos; at += std::strlen(plain))
            text.replace(at, std::strlen(entity), plain);
    return text;
}

// A PDF date (D:YYYYMMDDHHmmSS+HH'mm') or an XMP date (YYYY-MM-DDThh:mm:ss+hh:mm) as seconds since
// the epoch; nothing when it is not one of these forms.
std::optional<long long> Instant(const std::string& text) {
    std::string digits, zone;
    size_t i = text.rfind("D:", 0) == 0 ? 2 : 0;
    for (; i < text.size() && digits.size() < 14; ++i)
        if (std::isdigit(static_cast<unsigned char>(text[i]))) digits += text[i];
        else if (!std::strchr("-T:", text[i])) break;
    if (digits.size() != 14) return std::nullopt;
    std::tm tm{};
    tm.tm_year = std::stoi(digits.substr(0, 4)) - 1900;
    tm.tm_mon = std::stoi(digits.substr(4, 2)) - 1;
    tm.tm_mday = std::stoi(digits.substr(6, 2));
    tm.tm_hour = std::stoi(digits.substr(8, 2));
    tm.tm_min = std::stoi(digits.substr(10, 2));
    tm.tm_sec = std::stoi(digits.substr(12, 2));
    long long seconds = timegm(&tm);
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        std::string offset;
        for (size_t k = i + 1; k < text.size(); ++k)
            if (std::isdigit(static_cast<unsigned char>(text[k]))) offset += text[k];
        if (offset.size() < 4) return std::nullopt;
        long long minutes = std::stoi(offset.substr(0, 2)) * 60 + std::stoi(offset.substr(2, 2));
        seconds -= (text[i] == '+' ? 1 : -1) * minutes * 60;
    }
    return seconds;
}

// The operators of PDF 1.7's content streams (and BX/EX).
const std::set<std::string>& KnownOperators() {
    static const std::set<std::string> ops = {
        "b",  "B",  "b*", "B*", "BDC", "BI", "BMC", "BT", "BX", "c",  "cm", "CS", "cs", "d",  "d0", "d1", "Do",
        "DP", "EI", "EMC", "ET", "EX", "f",  "F",  "f*", "G",  "g",  "gs", "h",  "i",  "ID", "j",  "J",  "K",
        "k",  "l",  "m",  "M",  "MP", "n",  "q",  "Q",  "re", "RG", "rg", "ri", "s",  "S",  "SC", "sc", "SCN",
        "scn", "sh", "T*", "Tc", "Td", "TD", "Tf", "Tj", "TJ", "TL", "Tm", "Tr", "Ts", "Tw", "Tz", "v",  "w",
        "W",  "W*", "y",  "'",  "\""};
    return ops;
}

// A font as the content shows text with it: its CIDs' glyphs and widths.
struct TFontCheck {
    bool Composite = false;
    bool Embedded = false;
    bool Checked = false;  // the program was read
    hb_face_t* Face = nullptr;
    unsigned GlyphCount = 0, Upem = 1000;
    std::string CidToGid;  // empty: Identity
    std::map<unsigned, double> Widths;
    double DefaultWidth = 1000;

    ~TFontCheck() {
        if (Face) hb_face_destroy(Face);
    }
    unsigned GlyphOf(unsigned cid) const {
        if (CidToGid.empty()) return cid;
        if (2 * cid + 1 >= CidToGid.size()) return 0;
        return (static_cast<unsigned char>(CidToGid[2 * cid]) << 8) | static_cast<unsigned char>(CidToGid[2 * cid + 1]);
    }
};

class TPreflight : public Oh::ParserCallbacks {
public:
    explicit TPreflight(std::vector<std::string>& faults) : Faults(faults) {}

    void Fault(const std::string& message) {
        if (Reported.insert(message).second) Faults.push_back(message);
    }

    void Run(const std::string& bytes);

private:
    void CheckHeader(const std::string& bytes);
    void CheckMetadata(QPDF& pdf);
    void CheckOutputIntent(QPDF& pdf);
    void CheckObjects(QPDF& pdf);
    void CheckValue(Oh value, int depth);
    void CheckContent(Oh resources, const std::string& where);
    TFontCheck& FontOf(Oh font);

    // The content stream parser's callbacks.
    void handleObject(Oh object) override;
    void handleEOF() override {}

    std::vector<std::string>& Faults;
    std::set<std::string> Reported;
    std::string OutputIntentSpace;  // "RGB ", "GRAY", "CMYK" of the destination profile
    bool RgbIntent = false, AnyIntent = false;

    // The content being parsed.
    std::string Where;
    Oh Resources;
    std::vector<Oh> Operands;
    int Depth = 0;
    TFontCheck* Font = nullptr;
    std::map<QPDFObjGen, std::unique_ptr<TFontCheck>> Fonts;
    std::set<QPDFObjGen> FormsSeen;
};

void TPreflight::Run(const std::string& bytes) {
    CheckHeader(bytes);
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processMemoryFile("archival.pdf", bytes.data(), bytes.size());
    if (pdf.anyWarnings()) Fault("文件结构有错误（qpdf 报告警告）");
    if (pdf.isEncrypted()) Fault("文件已加密");
    Oh trailer = pdf.getTrailer();
    if (trailer.hasKey("/Encrypt")) Fault("trailer 含 /Encrypt");
    Oh id = trailer.getKey("/ID");
    if (!id.isArray() || id.getArrayNItems() != 2 || !id.getArrayItem(0).isString() || !id.getArrayItem(1).isString())
        Fault("trailer 缺少文件标识 /ID");
    CheckMetadata(pdf);
    CheckOutputIntent(pdf);
    CheckObjects(pdf);

    Oh root = pdf.getRoot();
    for (const char* key : {"/AA", "/OpenAction", "/Requirements", "/Collection", "/NeedsRendering"})
        if (root.hasKey(key) && !(std::string(key) == "/OpenAction" && Name(root.getKey(key), "/S") == "/GoTo"))
            Fault(std::string("目录含不允许的 ") + key);
    // A form (a signature's field) is allowed, without XFA and without asking readers to make
    // appearances.
    if (root.hasKey("/AcroForm")) {
        Oh form = root.getKey("/AcroForm");
        if (form.hasKey("/XFA")) Fault("表单含 XFA");
        Oh need = form.getKey("/NeedAppearances");
        if (need.isBool() && need.getBoolValue()) Fault("表单要求阅读器生成外观 /NeedAppearances");
    }
    if (root.getKey("/Names").isDictionary()) {
        for (const char* key : {"/JavaScript", "/EmbeddedFiles", "/AlternatePresentations"})
            if (root.getKey("/Names").hasKey(key)) Fault(std::string("名称树含 ") + key);
    }
    if (root.hasKey("/OCProperties")) Fault("含可选内容（本预检未检查其规则）");

    int number = 0;
    for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        ++number;
        Oh object = page.getObjectHandle();
        const std::string where = "第 " + std::to_string(number) + " 页";
        if (object.hasKey("/AA")) Fault(where + "含附加动作 /AA");
        if (object.hasKey("/PresSteps")) Fault(where + "含 /PresSteps");
        Oh annots = object.getKey("/Annots");
        if (annots.isArray()) {
            for (Oh annot : annots.getArrayAsVector()) {
                const std::string subtype = Name(annot, "/Subtype");
                if (subtype == "/Sound" || subtype == "/Movie" || subtype == "/Screen" || subtype == "/3D" ||
                    subtype == "/TrapNet" || subtype == "/FileAttachment")
                    Fault(where + "含不允许的注释 " + subtype);
                Oh flags = annot.getKey("/F");
                const long long f = flags.isInteger() ? flags.getIntValue() : 0;
                if (subtype != "/Popup" && (!(f & 4) || (f & (1 | 2 | 32))))
                    Fault(where + "的注释未设打印标志或被隐藏");
                if (annot.hasKey("/A") || annot.hasKey("/AA")) Fault(where + "的注释带动作");
                // An annotation that takes room on the page brings its appearance.
                Oh rect = annot.getKey("/Rect");
                bool sized = false;
                if (rect.isArray() && rect.getArrayNItems() == 4) {
                    auto at = [&](int i) { return rect.getArrayItem(i).getNumericValue(); };
                    sized = at(2) != at(0) && at(3) != at(1);
                }
                if (sized && subtype != "/Popup" && subtype != "/Link" && !annot.getKey("/AP").isDictionary())
                    Fault(where + "的注释没有外观 /AP");
            }
        }
        // Transparency needs the page's group to name its blending colour space.
        Oh resources = page.getAttribute("/Resources", false);
        Oh group = object.getKey("/Group");
        if (group.isDictionary() && Name(group, "/S") == "/Transparency" && !group.hasKey("/CS") && !RgbIntent)
            Fault(where + "的透明组没有混合色彩空间");
        Font = nullptr;
        Where = where;
        Resources = resources;
        Operands.clear();
        Depth = 0;
        page.parseContents(this);
        if (Depth != 0) Fault(where + "的 q/Q 不成对");
        CheckContent(resources, where);
    }
}

void TPreflight::CheckHeader(const std::string& bytes) {
    if (bytes.rfind("%PDF-1.", 0) != 0 || bytes.size() < 10 || bytes[7] < '0' || bytes[7] > '7')
        Fault("文件头不是 %PDF-1.0 .. %PDF-1.7");
    const size_t line = bytes.find('\n');
    int high = 0;
    if (line != std::string::npos && line + 1 < bytes.size() && bytes[line + 1] == '%')
        for (size_t i = line + 2; i < bytes.size() && i < line + 6; ++i) high += static_cast<unsigned char>(bytes[i]) > 127;
    if (high < 4) Fault("文件头后没有含四个高位字节的注释行");
    const size_t eof = bytes.rfind("%%EOF");
    if (eof == std::string::npos || bytes.size() - eof - 5 > 2) Fault("%%EOF 之后还有数据");
}

void TPreflight::CheckMetadata(QPDF& pdf) {
    Oh metadata = pdf.getRoot().getKey("/Metadata");
    if (!metadata.isStream()) {
        Fault("目录缺少 XMP 元数据流 /Metadata");
        return;
    }
    if (Name(metadata.getDict(), "/Type") != "/Metadata" || Name(metadata.getDict(), "/Subtype") != "/XML")
        Fault("元数据流不是 /Type /Metadata /Subtype /XML");
    const std::string xmp = StreamText(metadata);
    const size_t begin = xmp.find("<?xpacket begin=");
    const size_t end = xmp.find("?>", begin);
    if (begin == std::string::npos || end == std::string::npos) Fault("XMP 缺少 xpacket 头");
    else if (xmp.substr(begin, end - begin).find("bytes=") != std::string::npos ||
             xmp.substr(begin, end - begin).find("encoding=") != std::string::npos)
        Fault("xpacket 头含 bytes 或 encoding 属性");
    if (xmp.find("<?xpacket end=") == std::string::npos) Fault("XMP 缺少 xpacket 尾");
    if (XmpProperty(xmp, "pdfaid:part") != "2") Fault("XMP 的 pdfaid:part 不是 2");
    if (XmpProperty(xmp, "pdfaid:conformance") != "B") Fault("XMP 的 pdfaid:conformance 不是 B");
    // Only predefined schemas: each namespace used is one of these.
    static const std::set<std::string> known = {
        "adobe:ns:meta/", "http://www.w3.org/1999/02/22-rdf-syntax-ns#", "http://www.aiim.org/pdfa/ns/id/",
        "http://purl.org/dc/elements/1.1/", "http://ns.adobe.com/xap/1.0/", "http://ns.adobe.com/pdf/1.3/",
        "http://ns.adobe.com/xap/1.0/mm/", "http://www.w3.org/XML/1998/namespace"};
    for (size_t at = 0; (at = xmp.find("xmlns:", at)) != std::string::npos; ++at) {
        const size_t open = xmp.find('"', at), close = xmp.find('"', open + 1);
        if (open == std::string::npos || close == std::string::npos) break;
        const std::string ns = xmp.substr(open + 1, close - open - 1);
        if (!known.count(ns)) Fault("XMP 用了未声明扩展模式的命名空间 " + ns);
    }

    // The document information agrees with the XMP.
    Oh info = pdf.getTrailer().getKey("/Info");
    if (!info.isDictionary()) return;
    auto text = [&](const char* key) -> std::optional<std::string> {
        Oh value = info.getKey(key);
        if (!value.isString()) return std::nullopt;
        return value.getUTF8Value();
    };
    const std::pair<const char*, const char*> pairs[] = {{"/Title", "dc:title"},          {"/Author", "dc:creator"},
                                                         {"/Subject", "dc:description"},  {"/Creator", "xmp:CreatorTool"},
                                                         {"/Producer", "pdf:Producer"},   {"/Keywords", "pdf:Keywords"},
                                                         {"/DocumentID", "dc:identifier"}};
    for (const auto& [key, property] : pairs) {
        auto value = text(key);
        if (value && *value != XmpProperty(xmp, property))
            Fault(std::string("信息字典的 ") + key + " 与 XMP 的 " + property + " 不一致");
    }
    for (const auto& [key, property] :
         {std::pair<const char*, const char*>{"/CreationDate", "xmp:CreateDate"}, {"/ModDate", "xmp:ModifyDate"}}) {
        auto value = text(key);
        if (!value) continue;
        auto a = Instant(*value), b = Instant(XmpProperty(xmp, property));
        if (!a || !b || *a != *b) Fault(std::string("信息字典的 ") + key + " 与 XMP 的 " + property + " 不是同一时刻");
    }
}

void TPreflight::CheckOutputIntent(QPDF& pdf) {
    Oh intents = pdf.getRoot().getKey("/OutputIntents");
    std::set<QPDFObjGen> profiles;
    if (intents.isArray()) {
        for (Oh intent : intents.getArrayAsVector()) {
            if (Name(intent, "/S") != "/GTS_PDFA1") continue;
            AnyIntent = true;
            Oh profile = intent.getKey("/DestOutputProfile");
            if (!profile.isStream()) {
                Fault("输出意图缺少 /DestOutputProfile");
                continue;
            }
            profiles.insert(profile.getObjGen());
            const std::string icc = StreamText(profile);
            if (icc.size() < 132 || icc.compare(36, 4, "acsp") != 0) {
                Fault("输出意图的 ICC 配置文件头无效");
                continue;
            }
            const int major = static_cast<unsigned char>(icc[8]);
            if (major > 4) Fault("ICC 配置文件版本高于 4");
            const std::string deviceClass = icc.substr(12, 4);
            if (deviceClass != "mntr" && deviceClass != "prtr") Fault("ICC 配置文件不是显示器或打印机类");
            OutputIntentSpace = icc.substr(16, 4);
            RgbIntent = OutputIntentSpace == "RGB ";
            Oh n = profile.getDict().getKey("/N");
            const int channels = OutputIntentSpace == "RGB " ? 3 : OutputIntentSpace == "CMYK" ? 4 : 1;
            if (!n.isInteger() || n.getIntValue() != channels) Fault("ICC 流的 /N 与配置文件的色彩空间不符");
            if (!intent.getKey("/OutputConditionIdentifier").isString()) Fault("输出意图缺少 /OutputConditionIdentifier");
        }
    }
    if (!AnyIntent) Fault("缺少 PDF/A 输出意图 /GTS_PDFA1");
    if (profiles.size() > 1) Fault("多个输出意图的配置文件不同");
}

void TPreflight::CheckObjects(QPDF& pdf) {
    std::vector<Oh> objects = pdf.getAllObjects();
    if (objects.size() > 8388607) Fault("间接对象多于 8388607 个");
    for (Oh object : objects) {
        CheckValue(object, 0);
        if (!object.isStream()) continue;
        Oh dict = object.getDict();
        for (const char* key : {"/F", "/FFilter", "/FDecodeParms"})
            if (dict.hasKey(key)) Fault(std::string("流引用外部文件 ") + key);
        Oh filter = dict.getKey("/Filter");
        std::vector<Oh> filters = filter.isArray() ? filter.getArrayAsVector() : std::vector<Oh>{filter};
        for (Oh f : filters)
            if (f.isName() && (f.getName() == "/LZWDecode" || f.getName() == "/Crypt"))
                Fault("流用了不允许的过滤器 " + f.getName());
        const std::string subtype = Name(dict, "/Subtype");
        if (subtype == "/Image") {
            Oh interpolate = dict.getKey("/Interpolate");
            if (interpolate.isBool() && interpolate.getBoolValue()) Fault("图像设了 /Interpolate true");
            Oh bits = dict.getKey("/BitsPerComponent");
            if (bits.isInteger() && bits.getIntValue() > 8) Fault("图像每分量多于 8 位");
            if (dict.hasKey("/Alternates") || dict.hasKey("/OPI")) Fault("图像含 /Alternates 或 /OPI");
            if (dict.hasKey("/SMask") && !RgbIntent) Fault("图像用软蒙版而没有 RGB 输出意图");
            const std::string space = Name(dict, "/ColorSpace");
            if (space == "/DeviceCMYK" && OutputIntentSpace != "CMYK") Fault("图像用 DeviceCMYK 而输出意图不是 CMYK");
            if (space == "/DeviceRGB" && !RgbIntent) Fault("图像用 DeviceRGB 而输出意图不是 RGB");
            if (space == "/DeviceGray" && !AnyIntent) Fault("图像用 DeviceGray 而没有输出意图");
            for (Oh f : filters)
                if (f.isName() && f.getName() == "/JPXDecode") Fault("图像用 JPEG2000（本预检未检查其规则）");
        }
        if (subtype == "/PS" || Name(dict, "/Subtype2") == "/PS") Fault("含 PostScript XObject");
        if (subtype == "/Form" && dict.hasKey("/OPI")) Fault("表单 XObject 含 /OPI");
    }
    // Actions anywhere in the file.
    for (Oh object : objects) {
        if (!object.isDictionary()) continue;
        const std::string s = Name(object, "/S");
        static const std::set<std::string> forbidden = {"/Launch",  "/Sound",       "/Movie", "/ResetForm",
                                                        "/ImportData", "/JavaScript", "/Hide",  "/SetOCGState",
                                                        "/Rendition", "/Trans",      "/GoTo3DView"};
        if (forbidden.count(s) && (object.hasKey("/Type") ? Name(object, "/Type") == "/Action" : true))
            Fault("含不允许的动作 " + s);
        if (Name(object, "/Type") == "/ExtGState") {
            if (object.hasKey("/TR")) Fault("图形状态含 /TR");
            if (object.hasKey("/TR2") && Name(object, "/TR2") != "/Default") Fault("图形状态的 /TR2 不是 /Default");
            if (object.hasKey("/HTP") || object.hasKey("/HTO")) Fault("图形状态含 /HTP 或 /HTO");
            if (object.getKey("/RI").isName() &&
                !std::set<std::string>{"/RelativeColorimetric", "/AbsoluteColorimetric", "/Perceptual", "/Saturation"}.count(
                    object.getKey("/RI").getName()))
                Fault("图形状态的 /RI 不是标准渲染意图");
        }
        if (Name(object, "/Type") == "/FontDescriptor" && !object.hasKey("/FontFile") && !object.hasKey("/FontFile2") &&
            !object.hasKey("/FontFile3"))
            Fault("字体 " + Name(object, "/FontName") + " 未嵌入");
    }
}

// The limits of ISO 19005-2 on numbers, strings, names and nesting.
void TPreflight::CheckValue(Oh value, int depth) {
    if (depth > 64) return;
    if (value.isInteger()) {
        const long long v = value.getIntValue();
        if (v > 2147483647LL || v < -2147483648LL) Fault("整数超出 32 位范围");
    } else if (value.isReal()) {
        if (std::fabs(value.getNumericValue()) > 3.403e38) Fault("实数超出范围");
    } else if (value.isString()) {
        if (value.getStringValue().size() > 32767) Fault("字符串长于 32767 字节");
    } else if (value.isName()) {
        if (value.getName().size() > 128) Fault("名称长于 127 字节");
    } else if (value.isArray()) {
        for (Oh item : value.getArrayAsVector())
            if (!item.isIndirect()) CheckValue(item, depth + 1);
    } else if (value.isDictionary() || value.isStream()) {
        Oh dict = value.isStream() ? value.getDict() : value;
        for (auto& [key, item] : dict.getDictAsMap()) {
            if (key.size() > 128) Fault("名称长于 127 字节");
            if (!item.isIndirect()) CheckValue(item, depth + 1);
        }
    }
}

TFontCheck& TPreflight::FontOf(Oh font) {
    auto& slot = Fonts[font.getObjGen()];
    if (slot) return *slot;
    slot = std::make_unique<TFontCheck>();
    TFontCheck& check = *slot;
    Oh descriptor = font.getKey("/FontDescriptor");
    Oh cidFont;
    if (Name(font, "/Subtype") == "/Type0") {
        check.Composite = true;
        Oh descendants = font.getKey("/DescendantFonts");
        if (descendants.isArray() && descendants.getArrayNItems() == 1) cidFont = descendants.getArrayItem(0);
        descriptor = cidFont.isDictionary() ? cidFont.getKey("/FontDescriptor") : Oh::newNull();
        const std::string encoding = Name(font, "/Encoding");
        if (encoding != "/Identity-H" && encoding != "/Identity-V" && !font.getKey("/Encoding").isStream())
            Fault("复合字体的编码 CMap 不是 Identity 也未嵌入");
    } else if (Name(font, "/Subtype") == "/Type3") {
        check.Embedded = true;
        return check;
    }
    if (!descriptor.isDictionary()) {
        Fault("字体 " + Name(font, "/BaseFont") + " 没有字体描述符");
        return check;
    }
    Oh file = descriptor.getKey("/FontFile2");
    if (!file.isStream()) file = descriptor.getKey("/FontFile");
    if (!file.isStream()) file = descriptor.getKey("/FontFile3");
    check.Embedded = file.isStream();
    if (!check.Embedded) {
        Fault("字体 " + Name(font, "/BaseFont") + " 未嵌入");
        return check;
    }
    if (!check.Composite || Name(cidFont, "/Subtype") != "/CIDFontType2") return check;
    // A CID-keyed TrueType font: its glyphs through the CIDToGIDMap, its widths against the
    // program's advances.
    Oh map = cidFont.getKey("/CIDToGIDMap");
    if (map.isStream()) check.CidToGid = StreamText(map);
    else if (!(map.isName() && map.getName() == "/Identity")) Fault("CIDFontType2 缺少 CIDToGIDMap（流或 /Identity）");
    const std::string program = StreamText(file);
    hb_blob_t* blob = hb_blob_create_or_fail(program.data(), static_cast<unsigned>(program.size()), HB_MEMORY_MODE_DUPLICATE,
                                             nullptr, nullptr);
    check.Face = hb_face_create(blob, 0);
    hb_blob_destroy(blob);
    check.GlyphCount = hb_face_get_glyph_count(check.Face);
    check.Upem = hb_face_get_upem(check.Face);
    if (check.GlyphCount == 0) Fault("字体 " + Name(font, "/BaseFont") + " 的嵌入程序无法读取");
    check.Checked = check.GlyphCount > 0;
    Oh dw = cidFont.getKey("/DW");
    if (dw.isNumber()) check.DefaultWidth = dw.getNumericValue();
    Oh w = cidFont.getKey("/W");
    if (w.isArray()) {
        std::vector<Oh> items = w.getArrayAsVector();
        for (size_t i = 0; i + 1 < items.size();) {
            if (!items[i].isInteger()) break;
            const long long first = items[i].getIntValue();
            if (items[i + 1].isArray()) {
                long long cid = first;
                for (Oh width : items[i + 1].getArrayAsVector()) check.Widths[static_cast<unsigned>(cid++)] = width.getNumericValue();
                i += 2;
            } else if (i + 2 < items.size()) {
                for (long long cid = first; cid <= items[i + 1].getIntValue(); ++cid)
                    check.Widths[static_cast<unsigned>(cid)] = items[i + 2].getNumericValue();
                i += 3;
            } else {
                break;
            }
        }
    }
    return check;
}

void TPreflight::handleObject(Oh object) {
    if (!object.isOperator()) {
        CheckValue(object, 0);
        Operands.push_back(object);
        return;
    }
    const std::string op = object.getOperatorValue();
    if (!KnownOperators().count(op)) Fault(Where + "的内容流含未定义的操作符 " + op);
    if (op == "q" && ++Depth > 28) Fault(Where + "的 q 嵌套超过 28 层");
    if (op == "Q") --Depth;
    if (op == "k" || op == "K") Fault(Where + "用 DeviceCMYK 颜色而输出意图不是 CMYK");
    if ((op == "rg" || op == "RG") && !RgbIntent) Fault(Where + "用 DeviceRGB 颜色而输出意图不是 RGB");
    if ((op == "g" || op == "G") && !AnyIntent) Fault(Where + "用 DeviceGray 颜色而没有输出意图");
    if ((op == "cs" || op == "CS") && !Operands.empty() && Operands.back().isName()) {
        const std::string space = Operands.back().getName();
        if (space == "/DeviceCMYK" && OutputIntentSpace != "CMYK") Fault(Where + "用 DeviceCMYK 色彩空间");
        if (space == "/DeviceRGB" && !RgbIntent) Fault(Where + "用 DeviceRGB 色彩空间而输出意图不是 RGB");
    }
    if (op == "ri" && !Operands.empty() && Operands.back().isName() &&
        !std::set<std::string>{"/RelativeColorimetric", "/AbsoluteColorimetric", "/Perceptual", "/Saturation"}.count(
            Operands.back().getName()))
        Fault(Where + "的渲染意图不标准");
    if (op == "Tf" && Operands.size() >= 2 && Operands[Operands.size() - 2].isName()) {
        Oh fonts = Resources.isDictionary() ? Resources.getKey("/Font") : Oh::newNull();
        Oh font = fonts.isDictionary() ? fonts.getKey(Operands[Operands.size() - 2].getName()) : Oh::newNull();
        if (!font.isDictionary()) {
            Fault(Where + "的 Tf 引用的字体不在资源中");
            Font = nullptr;
        } else {
            Font = &FontOf(font);
        }
    }
    if (op == "Tj" || op == "TJ" || op == "'" || op == "\"") {
        std::vector<std::string> strings;
        if (!Operands.empty() && Operands.back().isString()) strings.push_back(Operands.back().getStringValue());
        if (!Operands.empty() && Operands.back().isArray())
            for (Oh item : Operands.back().getArrayAsVector())
                if (item.isString()) strings.push_back(item.getStringValue());
        if (!Font) Fault(Where + "显示文字而没有选定字体");
        else if (Font->Composite && Font->Checked) {
            hb_font_t* metrics = hb_font_create(Font->Face);
            hb_font_set_scale(metrics, static_cast<int>(Font->Upem), static_cast<int>(Font->Upem));
            for (const std::string& s : strings) {
                for (size_t i = 0; i + 1 < s.size(); i += 2) {
                    const unsigned cid = (static_cast<unsigned char>(s[i]) << 8) | static_cast<unsigned char>(s[i + 1]);
                    const unsigned glyph = Font->GlyphOf(cid);
                    if (cid == 0 || glyph == 0) {
                        Fault(Where + "的文字引用了 .notdef 字形");
                        continue;
                    }
                    if (glyph >= Font->GlyphCount) {
                        Fault(Where + "的文字引用了嵌入字体中没有的字形");
                        continue;
                    }
                    auto found = Font->Widths.find(cid);
                    const double declared = found == Font->Widths.end() ? Font->DefaultWidth : found->second;
                    const double advance = hb_font_get_glyph_h_advance(metrics, glyph) * 1000.0 / Font->Upem;
                    if (std::fabs(declared - advance) > 1)
                        Fault(Where + "的字形宽度与嵌入字体不一致 (CID " + std::to_string(cid) + ")");
                }
            }
            hb_font_destroy(metrics);
        }
    }
    if (op == "gs" && !Operands.empty() && Operands.back().isName()) {
        Oh states = Resources.isDictionary() ? Resources.getKey("/ExtGState") : Oh::newNull();
        Oh state = states.isDictionary() ? states.getKey(Operands.back().getName()) : Oh::newNull();
        const bool transparent = state.isDictionary() &&
                                 ((state.hasKey("/SMask") && Name(state, "/SMask") != "/None") ||
                                  (state.getKey("/CA").isNumber() && state.getKey("/CA").getNumericValue() != 1) ||
                                  (state.getKey("/ca").isNumber() && state.getKey("/ca").getNumericValue() != 1));
        if (transparent && !RgbIntent) Fault(Where + "用透明而没有 RGB 输出意图");
        const std::string blend = Name(state, "/BM");
        if (!blend.empty() && !std::set<std::string>{"/Normal", "/Compatible", "/Multiply", "/Screen", "/Overlay",
                                                     "/Darken", "/Lighten", "/ColorDodge", "/ColorBurn", "/HardLight",
                                                     "/SoftLight", "/Difference", "/Exclusion", "/Hue", "/Saturation",
                                                     "/Color", "/Luminosity"}.count(blend))
            Fault(Where + "用了未定义的混合模式 " + blend);
    }
    if (op == "Do" && !Operands.empty() && Operands.back().isName()) {
        Oh xobjects = Resources.isDictionary() ? Resources.getKey("/XObject") : Oh::newNull();
        Oh xobject = xobjects.isDictionary() ? xobjects.getKey(Operands.back().getName()) : Oh::newNull();
        if (!xobject.isStream()) Fault(Where + "的 Do 引用的 XObject 不在资源中");
        else if (Name(xobject.getDict(), "/Subtype") == "/Form" && FormsSeen.insert(xobject.getObjGen()).second) {
            // A form's own content, with its own resources (or the page's).
            Oh saved = Resources;
            TFontCheck* savedFont = Font;
            std::vector<Oh> savedOperands;
            savedOperands.swap(Operands);
            Oh own = xobject.getDict().getKey("/Resources");
            if (own.isDictionary()) Resources = own;
            Font = nullptr;
            xobject.parseAsContents(this);
            CheckContent(Resources, Where);
            Resources = saved;
            Font = savedFont;
            Operands.swap(savedOperands);
        }
    }
    Operands.clear();
}

// The resources' colour spaces and patterns (what the operators above do not see).
void TPreflight::CheckContent(Oh resources, const std::string& where) {
    if (!resources.isDictionary()) return;
    Oh spaces = resources.getKey("/ColorSpace");
    if (spaces.isDictionary())
        for (auto& [name, space] : spaces.getDictAsMap()) {
            Oh family = space.isArray() && space.getArrayNItems() > 0 ? space.getArrayItem(0) : space;
            if (family.isName() && family.getName() == "/DeviceCMYK" && OutputIntentSpace != "CMYK")
                Fault(where + "的资源含 DeviceCMYK 色彩空间");
        }
    if (resources.hasKey("/Shading") || resources.hasKey("/Pattern"))
        Fault(where + "含底纹或图案（本预检未检查其色彩空间）");
}

}  // namespace

std::string XmpProperty(const std::string& xmp, const std::string& property) {
    const std::string open = "<" + property, close = "</" + property + ">";
    size_t at = xmp.find(open + ">");
    if (at == std::string::npos) at = xmp.find(open + " ");
    if (at == std::string::npos) {
        // An attribute of rdf:Description: property="value".
        at = xmp.find(property + "=\"");
        if (at == std::string::npos) return std::string();
        const size_t begin = at + property.size() + 2, end = xmp.find('"', begin);
        return XmlDecode(xmp.substr(begin, end - begin));
    }
    const size_t begin = xmp.find('>', at) + 1, end = xmp.find(close, begin);
    if (end == std::string::npos) return std::string();
    std::string inner = xmp.substr(begin, end - begin);
    const size_t li = inner.find("<rdf:li");
    if (li != std::string::npos) {
        const size_t from = inner.find('>', li) + 1, to = inner.find("</rdf:li>", from);
        inner = to == std::string::npos ? std::string() : inner.substr(from, to - from);
    }
    return XmlDecode(inner);
}

std::vector<std::string> PreflightPdfA2b(const std::string& pdf) {
    std::vector<std::string> faults;
    TPreflight preflight(faults);
    try {
        preflight.Run(pdf);
    } catch (const std::exception& e) {
        preflight.Fault(std::string("无法读取文件: ") + e.what());
    }
    return faults;
}
