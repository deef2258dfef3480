// A strict JSON reader for tests: what the program prints must parse, whole, as one value, in
// UTF-8, no member given twice.
#pragma once

#include <map>
#include <string>
#include <vector>

struct TJson {
    enum class TKind { Null, Bool, Number, String, Array, Object };
    TKind Kind = TKind::Null;
    bool Bool = false;
    double Number = 0;
    std::string String;
    std::vector<TJson> Array;
    std::map<std::string, TJson> Object;

    bool IsNull() const { return Kind == TKind::Null; }
    bool Has(const std::string& key) const { return Object.count(key) != 0; }
    // A member of an object; throws std::runtime_error when it is missing.
    const TJson& operator[](const std::string& key) const;
    int Int() const { return static_cast<int>(Number); }

    // Parses exactly one value (surrounding white space allowed); throws std::runtime_error
    // naming the byte of the first fault.
    static TJson Parse(const std::string& text);
};
