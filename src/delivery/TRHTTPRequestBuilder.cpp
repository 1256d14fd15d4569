#include "delivery/TRHTTPRequestBuilder.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "core/TRURIReference.h"
#include "core/TRUtils.h"

namespace tr {

namespace {

bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string_view input) {
    std::string output;
    while (!input.empty()) {
        if (input.starts_with("../")) {
            input.remove_prefix(3);
        } else if (input.starts_with("./")) {
            input.remove_prefix(2);
        } else if (input.starts_with("/./")) {
            input.remove_prefix(2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.starts_with("/../") || input == "/..") {
            input = input.size() == 3 ? std::string_view("/") : input.substr(3);
            std::size_t last = output.rfind('/');
            output.erase(last == std::string::npos ? 0 : last);
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            std::size_t next = input.find('/', 1);
            std::size_t n = next == std::string_view::npos ? input.size() : next;
            output += input.substr(0, n);
            input.remove_prefix(n);
        }
    }
    return output;
}

std::string languageTag(std::string_view locale) {
    locale = locale.substr(0, locale.find_first_of(".@"));
    std::string tag(locale);
    std::replace(tag.begin(), tag.end(), '_', '-');
    if (tag.empty() || tag == "C" || tag == "POSIX") {
        return {};
    }
    // language[-subtag...]: letters for the language, letters and digits for the rest.
    std::size_t start = 0;
    bool first = true;
    while (start <= tag.size()) {
        std::size_t end = tag.find('-', start);
        std::string_view part =
            std::string_view(tag).substr(start, end == std::string::npos ? std::string::npos : end - start);
        bool ok = !part.empty() && part.size() <= 8 && std::all_of(part.begin(), part.end(), [&](char c) {
            return isAlpha(c) || (!first && isDigit(c));
        });
        if (!ok) {
            return {};
        }
        first = false;
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return tag;
}

} // namespace

TRHTTPRequestBuilder::TRHTTPRequestBuilder(std::string_view baseAddress, DefaultHeaders headers)
    : m_headers(std::move(headers)) {
    m_invalidAddressError = makeHttpError(
        kHttpErrorBadURL,
        "The server address \"" + std::string(baseAddress) +
            "\" is not a URL: an absolute http or https address such as http://127.0.0.1:8182 is needed");

    if (TRURIReference::httpURLProblem(baseAddress)) {
        return;
    }
    TRURIReference parts = TRURIReference::split(baseAddress);
    if (!parts.path.empty() && !parts.path.ends_with('/')) {
        parts.path += '/';
    }
    m_baseURL = parts.text();
}

std::string TRHTTPRequestBuilder::resolveReference(std::string_view base, std::string_view reference) {
    TRURIReference b = TRURIReference::split(base);
    TRURIReference r = TRURIReference::split(reference);
    TRURIReference t;
    if (r.scheme) {
        t.scheme = r.scheme;
        t.authority = r.authority;
        t.path = removeDotSegments(r.path);
        t.query = r.query;
    } else {
        if (r.authority) {
            t.authority = r.authority;
            t.path = removeDotSegments(r.path);
            t.query = r.query;
        } else {
            if (r.path.empty()) {
                t.path = b.path;
                t.query = r.query ? r.query : b.query;
            } else {
                if (r.path.starts_with('/')) {
                    t.path = removeDotSegments(r.path);
                } else {
                    std::string merged;
                    if (b.authority && b.path.empty()) {
                        merged = "/" + r.path;
                    } else {
                        std::size_t slash = b.path.rfind('/');
                        merged = (slash == std::string::npos ? std::string() : b.path.substr(0, slash + 1)) +
                                 r.path;
                    }
                    t.path = removeDotSegments(merged);
                }
                t.query = r.query;
            }
            t.authority = b.authority;
        }
        t.scheme = b.scheme;
    }
    t.fragment = r.fragment;
    return t.text();
}

std::optional<std::string> TRHTTPRequestBuilder::urlForPath(std::string_view path) const {
    if (!isValid()) {
        return std::nullopt;
    }
    return resolveReference(m_baseURL, path);
}

std::optional<HttpRequest> TRHTTPRequestBuilder::requestWithMethod(const std::string& method,
                                                                   std::string_view path,
                                                                   const Parameters& parameters) const {
    auto url = urlForPath(path);
    if (!url) {
        return std::nullopt;
    }
    HttpRequest request;
    request.method = method;
    request.url = std::move(*url);
    if (method == "GET" && !parameters.empty()) {
        request.url += request.url.find('?') == std::string::npos ? "?" : "&";
        request.url += queryString(parameters);
    }
    request.headers.emplace_back("Accept-Language", m_headers.acceptLanguage);
    request.headers.emplace_back("User-Agent", m_headers.userAgent);
    return request;
}

std::string TRHTTPRequestBuilder::escapeQueryMember(std::string_view text) {
    return TRUtils::percentEscape(
        text, [](unsigned char c) { return TRURIReference::isUnreserved(c) || c == '[' || c == ']'; });
}

std::string TRHTTPRequestBuilder::escapePathSegment(std::string_view text) {
    return TRUtils::percentEscape(text, [](unsigned char c) {
        return TRURIReference::isUnreserved(c) || TRURIReference::isSubDelimiter(c) || c == ':' || c == '@';
    });
}

std::string TRHTTPRequestBuilder::queryString(const Parameters& parameters) {
    Parameters sorted = parameters;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return std::lexicographical_compare(
            a.first.begin(), a.first.end(), b.first.begin(), b.first.end(),
            [](char x, char y) { return TRUtils::asciiLower(x) < TRUtils::asciiLower(y); });
    });
    std::string out;
    for (const auto& [key, value] : sorted) {
        if (!out.empty()) {
            out += '&';
        }
        out += escapeQueryMember(key) + "=" + escapeQueryMember(value);
    }
    return out;
}

