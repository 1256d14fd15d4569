#include "http/Request.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

#include <httplib.h>

#include "DunmereJsonMembers.h"
#include "core/TRUtils.h"
#include "http/Errors.h"

namespace dunmere::http {

using nlohmann::json;

std::string lower(std::string_view text) {
    return tr::TRUtils::asciiLowercase(text);
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

json parseBody(const httplib::Request& request) {
    if (!DunmereJsonMembers::nestsWithin(request.body, kMaxJsonDepth)) {
        refuseTooDeep("request body");
    }
    json body = json::parse(request.body, nullptr, false);
    if (body.is_discarded()) {
        refuse(400, "request body is not valid JSON");
    }
    if (!body.is_object()) {
        refuse(400, "request body must be a JSON object");
    }
    return body;
}

std::optional<Millis> millisFromText(std::string_view text) {
    auto date = tr::TRUtils::dateFromString(text);
    if (!date) {
        return std::nullopt;
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(date->time_since_epoch()).count();
}

std::string textFromMillis(Millis ms) {
    return tr::TRUtils::dateAsString(tr::TimePoint(std::chrono::milliseconds(ms)));
}

std::optional<Millis> rangeBoundary(std::string_view text) {
    if (auto ms = millisFromText(text)) {
        return ms;
    }
    if ((text.size() == 20 || text.size() == 24) && text[4] == '-' && text[10] == 'T' && text.back() == 'Z' &&
        std::all_of(text.begin(), text.begin() + 4, [](unsigned char c) { return std::isdigit(c); })) {
        return text.substr(0, 4) < "1970" ? std::numeric_limits<Millis>::min() / 2
                                          : std::numeric_limits<Millis>::max() / 2;
    }
    return std::nullopt;
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::string decodedName(const std::string& text) {
    return tr::TRUtils::stringByRemovingPercentEncoding(text).value_or(text);
}

std::string encoded(const std::string& text) {
    return tr::TRUtils::stringByAddingPercentEscapes(text);
}

const std::string& requireString(const json& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end() || !it->is_string()) {
        refuse(400, std::string("member \"") + key + "\" must be a string");
    }
    return it->get_ref<const std::string&>();
}

std::string stringOr(const json& object, const char* key, std::string fallback) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

std::optional<std::int64_t> integerValue(const json& value) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    return std::nullopt;
}

namespace {

bool isSaneMillis(std::optional<std::int64_t> ms) {
    return ms && *ms >= kEarliestMillis && *ms <= kLatestMillis;
}

} // namespace

Millis requireMillis(const json& body, const char* key) {
    auto it = body.find(key);
    std::optional<std::int64_t> ms;
    if (it != body.end()) {
        ms = integerValue(*it);
    }
    if (!isSaneMillis(ms)) {
        refuse(400, std::string("member \"") + key + "\" must be milliseconds from 1970 to the year 9999");
    }
    return *ms;
}

Millis millisParam(const httplib::Request& request, const char* key) {
    if (!request.has_param(key)) {
        refuse(400, std::string("query parameter \"") + key + "\" is missing");
    }
    auto value = parseInteger(request.get_param_value(key));
    if (!isSaneMillis(value)) {
        refuse(400, std::string("query parameter \"") + key + "\" must be milliseconds from 1970 to the year 9999");
    }
    return *value;
}

std::int64_t idFromPath(const httplib::Request& request, const char* missing) {
    auto id = parseInteger(request.matches[1].str());
    if (!id) {
        refuse(404, missing);
    }
    return *id;
}

} // namespace dunmere::http
