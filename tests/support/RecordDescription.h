#pragma once
// Splits a record's description into its "<ClassName: 0x...>" prefix and the rest.
#include <cctype>
#include <optional>
#include <string>

namespace tr {

// The text after the prefix, or nothing when `description` does not start with a well-formed
// prefix for `className`.
inline std::optional<std::string> afterDescriptionPrefix(const std::string& description,
                                                         const std::string& className) {
    const std::string start = "<" + className + ": 0x";
    if (description.compare(0, start.size(), start) != 0) {
        return std::nullopt;
    }
    std::size_t i = start.size();
    const std::size_t firstDigit = i;
    while (i < description.size() && std::isxdigit(static_cast<unsigned char>(description[i]))) {
        ++i;
    }
    if (i == firstDigit || i >= description.size() || description[i] != '>') {
        return std::nullopt;
    }
    return description.substr(i + 1);
}

} // namespace tr
