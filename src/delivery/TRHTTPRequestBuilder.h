#pragma once
// Builds the HTTP requests of the server client: binds a base URL, resolves request paths against
// it (RFC 3986 reference resolution), appends GET parameters as a query string and adds the two
// default headers ("Accept-Language", "User-Agent") to every request. Plain C++: the transport is
// the platform's HttpClient, which only sees absolute URLs.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/TRVersion.h"
#include "platform/HttpClient.h"

namespace tr {

class TRHTTPRequestBuilder {
public:
    using Parameters = std::vector<std::pair<std::string, std::string>>;
    using Environment = std::function<const char*(const char*)>;

    struct DefaultHeaders {
        std::string acceptLanguage;
        std::string userAgent;
    };

    static constexpr const char* kApplicationName = "Tavrin X";
    static constexpr const char* kApplicationVersion = kTRVersion;

    // Binds `baseAddress`. The address must be an absolute http or https URL with a host; anything
    // else leaves the builder invalid, and every request built from it fails with
    // invalidAddressError(). A base with a non-empty path that does not end in "/" gets one
    // appended, so that relative paths resolve below it.
    explicit TRHTTPRequestBuilder(std::string_view baseAddress,
                                  DefaultHeaders headers = defaultHeadersFromEnvironment());

    bool isValid() const { return !m_baseURL.empty(); }
    // The absolute text of the base URL (with the appended "/"); empty when invalid.
    const std::string& baseURL() const { return m_baseURL; }
    // kHttpErrorBadURL, naming the address.
    const TRError& invalidAddressError() const { return m_invalidAddressError; }
    const DefaultHeaders& defaultHeaders() const { return m_headers; }

    // `path` is a relative reference ("mirror/RMProjects") or an absolute URL text. Nothing when
    // the builder is invalid.
    std::optional<std::string> urlForPath(std::string_view path) const;
    // A request with the default headers. For GET, `parameters` are appended as a query string
    // (see queryString); other methods ignore them. Nothing when the builder is invalid.
    std::optional<HttpRequest> requestWithMethod(const std::string& method, std::string_view path,
                                                 const Parameters& parameters = {}) const;

    // "key=value" pairs joined by "&", sorted by key case-insensitively, keys and values escaped
    // with escapeQueryMember.
    static std::string queryString(const Parameters& parameters);
    // Escapes every byte except letters, digits, "-", "_", ".", "~", "[" and "]" as "%XX".
    static std::string escapeQueryMember(std::string_view text);
    // Escapes what may not stand in one path segment ("/", "?", "#", "%", spaces, non-ASCII...).
    static std::string escapePathSegment(std::string_view text);

    // RFC 3986 section 5.2 reference resolution; `base` must be absolute.
    static std::string resolveReference(std::string_view base, std::string_view reference);

    // "Accept-Language" for the languages in order of preference: "de-DE;q=1, en;q=0.9, ..." with at
    // most six entries (the quality drops by 0.1 per entry and the list ends at 0.5).
    static std::string acceptLanguage(const std::vector<std::string>& languages);
    // The user's languages from LANGUAGE (a ":" list), then the first set of LC_ALL, LC_MESSAGES
    // and LANG; "de_DE.UTF-8" becomes "de-DE"; "C" and "POSIX" are skipped. "en" when none is left.
    static std::vector<std::string> preferredLanguages(const Environment& getenv);
    // "Tavrin X/<kTRVersion> (Linux <kernel release>)".
    static std::string userAgent(const std::string& osRelease);
    static DefaultHeaders defaultHeadersFromEnvironment();

private:
    std::string m_baseURL;
    TRError m_invalidAddressError;
    DefaultHeaders m_headers;
};

} // namespace tr
