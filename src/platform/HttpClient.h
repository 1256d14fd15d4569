#pragma once
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/HttpErrors.h"
#include "platform/Types.h"

namespace tr {

struct HttpRequest {
    std::string method;  // "GET", "POST" or "PUT"
    std::string url;     // absolute URL text
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;    // bytes
};

struct HttpResponse {
    int status = 0;
    std::string body;  // bytes
};

// An HTTP failure (a TRError of platform/HttpErrors.h): a transport error (httpStatus 0) or a
// completed exchange outside 200-299 (httpStatus and body set).
using HttpError = TRError;

// Runs HTTP exchanges concurrently off the main thread. Requests may be enqueued from any
// thread; exactly one of the two callbacks runs, once, on the main queue. Success means the
// exchange completed with a status from 200 to 299. Connections are kept alive and reused.
class HttpClient {
public:
    virtual ~HttpClient() = default;
    virtual void enqueue(HttpRequest request, std::function<void(HttpResponse)> success,
                         std::function<void(HttpError)> failure) = 0;
};

} // namespace tr
