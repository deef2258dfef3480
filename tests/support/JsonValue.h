// A small JSON reader for tests that look at what the program prints: objects, arrays, strings,
// numbers, true, false and null. Enough to compare a document by its values, not its bytes.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace testsupport {

struct TJsonValue;
using TJsonArray = std::vector<TJsonValue>;
using TJsonObject = std::map<std::string, TJsonValue>;

struct TJsonValue {
    std::variant<std::nullptr_t, bool, double, std::string, TJsonArray, TJsonObject> Value;

    bool IsString() const { return std::holds_alternative<std::string>(Value); }
    const std::string& String() const { return std::get<std::string>(Value); }
    const TJsonArray& Array() const { return std::get<TJsonArray>(Value); }
    const TJsonObject& Object() const { return std::get<TJsonObject>(Value); }
    // A member of an object; throws std::out_of_range when there is none.
    const TJsonValue& operator[](const std::string& key) const { return Object().at(key); }
    const TJsonValue& operator[](size_t index) const { return Array().at(index); }
    bool operator==(const TJsonValue&) const = default;
};

// Parses one JSON document (surrounding white space allowed); throws std::runtime_error naming
// the offset of the first fault.
TJsonValue ParseJson(const std::string& text);

}  // namespace testsupport
