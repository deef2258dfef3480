/*
 * Answers two kinds of request against an open ledger: a search, and a check of archived copies
 * against their recorded hashes. Both go through CheckDates first, so a bad range is refused
 * before the ledger is read. A search returns entries that FindTable or FindJson can turn into
 * output without going back to the ledger. The check gathers counts and problems in a
 * TVerifyReport, whose last line also becomes part of the event written to the ledger.
 */
#include "TRecordQueries.h"

#include "TDocumentId.h"
#include "data/UJsonText.h"

namespace {

// An empty bound is open and passes unchecked. The parsed dates are not used further; parsing only
// proves that each date exists.
void CheckDates(const std::string& from, const std::string& to) {
    TIssueDate first, last;
    if (!from.empty() && !ParseDashedDate(from, first))
        throw ELedgerError("起始日期“" + from + "”无效：应为存在的日期 YYYY-MM-DD", TErrorKind::CommandLine);
    if (!to.empty() && !ParseDashedDate(to, last))
        throw ELedgerError("截止日期“" + to + "”无效：应为存在的日期 YYYY-MM-DD", TErrorKind::CommandLine);
    // Comparing as text is enough: both strings have parsed as YYYY-MM-DD by now, and with the
    // year first "2027-01-31" sorts before "2027-02-01".
    if (!from.empty() && !to.empty() && from > to)
        throw ELedgerError("起始日期 " + from + " 晚于截止日期 " + to, TErrorKind::CommandLine);
}

// Columns a text takes on a terminal: two for a wide (East Asian) character, one for others.
size_t Width(const std::string& text) {
    size_t width = 0;
    // The step is taken at the end of the body, since a UTF-8 character is one to four bytes long.
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        unsigned code = c < 0x80 ? c : c < 0xE0 ? c & 0x1F : c < 0xF0 ? c & 0x0F : c & 0x07;
        // Each continuation byte adds six bits: E4 B8 AD starts as 4, becomes 0x138, then 0x4E2D,
        // which falls in a wide range and counts two. The bound on i + k keeps a sequence cut off
        // at the end from reading past the text.
        for (size_t k = 1; k < length && i + k < text.size(); ++k) code = code << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        const bool wide = (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF) ||
                          (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
                          (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60) ||
                          (code >= 0xFFE0 && code <= 0xFFE6) || (code >= 0x20000 && code <= 0x3FFFD);
        width += wide ? 2 : 1;
        i += length;
    }
    return width;
}

}  // namespace

std::vector<TLedgerEntry> FindDocuments(TLedger& ledger, const TFindRequest& request) {
    CheckDates(request.From, request.To);
    // A malformed ID is reported as a command-line error instead of looking like a search that
    // found nothing.
    if (!request.Id.empty() && !IsDocumentId(request.Id))
        throw ELedgerError("“" + request.Id + "”不是文档编号（YYYYMMDD-XXXXXXXXXX）", TErrorKind::CommandLine);
    TLedgerQuery query;
    query.FundAccount = request.FundAccount;
    query.Id = request.Id;
    query.From = request.From;
    query.To = request.To;
    query.BillCode = request.BillCode;
    query.RunId = request.RunId;
    query.Limit = request.Limit;
    return ledger.Find(query);
}

std::vector<std::string> FindTable(const std::vector<TLedgerEntry>& entries) {
    std::vector<std::vector<std::string>> rows = {
        {"文档编号", "时间（UTC）", "基金账户", "客户", "代码", "方式", "去向", "页数", "结果"}};
    for (const auto& e : entries) {
        std::string destination = e.Destination;
        // Destination and receipt share one column; the space goes in only when both are present.
        if (!e.Receipt.empty()) destination += destination.empty() ? e.Receipt : " " + e.Receipt;
        rows.push_back({e.Id, e.IssuedAt, e.FundAccount, e.CustomerName, e.BillCode, ChannelWord(e.Channel), destination,
                        std::to_string(e.Pages), OutcomeWord(e.Outcome)});
    }
    // The heading row is measured too, so front() exists even without entries and no column is
    // narrower than its title.
    std::vector<size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows)
        for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], Width(row[c]));
    std::vector<std::string> lines;
    for (const auto& row : rows) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            // Two spaces separate columns, and the last one gets no padding. In a column 4 wide,
            // "3" is followed by 4 - 1 + 2 = 5 spaces. The subtraction cannot wrap, because widths
            // holds the maximum of the same Width values.
            if (c + 1 < row.size()) line += std::string(widths[c] - Width(row[c]) + 2, ' ');
        }
        lines.push_back(line);
    }
    lines.push_back("共 " + std::to_string(entries.size()) + " 份文档");
    return lines;
}

