#include "core/TRURIReference.h"

#include <algorithm>

#include "core/TRUtils.h"

namespace tr {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Every character may stand in a URL text: unreserved, reserved, or "%" with two hex digits.
bool hasOnlyURLCharacters(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '%') {
            if (i + 2 >= s.size() || TRUtils::hexDigitValue(s[i + 1]) < 0 ||
                TRUtils::hexDigitValue(s[i + 2]) < 0) {
                return false;
            }
            i += 2;
            continue;
        }
        if (!TRURIReference::isUnreserved(c) && !TRURIReference::isSubDelimiter(c) &&
            std::string_view(":/?#[]@").find(static_cast<char>(c)) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

// Why `authority` ("user@host:port") names no usable host and port; nothing when it does.
std::optional<std::string> hostAndPortProblem(std::string_view authority) {
    std::size_t at = authority.rfind('@');
    std::string_view hostPort = at == std::string_view::npos ? authority : authority.substr(at + 1);
    std::string_view host = hostPort;
    std::string_view port;
    if (hostPort.starts_with("[")) {
        std::size_t close = hostPort.find(']');
        if (close == std::string_view::npos || close == 1) {
            return "a bad IPv6 address";
        }
        host = hostPort.substr(0, close + 1);
        std::string_view address = host.substr(1, host.size() - 2);
        if (!std::all_of(address.begin(), address.end(),
                         [](char c) { return TRUtils::hexDigitValue(c) >= 0 || c == ':' || c == '.'; })) {
            return "a bad IPv6 address";
        }
        std::string_view rest = hostPort.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') {
                return "a bad IPv6 address";
            }
            port = rest.substr(1);
        }
    } else {
        if (hostPort.find_first_of("[]") != std::string_view::npos) {
            return "a bad host";
        }
        std::size_t colon = hostPort.rfind(':');
        if (colon != std::string_view::npos) {
            host = hostPort.substr(0, colon);
            port = hostPort.substr(colon + 1);
        }
    }
    if (host.empty()) {
        return "no host";
    }
    if (!std::all_of(port.begin(), port.end(), isDigit) || port.size() > 5 ||
        (!port.empty() && std::stoul(std::string(port)) > 65535)) {
        return "a bad port";
    }
    return std::nullopt;
}

} // namespace

bool TRURIReference::isUnreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(static_cast<char>(c)) || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

bool TRURIReference::isSubDelimiter(unsigned char c) {
    return std::string_view("!$&'()*+,;=").find(static_cast<char>(c)) != std::string_view::npos;
}

TRURIReference TRURIReference::split(std::string_view s) {
    TRURIReference parts;
    std::size_t schemeEnd = s.find_first_of(":/?#");
    if (schemeEnd != std::string_view::npos && schemeEnd > 0 && s[schemeEnd] == ':') {
        parts.scheme = std::string(s.substr(0, schemeEnd));
        s.remove_prefix(schemeEnd + 1);
    }
    if (s.starts_with("//")) {
        s.remove_prefix(2);
        std::size_t end = s.find_first_of("/?#");
        parts.authority = std::string(s.substr(0, end));
        s.remove_prefix(end == std::string_view::npos ? s.size() : end);
    }
    std::size_t pathEnd = s.find_first_of("?#");
    parts.path = std::string(s.substr(0, pathEnd));
    s.remove_prefix(pathEnd == std::string_view::npos ? s.size() : pathEnd);
    if (s.starts_with("?")) {
        std::size_t end = s.find('#');
        parts.query =
            std::string(s.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1));
        s.remove_prefix(end == std::string_view::npos ? s.size() : end);
    }
    if (s.starts_with("#")) {
        parts.fragment = std::string(s.substr(1));
    }
    return parts;
}

std::string TRURIReference::text() const {
    std::string out;
    if (scheme) {
        out += *scheme + ":";
    }
    if (authority) {
        out += "//" + *authority;
    }
    out += path;
    if (query) {
        out += "?" + *query;
    }
    if (fragment) {
        out += "#" + *fragment;
    }
    return out;
}

std::optional<std::string> TRURIReference::httpURLProblem(std::string_view url) {
    if (!hasOnlyURLCharacters(url)) {
        return "a character that may not stand in a URL";
    }
    TRURIReference parts = split(url);
    if (!parts.scheme) {
        return "no scheme";
    }
    const std::string scheme = TRUtils::asciiLowercase(*parts.scheme);
    if (scheme != "http" && scheme != "https") {
        return "only http and https are supported";
    }
    if (!parts.authority) {
        return "no host";
    }
    return hostAndPortProblem(*parts.authority);
}

} // namespace tr
