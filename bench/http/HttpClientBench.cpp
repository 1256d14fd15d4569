// Prints the time of 10,000 sequential bare POSTs over one kept-alive loopback connection through
// HttplibHttpClient, with the per-request figure and the number of connections used: as it is, and
// with the look at whose server listens before each exchange (as the program runs it). Beside
// them, what one such look costs, through the kernel's socket diagnostics and through its socket
// tables (which grow with every connection the machine holds).
#include <benchmark/benchmark.h>

#include "http/HttpBench.h"
#include "platform/linux/base/MainLoop.h"
#include "platform/linux/http/HttplibHttpClient.h"
#include "platform/linux/system/KernelListeners.h"
#include "support/http/LoopbackHttpServer.h"

namespace {

void BM_SequentialBarePosts(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    tr::test::LoopbackHttpServer server(false);
    tr::linux_platform::MainLoop loop;
    tr::linux_platform::HttplibHttpClient http(loop);
    tr::linux_platform::KernelListeners listeners;
    if (state.range(1) != 0) {
        http.refuseServersOfOtherAccounts(listeners);
    }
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
BENCHMARK(BM_SequentialBarePosts)
    ->ArgNames({"posts", "owner_check"})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_LoopbackListenerLook(benchmark::State& state) {
    const auto source = state.range(0) == 0 ? tr::linux_platform::KernelListeners::Source::Diagnostics
                                            : tr::linux_platform::KernelListeners::Source::Tables;
    tr::linux_platform::KernelListeners listeners("/proc/net", ::geteuid(), source);
    for (auto _ : state) {
        benchmark::DoNotOptimize(listeners.ownerOf("127.0.0.1", 8182));
    }
}
BENCHMARK(BM_LoopbackListenerLook)->ArgName("tables")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
