#pragma once
// Baseline of the HTTP path: bare POSTs sent one after another (each once the previous answer
// arrived on the main loop) through HttplibHttpClient, over its kept-alive connection.
//
//   tr::test::LoopbackHttpServer server(false);          // answers 200 "{}", records nothing
//   tr::linux_platform::MainLoop loop;
//   tr::linux_platform::HttplibHttpClient http(loop);
//   auto bare = tr::bench::measureSequentialPosts(http, loop, server.baseURL() + "/events/userIdleStart",
//   10000);
//   // bare.elapsed, bare.connections (1 when the connection was kept alive throughout)
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Types.h"

namespace tr::linux_platform {
class HttplibHttpClient;
class MainLoop;
} // namespace tr::linux_platform

namespace tr::bench {

struct SequentialPostsResult {
    Duration elapsed{};
    std::size_t succeeded = 0;
    std::size_t failed = 0;
    std::uint64_t connections = 0; // opened by the client during the run
};

// Runs `loop` until all `count` POSTs of `body` to `url` completed. Call it on the thread that may
// run the loop (the loop must not be running already).
SequentialPostsResult measureSequentialPosts(linux_platform::HttplibHttpClient& http,
                                             linux_platform::MainLoop& loop, const std::string& url,
                                             std::size_t count, const std::string& body = "{}");

} // namespace tr::bench
