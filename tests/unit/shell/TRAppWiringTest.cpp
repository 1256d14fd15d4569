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
#include "platform/fake/FakeAccessibility.h"
#include "platform/fake/FakeAppBundle.h"
#include "platform/fake/FakeHttpClient.h"
#include "platform/fake/FakeIdleMonitor.h"
#include "platform/fake/FakeProcessLauncher.h"
#include "platform/fake/FakeScheduler.h"
#include "platform/fake/FakeScriptRunner.h"
#include "platform/fake/FakeUserDefaults.h"
#include "platform/fake/FakeWindowCapture.h"
#include "platform/fake/FakeWorkspace.h"
#include "shell/TRAppDelegate.h"
#include "shell/TRApplication.h"

namespace tr {
namespace {

namespace fs = std::filesystem;

TEST(TRAppWiringTest, StartUpInstallsCrashHandlersAndStartsTheServerBeforeTheSettingsStoreIsMade) {
    // Kept until the process ends, like the shared instances built over them.
    static fake::FakeScheduler scheduler;
    static fake::FakeUserDefaults defaults;
    static fake::FakeWorkspace workspace;
    static fake::FakeIdleMonitor idleMonitor(scheduler);
    static fake::FakeWindowCapture windowCapture;
    static fake::FakeScriptRunner scripts;
    static fake::FakeProcessLauncher processes;
    static fake::FakeAccessibility accessibility;
    static fake::FakeAppBundle bundle{"/opt/orvella/Tavrin X"};
    static fake::FakeHttpClient http(scheduler);
    static TRNotificationCenter notifications;
    TRLogCapture log;

    std::vector<std::string> steps;
    fake::FakeChild child;
    child.onEvent = [&steps](const std::string& e) { steps.push_back("server " + e); };
    processes.setChildTemplate(child);
    http.setResponder([&steps](const HttpRequest&) -> std::optional<fake::FakeHttpAnswer> {
        steps.push_back("request");
        return std::nullopt;
    });

    TRPlatform platform;
    platform.clock = &scheduler;
    platform.mainQueue = &scheduler.mainQueue();
    platform.queues = &scheduler;
    platform.timers = &scheduler;
    platform.http = &http;
    platform.defaults = &defaults;
    platform.workspace = &workspace;
    platform.idleMonitor = &idleMonitor;
    platform.windowCapture = &windowCapture;
    platform.scripts = &scripts;
    platform.processes = &processes;
    platform.accessibility = &accessibility;
    platform.bundle = &bundle;
    platform.notifications = &notifications;
    TRPlatform::install(platform);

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
