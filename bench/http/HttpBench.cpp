#include "http/HttpBench.h"

#include <chrono>
#include <functional>
#include <memory>

#include "platform/linux/base/MainLoop.h"
#include "platform/linux/http/HttplibHttpClient.h"

namespace tr::bench {

SequentialPostsResult measureSequentialPosts(linux_platform::HttplibHttpClient& http,
                                             linux_platform::MainLoop& loop, const std::string& url,
                                             std::size_t count, const std::string& body) {
    SequentialPostsResult result;
    std::uint64_t connectionsBefore = http.connectionsOpened();
    auto sendNext = std::make_shared<std::function<void()>>();
    std::size_t sent = 0;
    *sendNext = [&, weak = std::weak_ptr<std::function<void()>>(sendNext)] {
        if (sent == count) {
            loop.quit();
            return;
        }
        ++sent;
        auto next = weak.lock();
        http.enqueue(
            {"POST", url, {{"Content-Type", "application/json"}}, body},
            [&result, next](HttpResponse) {
                ++result.succeeded;
                (*next)();
            },
            [&result, next](HttpError) {
                ++result.failed;
                (*next)();
            });
    };
    auto started = std::chrono::steady_clock::now();
    loop.async([sendNext] { (*sendNext)(); });
    loop.run();
    result.elapsed = std::chrono::steady_clock::now() - started;
    result.connections = http.connectionsOpened() - connectionsBefore;
    return result;
}

} // namespace tr::bench
