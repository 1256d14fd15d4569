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

// Headers the server sets on a request in shared mode, after its token was checked: the caller's
// account and device. Whatever a peer sends under these names is dropped first.
inline constexpr const char* kCallerAccountHeader = "X-Dunmere-Caller-Account";
inline constexpr const char* kCallerDeviceHeader = "X-Dunmere-Caller-Device";

// Whether a write comes from a page of another site: an Origin other than this server's own
// (https:// and the Host header), or a Sec-Fetch-Site other than same-origin or none.
bool isCrossSiteWrite(const httplib::Request& request);

// True for a request to serve; otherwise writes the refusal (403 or 415) and returns false. On the
// loopback the peer's account was checked when its connection was accepted; in shared mode the
// Host is whatever name the proxy in front serves, and the caller is checked per request.
bool admit(const httplib::Request& request, httplib::Response& response, bool shared = false);

} // namespace dunmere::http
