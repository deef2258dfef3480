#include "UJobCheck.h"

#include <map>

#include "../data/UBillPrintStorage.h"
#include "../data/UGbk.h"
#include "../data/UJobText.h"
#include "../platform/TText.h"
#include "../platform/TLog.h"

namespace {

enum class TKind { Code, Utf8, NotGbk, CutLine, Quoting, LongValue, ManyFields, Nul };

bool HasHighBytes(std::string_view line) {
    for (unsigned char c : line)
        if (c >= 0x80) return true;
    return false;
}

// UTF-8 of Chinese text: valid UTF-8 holding at least one character of three or more bytes.
// GBK text of a whole line is practically never that.
bool LooksLikeUtf8(std::string_view line) {
    if (!IsUtf8(line, TNulBytes::Refused)) return false;
    for (unsigned char c : line)
        if (c >= 0xE0) return true;
    return false;
}

// Every byte belongs to a GBK character (the four-byte forms of GB18030 accepted as well).
bool IsGbk(std::string_view line) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(line[i]); };
    for (size_t i = 0; i < line.size();) {
        const unsigned char b = byte(i);
        if (b <= 0x80) {  // ASCII, and 0x80 the euro sign
            ++i;
            continue;
        }
        if (b == 0xFF || i + 1 >= line.size()) return false;
        const unsigned char t = byte(i + 1);
        if (t >= 0x40 && t <= 0xFE && t != 0x7F) {
            i += 2;
        } else if (t >= 0x30 && t <= 0x39 && i + 3 < line.size() && byte(i + 2) >= 0x81 && byte(i + 2) <= 0xFE &&
                   byte(i + 3) >= 0x30 && byte(i + 3) <= 0x39) {
            i += 4;
        } else {
            return false;
        }
    }
    return true;
}

// Why a record line is not Q<value>Q D Q<value>Q ... with no quote or delimiter inside a value;
// empty when it is.
std::string QuotingProblem(std::string_view line, std::string_view d, std::string_view q) {
    using TProblem = TQuotingWalk::TProblem;
    const TQuotingWalk walk = WalkQuoting(line, d, q);
    if (walk.Problem == TProblem::None) return "";
    const std::string field = "第" + std::to_string(walk.Field) + "个字段";
    switch (walk.Problem) {
    case TProblem::None: return "";
    case TProblem::NoOpeningQuote: return "行首不是引号";
    case TProblem::Unclosed: return field + "缺少结尾的引号";
    case TProblem::DelimiterInside: return field + "的值中含有分隔符，会被拆成两个字段";
    case TProblem::NoDelimiterAfter: return field + "的引号后面不是分隔符（值中含有引号，或行尾有多余的字符）";
    case TProblem::NotOpened: return field + "不是以引号开始";
    }
    return "";
}

class TFindingList {
public:
    void Add(TKind kind, int lineIndex, const std::string& text) {
        int& count = Counts[kind];
        if (++count <= MaxLinesNamed) Warnings.push_back("第" + std::to_string(lineIndex + 1) + "行：" + text);
    }
    void AddGeneral(const std::string& text) { Warnings.push_back(text); }
    std::vector<std::string> Finish() {
        static const std::map<TKind, const char*> names = {
            {TKind::Code, "单据类型代码不在表中"}, {TKind::Utf8, "文字是 UTF-8 编码"},     {TKind::NotGbk, "有不属于 GBK 编码的字节"},
            {TKind::CutLine, "超过 4096 字节"},      {TKind::Quoting, "引号或分隔符不符合引号参数"},
            {TKind::LongValue, "有超过 300 字节的值"}, {TKind::ManyFields, "明细记录多于 40 个字段"},
            {TKind::Nul, "NUL 字节"},
        };
        for (const auto& [kind, count] : Counts)
            if (count > MaxLinesNamed)
                Warnings.push_back("另有 " + std::to_string(count - MaxLinesNamed) + " 行" + names.at(kind) +
                                   "（只列出前 " + std::to_string(MaxLinesNamed) + " 行）");
        return std::move(Warnings);
    }

private:
    std::vector<std::string> Warnings;
    std::map<TKind, int> Counts;
};

}  // namespace

TJobFindings CheckJobText(const TJobText& text, std::string_view delimiter, std::string_view quote,
                          bool codeInTable) {
    TJobFindings findings;
    TFindingList list;
    const std::vector<std::string>& lines = text.Lines;
    auto line = [&](size_t i) -> const std::string& {
        static const std::string empty;
        return i < lines.size() ? lines[i] : empty;
    };

    if (!codeInTable)
        list.Add(TKind::Code, 0,
                 "单据类型代码" + QuotedValue(GbkToUtf8(TrimText(line(0)))) + "不在单据类型表（0 到 8）中，不输出任何单据");

    size_t cut = 0;
    bool master = false;
    const bool checkQuoting = !quote.empty() && quote != delimiter;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        const int n = static_cast<int>(i);
        if (HasHighBytes(l)) {
            if (LooksLikeUtf8(l)) list.Add(TKind::Utf8, n, "文字是 UTF-8 编码，不是 GBK：中文会印成别的字");
            else if (!IsGbk(l)) list.Add(TKind::NotGbk, n, "有不属于 GBK 编码的字节，印出来是 �");
        }
        while (cut < text.CutLines.size() && text.CutLines[cut] < n) ++cut;
        if (cut < text.CutLines.size() && text.CutLines[cut] == n)
            list.Add(TKind::CutLine, n, "超过 4096 字节，其后的部分没有读入");
        if (i < 4) continue;
        const char type = RecordType(l);
        if (type < '1' || type > '6') {
            // "2,a,b": a record whose writer left out the quotes; its second byte makes it none.
            if (l[0] >= '1' && l[0] <= '6' && !delimiter.empty() && l.compare(1, delimiter.size(), delimiter) == 0)
                list.Add(TKind::Quoting, n, std::string("像是没有加引号的类型 ") + l[0] + " 记录，被忽略了");
            continue;
        }
        if (type == '1') master = true;
        if (checkQuoting) {
            const std::string problem = QuotingProblem(l, delimiter, quote);
            if (!problem.empty()) list.Add(TKind::Quoting, n, "记录没有按引号参数写：" + problem);
        }
        if (type == '1') continue;
        const std::vector<size_t> fields = FieldSizes(l, delimiter, quote);
        if (fields.size() > static_cast<size_t>(TTextTable::ColumnCount)) {
            findings.TooManyFields = true;
            list.Add(TKind::ManyFields, n,
                     "明细记录有 " + std::to_string(fields.size()) + " 个字段，多于 40 个，作业无法打印");
        }
        for (size_t f = 0; f < fields.size() && f < static_cast<size_t>(TTextTable::ColumnCount); ++f)
            if (fields[f] > TTextTable::FieldSize)
                list.Add(TKind::LongValue, n,
                         "第" + std::to_string(f + 1) + "个字段长 " + std::to_string(fields[f]) +
                             " 字节，只保留前 300 字节");
    }
    if (text.NulLine >= 0) list.Add(TKind::Nul, text.NulLine, "有 NUL 字节：作业的文字到此为止，其后的内容没有读入");
    if (!master) list.AddGeneral("没有主记录（第二个字节为 1 的记录行）：主记录的字段都是空的");
    findings.Warnings = list.Finish();
    return findings;
}
