#include "platform/UserDefaults.h"

#include <cmath>
#include <limits>

namespace tr {

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
    auto value = objectForKey(key);
    if (value) {
        if (auto* s = std::get_if<std::string>(&*value)) {
            return *s;
        }
    }
    return std::nullopt;
}

std::optional<bool> UserDefaults::boolForKey(const std::string& key) const {
    auto value = objectForKey(key);
    if (!value) {
        return std::nullopt;
    }
    if (auto* b = std::get_if<bool>(&*value)) {
        return *b;
    }
    if (auto* i = std::get_if<std::int64_t>(&*value)) {
        return *i != 0;
    }
    return std::nullopt;
}

std::optional<std::int64_t> UserDefaults::integerForKey(const std::string& key) const {
    auto value = objectForKey(key);
    if (!value) {
        return std::nullopt;
    }
    if (auto* i = std::get_if<std::int64_t>(&*value)) {
        return *i;
    }
    if (auto* b = std::get_if<bool>(&*value)) {
        return *b ? 1 : 0;
    }
    auto fromReal = [](double d) -> std::optional<std::int64_t> {
        if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(d);
    };
    if (auto* f = std::get_if<float>(&*value)) {
        return fromReal(*f);
    }
    if (auto* d = std::get_if<double>(&*value)) {
        return fromReal(*d);
    }
    return std::nullopt;
}

std::optional<float> UserDefaults::floatForKey(const std::string& key) const {
    auto value = objectForKey(key);
    if (!value) {
        return std::nullopt;
    }
    if (auto* f = std::get_if<float>(&*value)) {
        return *f;
    }
    if (auto* d = std::get_if<double>(&*value)) {
        return static_cast<float>(*d);
    }
    if (auto* i = std::get_if<std::int64_t>(&*value)) {
        return static_cast<float>(*i);
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> UserDefaults::arrayForKey(const std::string& key) const {
    auto value = objectForKey(key);
    if (value) {
        if (auto* a = std::get_if<std::vector<std::string>>(&*value)) {
            return *a;
        }
    }
    return std::nullopt;
}

std::optional<std::map<std::string, std::string>> UserDefaults::dictionaryForKey(const std::string& key) const {
    auto value = objectForKey(key);
    if (value) {
        if (auto* d = std::get_if<std::map<std::string, std::string>>(&*value)) {
            return *d;
        }
    }
    return std::nullopt;
}

} // namespace tr
