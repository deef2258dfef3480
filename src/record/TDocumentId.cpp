#include "TDocumentId.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/ERunError.h"

// How unlikely two IDs are to meet. Only IDs of one issue date can be equal, and each draws 50
// bits: 2^50 ≈ 1.13e15 random parts, so one given pair of documents of a day shares its ID with a
// chance of 1 in 1.13e15. Among n documents of one day the chance that any two share one is about
// n² / 2^51: 4.4e-8 for 10,000 a day, 4.4e-6 for 100,000, 4.4e-4 for a million (1 in 2,250 that
// day). Over 20 years (7,305 days) of 10,000 documents a day that is about 1 in 3,100; of a
// million a day, about three shared IDs are to be expected. Not negligible, then: the ledger's
// primary key catches a shared ID when the entry is made (TLedger::Begin throws ELedgerIdTaken),
// before the document goes out, and the caller draws a new ID. A collision costs a retry, never a
// document filed under another's ID.

namespace {

constexpr char Alphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr int RandomChars = 10;

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysIn(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeap(year) ? 29 : days[month - 1];
}

bool Digits(std::string_view text) {
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

int Number(std::string_view digits) {
    int n = 0;
    for (char c : digits) n = n * 10 + (c - '0');
    return n;
}

}  // namespace

TIssueDate LocalToday() {
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

bool IsValidDate(const TIssueDate& date) {
    return date.Year >= 1900 && date.Year <= 9999 && date.Month >= 1 && date.Month <= 12 && date.Day >= 1 &&
           date.Day <= DaysIn(date.Year, date.Month);
}

bool ParseDashedDate(std::string_view text, TIssueDate& date) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    const std::string_view y = text.substr(0, 4), m = text.substr(5, 2), d = text.substr(8, 2);
    if (!Digits(y) || !Digits(m) || !Digits(d)) return false;
    const TIssueDate parsed{Number(y), Number(m), Number(d)};
    if (!IsValidDate(parsed)) return false;
    date = parsed;
    return true;
}

std::string DashedDate(const TIssueDate& date) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.Year, date.Month, date.Day);
    return text;
}

std::string NewDocumentId(const TIssueDate& date) {
    if (!IsValidDate(date)) throw ERunError("无法生成文档编号：日期无效");
    unsigned char random[8] = {};
    size_t got = 0;
    while (got < sizeof random) {
        const ssize_t n = ::getrandom(random + got, sizeof random - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw ERunError(std::string("无法生成文档编号：系统不提供随机数: ") + std::strerror(errno));
        }
        got += static_cast<size_t>(n);
    }
    uint64_t bits = 0;
    for (unsigned char b : random) bits = bits << 8 | b;
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d-", date.Year, date.Month, date.Day);
    std::string id = text;
    // Ten groups of five bits: the first 50 of the 64 drawn.
    for (int i = 0; i < RandomChars; ++i) id += Alphabet[(bits >> (59 - 5 * i)) & 31];
    return id;
}

bool IsDocumentId(std::string_view text) {
    if (text.size() != 8 + 1 + RandomChars || text[8] != '-') return false;
    if (!Digits(text.substr(0, 8))) return false;
    const TIssueDate date{Number(text.substr(0, 4)), Number(text.substr(4, 2)), Number(text.substr(6, 2))};
    if (!IsValidDate(date)) return false;
    for (char c : text.substr(9))
        if (c == '\0' || !std::strchr(Alphabet, c)) return false;
    return true;
}

TIssueDate IssueDateOf(std::string_view id) {
    return {Number(id.substr(0, 4)), Number(id.substr(4, 2)), Number(id.substr(6, 2))};
}
