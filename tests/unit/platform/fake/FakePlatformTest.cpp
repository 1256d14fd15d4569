// The fake platform hands out every reference, each to the fake a test controls, all on one
// virtual clock.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/fake/FakePlatform.h"

using namespace std::chrono_literals;

namespace tr {
namespace {

TEST(FakePlatformTest, EveryReferenceIsTheFakeItsAccessorControls) {
    fake::FakePlatform fakes;
    const TRPlatform& p = fakes.platform();
    struct Reference {
        const char* name;
        const void* inPlatform;
        const void* fake;
    };
    const Reference references[] = {
        {"clock", p.clock, static_cast<Clock*>(&fakes.scheduler())},
        {"mainQueue", p.mainQueue, &fakes.scheduler().mainQueue()},
        {"queues", p.queues, static_cast<SerialQueueFactory*>(&fakes.scheduler())},
        {"timers", p.timers, static_cast<TimerFactory*>(&fakes.scheduler())},
        {"http", p.http, static_cast<HttpClient*>(&fakes.http())},
        {"defaults", p.defaults, static_cast<UserDefaults*>(&fakes.defaults())},
        {"workspace", p.workspace, static_cast<Workspace*>(&fakes.workspace())},
        {"idleMonitor", p.idleMonitor, static_cast<IdleMonitor*>(&fakes.idleMonitor())},
        {"windowCapture", p.windowCapture, static_cast<WindowCapture*>(&fakes.windowCapture())},
        {"scripts", p.scripts, static_cast<ScriptRunner*>(&fakes.scripts())},
        {"processes", p.processes, static_cast<ProcessLauncher*>(&fakes.processes())},
        {"accessibility", p.accessibility, static_cast<Accessibility*>(&fakes.accessibility())},
        {"bundle", p.bundle, static_cast<AppBundle*>(&fakes.bundle())},
        {"propertyLists", p.propertyLists, static_cast<PropertyListFile*>(&fakes.propertyLists())},
        {"notifications", p.notifications, &fakes.notifications()},
    };
    for (const auto& r : references) {
        EXPECT_NE(r.inPlatform, nullptr) << r.name;
        EXPECT_EQ(r.inPlatform, r.fake) << r.name;
    }
}

TEST(FakePlatformTest, TheFakesShareTheSchedulersClockAndMainQueue) {
    fake::FakePlatform fakes;
    const TRPlatform& p = fakes.platform();
    fakes.http().setResponder(
        [](const HttpRequest&) { return std::optional(fake::FakeHttpAnswer::ok("{}")); });
    std::vector<std::string> heard;
    p.http->enqueue(
        HttpRequest{},
        [&](HttpResponse response) {
            EXPECT_TRUE(p.mainQueue->isCurrent());
            heard.push_back(response.body);
        },
        [&](HttpError) { heard.push_back("failure"); });
    EXPECT_TRUE(heard.empty());
    fakes.scheduler().runUntilIdle();
    EXPECT_EQ(heard, std::vector<std::string>{"{}"});

    fakes.scheduler().advance(30s);
    EXPECT_EQ(p.idleMonitor->systemIdleTime(), 30);
    EXPECT_EQ(p.clock->now(), fake::FakeScheduler::defaultStart() + 30s);
}

TEST(FakePlatformTest, PropertyListFilesAreKeptInMemoryUntilAWriteFails) {
    fake::FakePlatform fakes;
    PropertyListFile& files = *fakes.platform().propertyLists;
    std::string error;
    EXPECT_FALSE(files.readPropertyList("/home/me/settings.plist", &error));
    EXPECT_NE(error.find("/home/me/settings.plist"), std::string::npos);

    PropertyListDictionary settings{{"serverAddress", "http://127.0.0.1:8182"}};
    ASSERT_TRUE(files.writePropertyList("/home/me/settings.plist", settings));
    EXPECT_EQ(files.readPropertyList("/home/me/settings.plist"), PropertyListValue(settings));

    fakes.propertyLists().setWritesFail(true);
    EXPECT_FALSE(files.writePropertyList("/home/me/settings.plist", PropertyListDictionary{}));
    EXPECT_EQ(fakes.propertyLists().file("/home/me/settings.plist"), PropertyListValue(settings));
    EXPECT_EQ(fakes.propertyLists().writeCount(), 2);
}

} // namespace
} // namespace tr
