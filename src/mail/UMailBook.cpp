#include "UMailBook.h"

#include <string.h>

#include <algorithm>
#include <cctype>

#include "../platform/TLog.h"
#include "../platform/TText.h"
#include "UMailError.h"
#include "UMailFiles.h"

namespace {

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The fields hold passwords: they, and the records that hold the short ones, are kept out of
// core dumps.
struct TRecord {
    TSecretVector<TSecretString> Fields;
    int Line = 0;
};

// Splits RFC 4180 text into records. A quote inside an unquoted field is taken as it stands (as
// spreadsheet programs read it); a quoted field must be closed and followed by a comma or the end
// of its line.
TSecretVector<TRecord> SplitCsv(std::string_view text, const std::string& name) {
    TSecretVector<TRecord> records;
    size_t i = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    const size_t n = text.size();
    int line = 1;
    while (i < n) {
        TRecord record;
        record.Line = line;
        for (;;) {  // one field
            TSecretString field;
            if (i < n && text[i] == '"') {
                int opened = line;
                ++i;
                for (;;) {
                    if (i >= n)
                        throw EMailError("通讯录 " + name + " 第" + std::to_string(opened) + "行：引号中的字段没有结束");
                    char c = text[i++];
                    if (c == '"') {
                        if (i < n && text[i] == '"') { field += '"'; ++i; continue; }
                        break;
                    }
                    if (c == '\n') ++line;
                    field += c;
                }
                if (i < n && text[i] != ',' && text[i] != '\r' && text[i] != '\n')
                    throw EMailError("通讯录 " + name + " 第" + std::to_string(line) + "行：引号中的字段之后还有字符");
            } else {
                while (i < n && text[i] != ',' && text[i] != '\r' && text[i] != '\n') field += text[i++];
            }
            record.Fields.push_back(std::move(field));
            // A short field's characters were inside the local string, on the stack.
            ::explicit_bzero(field.data(), field.capacity());
            if (i < n && text[i] == ',') { ++i; continue; }
            break;
        }
        // The end of the record: CR LF, LF, a lone CR, or the end of the text.
        if (i < n && text[i] == '\r') ++i;
        if (i < n && text[i] == '\n') ++i;
        ++line;
        bool blank = record.Fields.size() == 1 && Trim(record.Fields[0], TBlanks::SpaceAndTab).empty();
        if (!blank) records.push_back(std::move(record));
    }
    return records;
}

}  // namespace

TMailBook::~TMailBook() {
    for (TMailBookEntry& row : Rows) Scrub(row.Password);
}

TMailBook TMailBook::Load(const std::string& path) {
    TSecretString text = ReadPrivateFile(path, "通讯录", MaxBytes);
    try {
        TMailBook book = Parse(text, path);
        Scrub(text);
        return book;
    } catch (...) {
        Scrub(text);
        throw;
    }
}

TMailBook TMailBook::Parse(std::string_view text, const std::string& name) {
    if (!IsUtf8(text)) throw EMailError("通讯录 " + name + " 不是 UTF-8 文本（请以 UTF-8 导出，而不是 GBK）");
    TSecretVector<TRecord> records = SplitCsv(text, name);
    if (records.empty()) throw EMailError("通讯录 " + name + " 是空的：第一行应为表头 fund_account,email,password");

    const TSecretVector<TSecretString>& header = records.front().Fields;
    int account = -1, email = -1, password = -1, channel = -1;
    for (size_t c = 0; c < header.size(); ++c) {
        std::string column = Lower(std::string(Trim(header[c], TBlanks::SpaceAndTab)));
        int* slot = column == "fund_account" ? &account : column == "email" ? &email : column == "password" ? &password
                    : column == "channel"                                                               ? &channel
                                                                                                        : nullptr;
        if (!slot) continue;
        if (*slot >= 0) throw EMailError("通讯录 " + name + " 的表头有两个 " + column + " 列");
        *slot = static_cast<int>(c);
    }
    std::string missing;
    if (account < 0) missing += " fund_account";
    if (email < 0) missing += " email";
    if (password < 0) missing += " password";
    if (!missing.empty())
        throw EMailError("通讯录 " + name + " 的表头（第1行）缺少列:" + missing + "（表头应含 fund_account,email,password）");

    TMailBook book;
    book.Rows.reserve(records.size() - 1);
    for (size_t r = 1; r < records.size(); ++r) {
        TRecord& record = records[r];
        // Filled in place: a row copied from elsewhere would leave its password behind.
        TMailBookEntry& row = book.Rows.emplace_back();
        row.Line = record.Line;
        if (record.Fields.size() != header.size()) {
            row.Problem = "通讯录第" + std::to_string(record.Line) + "行有 " + std::to_string(record.Fields.size()) +
                          " 个字段，表头有 " + std::to_string(header.size()) + " 个";
        }
        auto field = [&](int c) -> std::string_view {
            return static_cast<size_t>(c) < record.Fields.size() ? std::string_view(record.Fields[static_cast<size_t>(c)])
                                                                 : std::string_view();
        };
        row.FundAccount = Trim(field(account), TBlanks::SpaceAndTab);
        row.Email = Trim(field(email), TBlanks::SpaceAndTab);
        row.Password = field(password);
        std::string how = channel < 0 ? std::string("email") : Lower(std::string(Trim(field(channel), TBlanks::SpaceAndTab)));
        for (TSecretString& f : record.Fields) Scrub(f);
        // A row whose fields are shifted has no channel to trust: it stays flagged as it is.
        if (row.Problem.empty() && how != "email" && how != "paper")
            throw EMailError("通讯录 " + name + " 第" + std::to_string(row.Line) +
                             "行：channel 列的值应为 email 或 paper");
        row.Paper = how == "paper";
        if (row.Problem.empty()) {
            if (row.FundAccount.empty())
                row.Problem = "通讯录第" + std::to_string(row.Line) + "行没有基金账号";
            else if (row.Paper)
                ;  // printed: no address or password is needed
            else if (std::string why = MailAddressProblem(row.Email); !why.empty())
                row.Problem = "通讯录第" + std::to_string(row.Line) + "行：" + why;
            else if (row.Password.empty())
                row.Problem = "通讯录第" + std::to_string(row.Line) + "行没有密码（附件须用客户的密码加密）";
        }
    }
    // A fund account listed twice is ambiguous: none of its rows is used.
    std::unordered_map<std::string, std::vector<size_t>> seen;
    for (size_t r = 0; r < book.Rows.size(); ++r)
        if (!book.Rows[r].FundAccount.empty()) seen[book.Rows[r].FundAccount].push_back(r);
    for (auto& [fundAccount, rows] : seen) {
        book.ByAccount.emplace(fundAccount, rows.front());
        if (rows.size() < 2) continue;
        std::string lines;
        for (size_t r : rows) lines += (lines.empty() ? "" : "、") + std::string("第") + std::to_string(book.Rows[r].Line) + "行";
        for (size_t r : rows)
            book.Rows[r].Problem = "基金账号" + QuotedValue(fundAccount) + "在通讯录中出现多次（" + lines + "）";
    }
    return book;
}

const TMailBookEntry* TMailBook::Find(const std::string& fundAccount) const {
    auto it = ByAccount.find(std::string(Trim(fundAccount, TBlanks::SpaceAndTab)));
    return it == ByAccount.end() ? nullptr : &Rows[it->second];
}

size_t TMailBook::Flagged() const {
    return static_cast<size_t>(std::count_if(Rows.begin(), Rows.end(), [](const TMailBookEntry& r) { return !r.Usable(); }));
}
