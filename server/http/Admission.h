#pragma once
// Which requests are served at all, checked before any route runs.
#include <string_view>

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

namespace dunmere::http {

// Whether the Host header names the loopback (127.0.0.1, localhost or [::1], any port).
bool isLoopbackHost(std::string_view header);
// Whether a Content-Type is JSON's, parameters aside.
bool isJsonContentType(std::string_view value);

// True for a request to serve; otherwise writes the refusal (403 or 415) and returns false. (The
// peer's account was checked when its connection was accepted.)
bool admit(const httplib::Request& request, httplib::Response& response);

} // namespace dunmere::http
