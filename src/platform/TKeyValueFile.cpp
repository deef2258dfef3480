#include "TKeyValueFile.h"

#include <algorithm>
#include <string>
#include <vector>

void ReadKeyValueLines(std::string_view text, const TKeyValueRules& rules,
                       const std::function<void(const TKeyValueLine&)>& each) {
    if (rules.ByteOrderMark && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::vector<std::string> given;
    int number = 0;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view raw = text.substr(start, end - start);
        start = end + 1;
        ++number;
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        TKeyValueLine line;
        line.Number = number;
        line.Text = Trim(raw, rules.Blanks);
        if (line.Text.empty() || line.Text[0] == '#') continue;
        if (const size_t eq = raw.find('='); eq != std::string_view::npos) {
            line.HasEquals = true;
            line.Key = Trim(raw.substr(0, eq), rules.Blanks);
            line.Value = raw.substr(eq + 1);
            line.Repeated = std::find(given.begin(), given.end(), line.Key) != given.end();
        }
        each(line);
        if (line.HasEquals && !line.Repeated) given.emplace_back(line.Key);
    }
}
