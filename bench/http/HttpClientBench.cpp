// Prints the time of 10,000 sequential bare POSTs over one kept-alive loopback connection through
// HttplibHttpClient, with the per-request figure and the number of connections used.
#include <benchmark/benchmark.h>

#include "http/HttpBench.h"
#include "platform/linux/base/MainLoop.h"
#include "platform/linux/http/HttplibHttpClient.h"
#include "support/http/LoopbackHttpServer.h"

namespace {

void BM_SequentialBarePosts(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    tr::test::LoopbackHttpServer server(false);
    tr::linux_platform::MainLoop loop;
    tr::linux_platform::HttplibHttpClient http(loop);
    const std::string url = server.baseURL() + "/events/userIdleStart";
    // One warm-up request opens the connection.
    tr::bench::measureSequentialPosts(http, loop, url, 1);
    for (auto _ : state) {
        auto result = tr::bench::measureSequentialPosts(http, loop, url, count);
        state.SetIterationTime(tr::toSeconds(result.elapsed));
        state.counters["total_ms"] = tr::toSeconds(result.elapsed) * 1e3;
        state.counters["per_post_us"] = tr::toSeconds(result.elapsed) * 1e6 / double(count);
        state.counters["new_connections"] = double(result.connections);
        state.counters["failed"] = double(result.failed);
    }
}
BENCHMARK(BM_SequentialBarePosts)->Arg(10000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
