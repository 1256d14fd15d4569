#include "platform/HttpClient.h"

#include <algorithm>
#include <string_view>

namespace tr {

bool isSuccessfulAnswer(const HttpRequest& request, int status) {
    if (status >= 200 && status <= 299) {
        return true;
    }
    if (status != 304) {
        return false;
    }
    return std::any_of(request.headers.begin(), request.headers.end(), [](const auto& header) {
        return std::equal(header.first.begin(), header.first.end(), std::string_view("if-none-match").begin(),
                          std::string_view("if-none-match").end(),
                          // ASCII case only: a locale's tolower may map 'I' to a dotless i.
                          [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; });
    });
}

namespace {

// The state of one batch sent by chaining enqueue(); every step runs in a callback of the one
// before (on the main queue), so no two steps overlap.
struct ChainedBatch : std::enable_shared_from_this<ChainedBatch> {
    HttpClient* client = nullptr;
    std::vector<HttpRequest> requests;
    std::shared_ptr<const std::atomic<bool>> stop;
    std::function<void(HttpBatchOutcome)> done;
    std::size_t accepted = 0;
    std::vector<HttpResponse> answers;

    void sendNext() {
        if (accepted == requests.size() || (accepted > 0 && stop && stop->load())) {
            finish(std::nullopt);
            return;
        }
        auto self = shared_from_this();
        client->enqueue(
            std::move(requests[accepted]),
            [self](HttpResponse response) {
                self->answers.push_back(std::move(response));
                ++self->accepted;
                self->sendNext();
            },
            [self](HttpError error) { self->finish(std::move(error)); });
    }

    void finish(std::optional<HttpError> failure) {
        auto finished = std::move(done);
        done = nullptr;
        if (finished) {
            finished(HttpBatchOutcome{accepted, std::move(failure), std::move(answers)});
        }
    }
};

} // namespace

void HttpClient::enqueueInOrder(std::vector<HttpRequest> requests,
                                std::shared_ptr<const std::atomic<bool>> stop,
                                std::function<void(HttpBatchOutcome)> done) {
    auto batch = std::make_shared<ChainedBatch>();
    batch->client = this;
    batch->requests = std::move(requests);
    batch->stop = std::move(stop);
    batch->done = std::move(done);
    batch->sendNext();
}

} // namespace tr
