#pragma once
// A scripted HttpClient for unit tests. It records every request; the test answers them, one at a
// time or through a responder that answers each request as it arrives. Answers are delivered like
// the real client's: through the scheduler's main queue, so they run on the next runUntilIdle()
// or advance(), never inside enqueue() or inside the call that answers.
//
//   fake::FakeScheduler s;
//   fake::FakeHttpClient http(s);
//   client.loadProjects(...);                   // the code under test enqueues a request
//   ASSERT_EQ(http.pendingCount(), 1u);
//   EXPECT_EQ(http.pending(0).url, "http://127.0.0.1:8182/mirror/RMProjects");
//   http.respond(200, "[]");                    // answers the oldest pending request
//   s.runUntilIdle();                           // the success callback runs now
//
// A status outside 200-299 (and a 304 to a request without If-None-Match) becomes a failure with
// the error the real client gives (httpStatusError of platform/HttpErrors.h). Transport errors are given by
// the test (failWith, refused()), in the same transport-neutral codes.
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/HttpClient.h"
#include "platform/fake/FakeScheduler.h"

namespace tr::fake {

// One scripted answer: a completed exchange (status and body) or a transport error, delivered
// after `delay` of virtual time.
struct FakeHttpAnswer {
    int status = 200;
    std::string body;
    std::optional<HttpError> transportError;
    Duration delay = Duration::zero();
    std::string etag; // the answer's ETag header; empty: none
    // The answer's other headers; those the request names in keptHeaders reach its response.
    std::vector<std::pair<std::string, std::string>> headers;

    static FakeHttpAnswer ok(std::string body = "") { return {200, std::move(body), std::nullopt}; }
    static FakeHttpAnswer withStatus(int status, std::string body = "") {
        return {status, std::move(body), std::nullopt};
    }
    static FakeHttpAnswer failure(HttpError error) { return {0, "", std::move(error)}; }
    // An answer carrying the version `etag` (quotes included, as servers send it).
    static FakeHttpAnswer withETag(int status, std::string body, std::string etag) {
        FakeHttpAnswer answer{status, std::move(body), std::nullopt};
        answer.etag = std::move(etag);
        return answer;
    }
    // What a refused connection looks like from the real client.
    static FakeHttpAnswer refused();
};

class FakeHttpClient : public HttpClient {
public:
    // Decides the answer of each request as it is enqueued; nothing leaves it pending.
    using Responder = std::function<std::optional<FakeHttpAnswer>(const HttpRequest&)>;

    explicit FakeHttpClient(FakeScheduler& scheduler);

    void enqueue(HttpRequest request, std::function<void(HttpResponse)> success,
                 std::function<void(HttpError)> failure) override;

    // Every request enqueued so far, answered or not, in order.
    std::vector<HttpRequest> requests() const;
    std::size_t requestCount() const;
    // The virtual time at which each request was enqueued (same order as requests()).
    std::vector<TimePoint> requestTimes() const;
    void clearRequests();

    // Requests not answered yet, oldest first.
    std::size_t pendingCount() const;
    HttpRequest pending(std::size_t index = 0) const;

    // Answers the oldest pending request (or the one at `index`). Returns false when there is none.
    bool respond(int status, std::string body = "", std::size_t index = 0);
    bool failWith(HttpError error, std::size_t index = 0);
    bool answer(FakeHttpAnswer answer, std::size_t index = 0);
    // Answers every pending request with `answer` (the same for all); returns how many.
    std::size_t answerAll(const FakeHttpAnswer& answer);

    // Installs (or, with nullptr, removes) a responder. Requests already pending stay pending.
    void setResponder(Responder responder);

private:
    struct Pending {
        HttpRequest request;
        std::function<void(HttpResponse)> success;
        std::function<void(HttpError)> failure;
    };
    void deliver(Pending pending, const FakeHttpAnswer& answer);

    FakeScheduler& m_scheduler;
    mutable std::mutex m_mutex;
    std::vector<HttpRequest> m_requests;
    std::vector<TimePoint> m_requestTimes;
    std::vector<Pending> m_pending;
    Responder m_responder;
};

} // namespace tr::fake
