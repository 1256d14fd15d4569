#include "platform/fake/FakeHttpClient.h"

#include <strings.h>

#include <memory>

namespace tr::fake {

FakeHttpAnswer FakeHttpAnswer::refused() {
    return failure(
        makeHttpError(kHttpErrorCannotConnectToHost,
                      "Failed to connect to 127.0.0.1 port 8182 after 0 ms: Couldn't connect to server"));
}

FakeHttpClient::FakeHttpClient(FakeScheduler& scheduler) : m_scheduler(scheduler) {}

void FakeHttpClient::enqueue(HttpRequest request, std::function<void(HttpResponse)> success,
                             std::function<void(HttpError)> failure) {
    Responder responder;
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
        m_requestTimes.push_back(m_scheduler.now());
        responder = m_responder;
    }
    Pending pending{std::move(request), std::move(success), std::move(failure)};
    if (responder) {
        if (auto answer = responder(pending.request)) {
            deliver(std::move(pending), *answer);
            return;
        }
    }
    std::lock_guard lock(m_mutex);
    m_pending.push_back(std::move(pending));
}

void FakeHttpClient::deliver(Pending pending, const FakeHttpAnswer& answer) {
    auto shared = std::make_shared<Pending>(std::move(pending));
    Task task;
    if (answer.transportError) {
        task = [shared, error = *answer.transportError] { shared->failure(error); };
    } else if (!isSuccessfulAnswer(shared->request, answer.status)) {
        task = [shared, error = httpStatusError(answer.status, answer.body)] { shared->failure(error); };
    } else {
        HttpResponse response{answer.status, answer.body, answer.etag, {}};
        for (const std::string& name : shared->request.keptHeaders) {
            for (const auto& [header, value] : answer.headers) {
                if (strcasecmp(header.c_str(), name.c_str()) == 0) {
                    response.headers.emplace_back(name, value);
                    break;
                }
            }
        }
        task = [shared, response = std::move(response)] { shared->success(response); };
    }
    m_scheduler.mainQueue().asyncAfter(answer.delay, std::move(task));
}

std::vector<HttpRequest> FakeHttpClient::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::size_t FakeHttpClient::requestCount() const {
    std::lock_guard lock(m_mutex);
    return m_requests.size();
}

std::vector<TimePoint> FakeHttpClient::requestTimes() const {
    std::lock_guard lock(m_mutex);
    return m_requestTimes;
}

void FakeHttpClient::clearRequests() {
    std::lock_guard lock(m_mutex);
    m_requests.clear();
    m_requestTimes.clear();
}

std::size_t FakeHttpClient::pendingCount() const {
    std::lock_guard lock(m_mutex);
    return m_pending.size();
}

HttpRequest FakeHttpClient::pending(std::size_t index) const {
    std::lock_guard lock(m_mutex);
    return index < m_pending.size() ? m_pending[index].request : HttpRequest{};
}

bool FakeHttpClient::answer(FakeHttpAnswer answer, std::size_t index) {
    Pending pending;
    {
        std::lock_guard lock(m_mutex);
        if (index >= m_pending.size()) {
            return false;
        }
        pending = std::move(m_pending[index]);
        m_pending.erase(m_pending.begin() + static_cast<std::ptrdiff_t>(index));
    }
    deliver(std::move(pending), answer);
    return true;
}

bool FakeHttpClient::respond(int status, std::string body, std::size_t index) {
    return answer(FakeHttpAnswer::withStatus(status, std::move(body)), index);
}

bool FakeHttpClient::failWith(HttpError error, std::size_t index) {
    return answer(FakeHttpAnswer::failure(std::move(error)), index);
}

std::size_t FakeHttpClient::answerAll(const FakeHttpAnswer& answer) {
    std::vector<Pending> all;
    {
        std::lock_guard lock(m_mutex);
        all.swap(m_pending);
    }
    for (auto& pending : all) {
        deliver(std::move(pending), answer);
    }
    return all.size();
}

void FakeHttpClient::setResponder(Responder responder) {
    std::lock_guard lock(m_mutex);
    m_responder = std::move(responder);
}

} // namespace tr::fake