std::string FindJson(const std::vector<TLedgerEntry>& entries) {
    std::string out = "[";
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        out += i == 0 ? "\n  {" : ",\n  {";
        bool first = true;
        // Writes one string member, preceded by a comma unless it is the object's first; the flag
        // starts afresh for each entry.
        auto text = [&](const char* key, const std::string& value) {
            out += first ? "" : ", ";
            first = false;
            AppendJsonString(out, key);
            out += ": ";
            AppendJsonString(out, value);
        };
        text("id", e.Id);
        text("issued_at", e.IssuedAt);
        text("machine", e.Machine);
        text("run_id", e.RunId);
        text("job_name", e.JobName);
        text("bill_code", e.BillCode);
        text("document_name", e.DocumentName);
        text("fund_account", e.FundAccount);
        text("customer_name", e.CustomerName);
        text("period", e.Period);
        text("channel", ChannelWord(e.Channel));
        text("destination", e.Destination);
        text("receipt", e.Receipt);
        // A number goes out unquoted, so it bypasses the helper. The fixed comma is right only
        // while at least one text member comes before it.
        out += ", \"pages\": " + std::to_string(e.Pages);
        text("archive_sha256", e.ArchiveSha256);
        text("archive_path", e.ArchivePath);
        text("program_version", e.ProgramVersion);
        text("outcome", OutcomeWord(e.Outcome));
        text("settled_at", e.SettledAt);
        out += "}";
    }
    // With no entries the result is "[]" on one line; otherwise the bracket closes on a line of
    // its own.
    out += entries.empty() ? "]\n" : "\n]\n";
    return out;
}

// The summary must stay the last line, because VerifyArchive takes it with back() for the event.
std::vector<std::string> TVerifyReport::Lines() const {
    std::vector<std::string> lines;
    for (const auto& p : Problems)
        lines.push_back(p.Id + " " + ArchiveStateText(p.State) + " " + p.Path + (p.Detail.empty() ? "" : "（" + p.Detail + "）"));
    long long missing = 0, altered = 0, unreadable = 0;
    for (const auto& p : Problems) {
        if (p.State == TArchiveState::Missing) ++missing;
        else if (p.State == TArchiveState::Altered) ++altered;
        else ++unreadable;
    }
    std::string summary = "检查了 " + std::to_string(Checked) + " 份归档文件：";
    summary += Problems.empty() ? "全部完好"
                                : "缺失 " + std::to_string(missing) + " 份，被改动 " + std::to_string(altered) +
                                      " 份，无法读取 " + std::to_string(unreadable) + " 份";
    if (WithoutCopy > 0) summary += "；另有 " + std::to_string(WithoutCopy) + " 份文档没有归档副本";
    lines.push_back(summary);
    return lines;
}

TVerifyReport VerifyArchive(TLedger& ledger, const TArchive& archive, const std::string& from, const std::string& to,
                            const std::string& user) {
    CheckDates(from, to);
    TLedgerQuery query;
    query.From = from;
    query.To = to;
    TVerifyReport report;
    for (const auto& e : ledger.Find(query)) {
        // Without a recorded hash there is nothing to compare, so the document is counted apart
        // and is not a problem.
        if (e.ArchiveSha256.empty()) {
            ++report.WithoutCopy;
            continue;
        }
        ++report.Checked;
        const TArchiveCheck check = archive.Verify(e.Id, e.ArchiveSha256);
        if (check.State != TArchiveState::Ok)
            report.Problems.push_back({e.Id, archive.PathFor(e.Id), check.State, check.Detail});
    }
    TLedgerEvent event;
    event.Kind = TEventKind::Verify;
    event.User = user;
    // Built after the loop, when the counts are final. An open start with an end of 2027-01-31
    // reads "开始 至 2027-01-31：" and then the summary.
    event.Text = (from.empty() ? std::string("开始") : from) + " 至 " + (to.empty() ? std::string("今") : to) + "：" +
                 report.Lines().back();
    report.EventNumber = ledger.RecordEvent(event);
    return report;
}