std::string TRHTTPRequestBuilder::acceptLanguage(const std::vector<std::string>& languages) {
    std::string out;
    for (std::size_t i = 0; i < languages.size() && i < 6; ++i) {
        double quality = static_cast<double>(10 - i) / 10.0;
        char q[16];
        std::snprintf(q, sizeof q, "%0.1g", quality);
        if (!out.empty()) {
            out += ", ";
        }
        out += languages[i] + ";q=" + q;
    }
    return out;
}

std::vector<std::string> TRHTTPRequestBuilder::preferredLanguages(const Environment& getenv) {
    std::vector<std::string> languages;
    auto add = [&](std::string_view locale) {
        std::string tag = languageTag(locale);
        if (!tag.empty() && std::find(languages.begin(), languages.end(), tag) == languages.end()) {
            languages.push_back(tag);
        }
    };
    if (const char* list = getenv("LANGUAGE"); list && *list) {
        std::string_view rest(list);
        while (!rest.empty()) {
            std::size_t colon = rest.find(':');
            add(rest.substr(0, colon));
            rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon + 1);
        }
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* value = getenv(name); value && *value) {
            add(value);
            break;
        }
    }
    if (languages.empty()) {
        languages.push_back("en");
    }
    return languages;
}

std::string TRHTTPRequestBuilder::userAgent(const std::string& osRelease) {
    std::string release;
    for (char c : osRelease) {
        if (c > ' ' && c < 0x7f && c != '(' && c != ')') {
            release += c;
        }
    }
    return std::string(kApplicationName) + "/" + kApplicationVersion + " (Linux" +
           (release.empty() ? "" : " " + release) + ")";
}

TRHTTPRequestBuilder::DefaultHeaders TRHTTPRequestBuilder::defaultHeadersFromEnvironment() {
    struct utsname name {};
    std::string release = ::uname(&name) == 0 ? name.release : "";
    return {acceptLanguage(preferredLanguages([](const char* key) { return std::getenv(key); })),
            userAgent(release)};
}

} // namespace tr
