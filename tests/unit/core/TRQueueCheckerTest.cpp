// The queue ownership checks: a member that must run on one queue, reached from another, is
// caught.
#include "core/TRQueueChecker.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/TRLog.h"
#include "core/TRNotificationCenter.h"
#include "delivery/TRAPIClient.h"
#include "platform/fake/FakeHttpClient.h"
#include "platform/fake/FakeScheduler.h"

namespace tr {
namespace {

static_assert(TR_QUEUE_CHECKS, "the queue ownership checks are on in every unit test build");

TEST(TRQueueCheckerTest, AMemberOfOneQueueIsCaughtWhenReachedFromAnyOtherPlace) {
    fake::FakeScheduler scheduler;
    std::shared_ptr<SerialQueue> buffer = scheduler.createSerialQueue("Buffer Queue");
    std::shared_ptr<SerialQueue> other = scheduler.createSerialQueue("Other Queue");
    MainQueue& main = scheduler.mainQueue();
    auto bufferMember = [&] { TR_DCHECK_ON_QUEUE(*buffer); };
    auto mainMember = [&] { TR_DCHECK_ON_QUEUE(main); };

    // Where the call comes from: the test body (the main thread outside every queue's work) or
    // the work of a queue.
    struct Case {
        const char* name;
        SerialQueue* from; // nullptr: the test body
        bool bufferOwnsIt;
        std::vector<std::string> caught;
    } cases[] = {
        {"buffer member from its queue", buffer.get(), true, {}},
        {"buffer member from the test body", nullptr, true, {"Buffer Queue"}},
        {"buffer member from the main queue", &main, true, {"Buffer Queue"}},
        {"buffer member from another queue", other.get(), true, {"Buffer Queue"}},
        {"main member from the main queue", &main, false, {}},
        {"main member from the test body", nullptr, false, {}},
        {"main member from the buffer queue", buffer.get(), false, {"Main Queue"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TRQueueCheckCapture capture;
        const std::function<void()> call = c.bufferOwnsIt ? std::function<void()>(bufferMember) : mainMember;
        if (c.from) {
            c.from->async(call);
            scheduler.runUntilIdle();
        } else {
            call();
        }
        std::vector<std::string> caught;
        for (const TRQueueCheckFailure& failure : capture.failures()) {
            caught.push_back(failure.queueLabel);
            EXPECT_NE(std::string(failure.file).find("TRQueueCheckerTest.cpp"), std::string::npos);
        }
        EXPECT_EQ(caught, c.caught);
    }
}

// A main-queue member of the API client called from a serial queue's work.
TEST(TRQueueCheckerTest, TheAPIClientsReachabilityChangedOffTheMainQueueIsCaught) {
    fake::FakeScheduler scheduler;
    fake::FakeHttpClient http{scheduler};
    TRNotificationCenter center;
    TRAPIClient client(
        http, scheduler.mainQueue(), scheduler, center, std::string("http://127.0.0.1:8182"),
        [] { return std::optional<std::string>("device"); },
        [] { return std::optional<std::string>("user"); },
        TRHTTPRequestBuilder::DefaultHeaders{"en", "Tavrin X"});
    std::shared_ptr<SerialQueue> worker = scheduler.createSerialQueue("Worker");

    TRQueueCheckCapture capture;
    scheduler.mainQueue().async([&] { client.setServerReachable(true); });
    scheduler.runUntilIdle();
    EXPECT_TRUE(capture.failures().empty());

    worker->async([&] { client.setServerReachable(false); });
    scheduler.runUntilIdle();
    ASSERT_EQ(capture.failures().size(), 1u);
    EXPECT_EQ(capture.failures()[0].queueLabel, "Main Queue");
    EXPECT_EQ(std::string(capture.failures()[0].function), "setServerReachable");
}

TEST(TRQueueCheckerTest, WithoutAHandlerAFailureIsLoggedOncePerPlace) {
    fake::FakeScheduler scheduler;
    std::shared_ptr<SerialQueue> queue = scheduler.createSerialQueue("Buffer Queue");
    auto previous = TRQueueChecker::setFailureHandler(nullptr);
    TRLogCapture log;
    for (int i = 0; i < 3; ++i) {
        TR_DCHECK_ON_QUEUE(*queue);
    }
    TRQueueChecker::setFailureHandler(std::move(previous));
    std::vector<std::string> lines = log.messages("Other");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("ran off the queue 'Buffer Queue'"), std::string::npos) << lines[0];
}

// Every unit test binary links the handler that fails the running test.
SerialQueue* g_bufferQueue = nullptr;

TEST(TRQueueCheckerTest, InAUnitTestACallOffItsQueueFailsTheTest) {
    fake::FakeScheduler scheduler;
    std::shared_ptr<SerialQueue> queue = scheduler.createSerialQueue("Buffer Queue");
    g_bufferQueue = queue.get();
    EXPECT_NONFATAL_FAILURE(TR_DCHECK_ON_QUEUE(*g_bufferQueue), "ran off the queue 'Buffer Queue'");
    g_bufferQueue = nullptr;
}

} // namespace
} // namespace tr
