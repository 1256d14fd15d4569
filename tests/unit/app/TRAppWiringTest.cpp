// The program's own wiring over the fake platform: the start-up sequence runs in its order with the
// shared instances the program really uses, not with a store injected by the test. The shared
// instances live for the whole process, so this is one test in a program of its own.
#include "app/TRAppWiring.h"

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/TRLog.h"
#include "core/TRNotificationCenter.h"
#include "core/TRUtils.h"
#include "platform/fake/FakePlatform.h"
#include "shell/TRAppDelegate.h"
#include "shell/TRApplication.h"

namespace tr {
namespace {

namespace fs = std::filesystem;

TEST(TRAppWiringTest, StartUpInstallsCrashHandlersAndStartsTheServerBeforeTheSettingsStoreIsMade) {
    // Kept until the process ends, like the shared instances built over them.
    static fake::FakePlatform fakes;
    static fake::FakeScheduler& scheduler = fakes.scheduler();
    static fake::FakeUserDefaults& defaults = fakes.defaults();
    static fake::FakeWorkspace& workspace = fakes.workspace();
    static fake::FakeProcessLauncher& processes = fakes.processes();
    static fake::FakeHttpClient& http = fakes.http();
    TRLogCapture log;

    std::vector<std::string> steps;
    fake::FakeChild child;
    child.onEvent = [&steps](const std::string& e) { steps.push_back("server " + e); };
    processes.setChildTemplate(child);
    http.setResponder([&steps](const HttpRequest&) -> std::optional<fake::FakeHttpAnswer> {
        steps.push_back("request");
        return std::nullopt;
    });

    TRPlatform::install(fakes.platform());

    fs::path journal = fs::temp_directory_path() / ("tavrin-wiring-" + std::to_string(::getpid()));
    fs::remove_all(journal);
    TRAppComponents components = TR_makeAppComponents(TRPlatform::current(), journal.string());
    // Joining the parts makes none of them: the settings store would write its first-start values.
    EXPECT_TRUE(defaults.snapshot().empty());

    TRApplication application(scheduler.mainQueue(), [&steps] { steps.push_back("run loop ended"); });
    TRAppDelegate::Options options;
    options.installCrashHandlers = [&steps] {
        steps.push_back(defaults.snapshot().empty() ? "crash handlers, no settings yet"
                                                    : "crash handlers after the settings");
    };
    TRAppDelegate delegate(application, TRPlatform::current(), components, options);
    application.setDelegate(&delegate);
    scheduler.mainQueue().async([&application] { application.finishLaunching(); });
    scheduler.runUntilIdle();

    ASSERT_GE(steps.size(), 2u);
    EXPECT_EQ(steps[0], "crash handlers, no settings yet");
    EXPECT_EQ(processes.children().size(), 1u);
    EXPECT_EQ(steps[1], "request"); // the first reachability probe
    EXPECT_FALSE(defaults.snapshot().empty());
    EXPECT_TRUE(log.contains("Other", kTRLogInfo, "Tavrin X started."));

    // The sensors run: once the server answers, the front application's events reach it.
    workspace.setFrontmostApplication(
        RunningApplication{42, "Terminal", std::string("file:///usr/share/applications/t.desktop")});
    http.setResponder([](const HttpRequest&) { return std::optional(fake::FakeHttpAnswer::ok("{}")); });
    scheduler.advance(seconds(11));
    std::size_t events = 0;
    for (const auto& request : http.requests()) {
        events += request.url.find("/events/") != std::string::npos;
    }
    EXPECT_GE(events, 1u);
    fs::remove_all(journal);
}

} // namespace
} // namespace tr
