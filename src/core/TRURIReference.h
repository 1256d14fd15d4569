#pragma once
// A URI reference split into its five components (RFC 3986 appendix B), and the one rule for which
// texts are usable server URLs: the request builder judges the server address by it, the HTTP
// client every URL it is handed.
#include <optional>
#include <string>
#include <string_view>

namespace tr {

struct TRURIReference {
    std::optional<std::string> scheme;
    std::optional<std::string> authority;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    // Splits any text; the components are not checked.
    static TRURIReference split(std::string_view text);
    // The components joined again, each with its delimiter.
    std::string text() const;

    // Nothing when `url` is an absolute http or https URL (the scheme in any case) with a host:
    // only characters that may stand in a URL, "%" always followed by two hex digits, a port of at
    // most 65535, an IPv6 host of hex digits, ":" and "." only. Otherwise why not, in a few words.
    static std::optional<std::string> httpURLProblem(std::string_view url);

    // RFC 3986 character classes.
    static bool isUnreserved(unsigned char c);
    static bool isSubDelimiter(unsigned char c);
};

} // namespace tr
