#include "http/Admission.h"

#include <string>

#include <httplib.h>

#include "http/Reply.h"
#include "http/Request.h"

namespace dunmere::http {

namespace {

// The host part of a Host header, without the port.
std::string hostName(std::string_view header) {
    header = trim(header);
    if (!header.empty() && header.front() == '[') {
        auto close = header.find(']');
        return lower(header.substr(0, close == std::string_view::npos ? header.size() : close + 1));
    }
    return lower(header.substr(0, header.find(':')));
}

} // namespace

bool isLoopbackHost(std::string_view header) {
    const std::string host = hostName(header);
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

bool isJsonContentType(std::string_view value) {
    return lower(trim(value.substr(0, value.find(';')))) == kJson;
}

bool isCrossSiteWrite(const httplib::Request& request) {
    if (request.method != "POST" && request.method != "PUT" && request.method != "DELETE") {
        return false;
    }
    if (request.has_header("Origin") &&
        lower(trim(request.get_header_value("Origin"))) != "https://" + lower(trim(request.get_header_value("Host")))) {
        return true;
    }
    const std::string site = lower(trim(request.get_header_value("Sec-Fetch-Site")));
    return !site.empty() && site != "same-origin" && site != "none";
}

bool admit(const httplib::Request& request, httplib::Response& response, bool shared) {
    if (shared) {
        if (isCrossSiteWrite(request)) {
            reply(response, 403, {{"error", "writes from a page of another site are refused"}});
            return false;
        }
    } else if (!isLoopbackHost(request.get_header_value("Host"))) {
        // Only pages and programs that address the loopback by name may talk to us: a foreign Host is
        // a web page that rebound its own domain name to 127.0.0.1.
        reply(response, 403, {{"error", "requests must address 127.0.0.1 or localhost"}});
        return false;
    }
    // Writes need the JSON media type, which a cross-site form cannot send without a preflight.
    if (request.method == "POST" || request.method == "PUT" || request.method == "DELETE") {
        if (!isJsonContentType(request.get_header_value("Content-Type"))) {
            reply(response, 415, {{"error", "Content-Type must be application/json"}});
            return false;
        }
    }
    return true;
}

} // namespace dunmere::http
