// Small pieces the engine's tests share: a table of rows, and page-model queries.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/TPageModel.h"
#include "engine/TLayoutModel.h"

namespace enginetest {

// Rows of named text columns.
class TRows : public TReportDataSource {
public:
    std::vector<std::map<std::string, std::string>> Data;
    int RecordCount() const override { return static_cast<int>(Data.size()); }
    std::string FieldText(int row, const std::string& field) const override {
        const auto& r = Data.at(static_cast<size_t>(row));
        auto it = r.find(field);
        return it == r.end() ? std::string() : it->second;
    }
    // n rows whose column "n" holds "row 0", "row 1", ...
    static TRows Numbered(int n) {
        TRows rows;
        for (int i = 0; i < n; ++i) rows.Data.push_back({{"n", "row " + std::to_string(i)}});
        return rows;
    }
};

// The bands of a page in print order (one Fill item per printed band).
inline std::vector<std::string> BandsOf(const TPage& page) {
    std::vector<std::string> bands;
    for (const auto& item : page.Items)
        if (item.Is<TBandFill>()) bands.push_back(item.Band);
    return bands;
}

inline const TPageItem* FillOf(const TPage& page, const std::string& band, int nth = 0) {
    for (const auto& item : page.Items)
        if (item.Is<TBandFill>() && item.Band == band && nth-- == 0) return &item;
    return nullptr;
}

}  // namespace enginetest
