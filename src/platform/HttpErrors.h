#pragma once
// The errors an HttpClient hands to its failure callback, the same whatever the transport: domain
// kHttpErrorDomain and one of the codes below (those of the Foundation URL loading system).
// localizedDescription says what happened, in the transport's own words for a transport failure;
// the error of a completed exchange outside 200-299 also carries httpStatus and body.
#include <string>
#include <utility>

#include "platform/Types.h"

namespace tr {

inline constexpr const char* kHttpErrorDomain = "HttpClient";

inline constexpr long kHttpErrorUnknown = -1;                  // any other transport failure
inline constexpr long kHttpErrorCancelled = -999;              // the client shut down first
inline constexpr long kHttpErrorBadURL = -1000;                // not an absolute http or https URL
inline constexpr long kHttpErrorTimedOut = -1001;              // no complete answer within the time-out
inline constexpr long kHttpErrorCannotFindHost = -1003;        // the host name does not resolve
inline constexpr long kHttpErrorCannotConnectToHost = -1004;   // refused or unreachable
inline constexpr long kHttpErrorNetworkConnectionLost = -1005; // the connection broke mid-exchange
inline constexpr long kHttpErrorTooManyRedirects = -1007;
inline constexpr long kHttpErrorBadServerResponse = -1011; // a completed exchange outside 200-299
inline constexpr long kHttpErrorCannotParseResponse = -1017;
inline constexpr long kHttpErrorSecureConnectionFailed = -1200;
// Our own: the server on the loopback address belongs to another account of this machine (or its
// owner could not be found), so nothing was sent to it.
inline constexpr long kHttpErrorServerOfAnotherAccount = -2001;

inline TRError makeHttpError(long code, std::string text) {
    return TRError{kHttpErrorDomain, code, std::move(text)};
}

// What an HttpClient error means for the user, in words for the log ("the server does not take
// connections at this address"); "" for an error that is not the HTTP client's.
inline std::string httpErrorInWords(const TRError& error) {
    if (error.domain != kHttpErrorDomain) {
        return "";
    }
    switch (error.code) {
    case kHttpErrorCancelled:
        return "the request was cancelled because the program is ending";
    case kHttpErrorBadURL:
        return "the server address is not a valid http:// or https:// address";
    case kHttpErrorTimedOut:
        return "the server did not answer in time";
    case kHttpErrorCannotFindHost:
        return "the server's host name is not known";
    case kHttpErrorCannotConnectToHost:
        return "nothing takes connections at the server address (the server is not running yet, or "
               "listens elsewhere)";
    case kHttpErrorNetworkConnectionLost:
        return "the connection to the server broke off";
    case kHttpErrorSecureConnectionFailed:
        return "the secure connection to the server failed (its certificate, or no TLS there)";
    case kHttpErrorBadServerResponse:
        if (error.httpStatus == 404) {
            return "the server does not know this request (is the address that of a Dunmere server?)";
        }
        if (error.httpStatus == 401 || error.httpStatus == 403) {
            return "the server refused us (sign-in or device token)";
        }
        if (error.httpStatus >= 500) {
            return "the server failed while answering (HTTP " + std::to_string(error.httpStatus) + ")";
        }
        return "the server refused the request (HTTP " + std::to_string(error.httpStatus) + ")";
    case kHttpErrorCannotParseResponse:
        return "the server's answer could not be read";
    default:
        return "";
    }
}

// kHttpErrorBadServerResponse: "Expected status code in (200-299), got <status>", with the status
// and the answer's body.
inline TRError httpStatusError(int status, std::string body) {
    TRError error = makeHttpError(kHttpErrorBadServerResponse,
                                  "Expected status code in (200-299), got " + std::to_string(status));
    error.httpStatus = status;
    error.body = std::move(body);
    return error;
}

// kHttpErrorBadURL: "\"<url>\" is not a valid URL: <problem>".
inline TRError httpBadURLError(const std::string& url, const std::string& problem) {
    return makeHttpError(kHttpErrorBadURL, "\"" + url + "\" is not a valid URL: " + problem);
}

// kHttpErrorCancelled: "cancelled".
inline TRError httpCancelledError() {
    return makeHttpError(kHttpErrorCancelled, "cancelled");
}

} // namespace tr
