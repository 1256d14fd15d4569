#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tr {

struct PropertyListValue;
using PropertyListArray = std::vector<PropertyListValue>;
using PropertyListDictionary = std::map<std::string, PropertyListValue>;

// A value the program does not use (data, date, UID); only its kind is kept.
struct PropertyListOther {
    std::string kind;
    bool operator==(const PropertyListOther&) const = default;
};

// One node of a property list. Integers are kept as 64-bit signed numbers (an unsigned 32-bit
// number fits), reals as doubles.
struct PropertyListValue {
    std::variant<std::string, bool, std::int64_t, double, PropertyListArray, PropertyListDictionary,
                 PropertyListOther>
        value;

    PropertyListValue() = default;
    template <typename T>
    requires std::constructible_from<decltype(value), T&&> PropertyListValue(T&& v)
        : value(std::forward<T>(v)) {}
    PropertyListValue(const char* s) : value(std::string(s)) {}

    template <typename T> const T* get() const { return std::get_if<T>(&value); }
    bool operator==(const PropertyListValue&) const = default;
};

// Reads and writes property-list files.
class PropertyListFile {
public:
    virtual ~PropertyListFile() = default;
    // The property list in the file (XML or binary); nothing when the file cannot be read or is
    // no property list, with the reason in `error` when given.
    virtual std::optional<PropertyListValue> readPropertyList(const std::string& path,
                                                              std::string* error = nullptr) = 0;
    // Writes `value` as an XML property list, version 1.0. The file at `path` is replaced only once
    // the complete new content is on disk; false (and the old file untouched) on failure.
    virtual bool writePropertyList(const std::string& path, const PropertyListValue& value) = 0;
};

} // namespace tr
