// The table of bill type codes: code, report class, document.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TBillReport;

struct TBillTypeEntry {
    const char* Code;
    const char* ClassName;
    const char* Document;
    const char* Title;  // the document's name as its customer knows it, for its e-mail
    std::unique_ptr<TBillReport> (*Create)();
};

// The entry for a trimmed job line 0, or nullptr when the code is not in the table.
const TBillTypeEntry* FindBillType(std::string_view code);
// The table's codes in its order.
std::vector<std::string> BillTypeCodes();
