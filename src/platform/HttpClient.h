#pragma once
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/HttpErrors.h"
#include "platform/Types.h"

namespace tr {

struct HttpRequest {
    std::string method; // "GET", "POST" or "PUT"
    std::string url;    // absolute URL text
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body; // bytes
    // The answer headers to keep in HttpResponse::headers (the answer's others are not kept).
    std::vector<std::string> keptHeaders;
};

struct HttpResponse {
    int status = 0;
    std::string body; // bytes
    // The answer's ETag header as sent (quotes included); empty when it had none.
    std::string etag;
    // The headers the request named in keptHeaders that the answer has (name as the request wrote it).
    std::vector<std::pair<std::string, std::string>> headers;
};

// Whether an answer with `status` completed `request`: 200-299, and 304 Not Modified to a request
// that asked with If-None-Match (the server's "the same as the version you named").
bool isSuccessfulAnswer(const HttpRequest& request, int status);

// An HTTP failure (a TRError of platform/HttpErrors.h): a transport error (httpStatus 0) or a
// completed exchange outside 200-299 (httpStatus and body set).
using HttpError = TRError;

// How an ordered batch ended: the first `accepted` requests were accepted (2xx), in order; the
// request after them failed with `failure`, or was never sent (the batch was stopped, or all
// were accepted) when there is none.
struct HttpBatchOutcome {
    std::size_t accepted = 0;
    std::optional<HttpError> failure;
    // The answers to the accepted requests, in order.
    std::vector<HttpResponse> answers;
};

// Runs HTTP exchanges concurrently off the main thread. Requests may be enqueued from any
// thread; exactly one of the two callbacks runs, once, on the main queue. Success means the
// exchange completed with a status from 200 to 299, or with 304 to a conditional request
// (isSuccessfulAnswer). Connections are kept alive and reused.
class HttpClient {
public:
    virtual ~HttpClient() = default;
    virtual void enqueue(HttpRequest request, std::function<void(HttpResponse)> success,
                         std::function<void(HttpError)> failure) = 0;

    // An ordered lane: sends `requests` (at least one) one after another, in their order, each as soon as the
    // one before was accepted, and stops at the first failure (nothing after it is sent). Before
    // each request after the first, `stop` (may be null) is read: once it is true the batch ends
    // there, without a failure. `done` runs exactly once, when the batch has ended, on a thread of
    // the client's choosing, never inside this call: it must only hand the outcome on.
    //
    // This version chains enqueue(), so `done` runs on the main queue; a client with a worker of
    // its own sends the next request from there, without a trip through the main queue.
    virtual void enqueueInOrder(std::vector<HttpRequest> requests,
                                std::shared_ptr<const std::atomic<bool>> stop,
                                std::function<void(HttpBatchOutcome)> done);
};

} // namespace tr
