#include "shell/TRAppDelegate.h"

#include <csignal>
#include <memory>

#include <gtest/gtest.h>

#include "core/TRLog.h"
#include "core/TRNotificationCenter.h"
#include "core/TRUtils.h"
#include "platform/fake/FakePlatform.h"
#include "settings/TRUserInfo.h"
#include "shell/TRCrashHandlers.h"

namespace tr {
namespace {

using Reply = TRApplicationDelegate::TerminateReply;
using Status = Accessibility::Status;

// Whose listener holds the local server's address, as the test sets it.
class FakeListeners : public LocalListeners {
public:
    Owner owner;
    std::vector<std::string> asked;
    Owner ownerOf(const std::string& host, int port) override {
        asked.push_back(host + ":" + std::to_string(port));
        return owner;
    }
};

// The delegate over the fake platform; every hand-over is recorded in `steps`, in order.
class TRAppDelegateTest : public ::testing::Test {
protected:
    void SetUp() override {
        TRUtils::resetFirstStartForTesting();
        taskPID.store(0);
        fake::FakeChild child;
        child.onEvent = [this](const std::string& e) { steps.push_back("server " + e); };
        processes.setChildTemplate(child);

        components.loadMainWindow = [this] { steps.push_back("loadMainWindow"); };
        components.showMainWindow = [this] { steps.push_back("showMainWindow"); };
        components.startCheckingForServerReachability = [this] { steps.push_back("startChecking"); };
        components.serverReachable = [this] { return reachable; };
        components.setWaitForReachability = [this](bool wait) {
            steps.push_back(std::string("setWaitForReachability ") + (wait ? "true" : "false"));
        };
        components.stopRecordingEvents = [this](std::function<void(bool)> finished) {
            steps.push_back("stopRecordingEvents");
            sensorsStopped = std::move(finished);
        };
        components.stopSending = [this] {
            steps.push_back("stopSending");
            return std::size_t{2};
        };
        components.showServerNotice = [this](const std::string& notice) { notices.push_back(notice); };
    }

    void makeDelegate() {
        TRAppDelegate::Options options;
        options.userInfo = [this]() -> TRUserInfo& {
            if (!userInfo) {
                steps.push_back("settings store created");
                userInfo = std::make_unique<TRUserInfo>(defaults, workspace, center);
            }
            return *userInfo;
        };
        options.installCrashHandlers = [this] { steps.push_back("installCrashHandlers"); };
        options.listeners = &listeners;
        // A new process run: a new application object.
        runLoopEnded = false;
        app = std::make_unique<TRApplication>(scheduler.mainQueue(), [this] {
            steps.push_back("run loop ended");
            runLoopEnded = true;
        });
        delegate = std::make_unique<TRAppDelegate>(*app, platform, components, options);
        app->setDelegate(delegate.get());
    }

    void launch() {
        makeDelegate();
        scheduler.mainQueue().async([this] { app->finishLaunching(); });
        scheduler.runUntilIdle();
    }

    std::shared_ptr<fake::FakeChild> server() {
        auto children = processes.children();
        return children.empty() ? nullptr : children.back();
    }

    std::vector<TRLogLine> otherLines() {
        std::vector<TRLogLine> out;
        for (const auto& line : log.lines()) {
            if (line.domain == "Other") {
                out.push_back(line);
            }
        }
        return out;
    }

    fake::FakePlatform fakes;
    fake::FakeScheduler& scheduler = fakes.scheduler();
    fake::FakeUserDefaults& defaults = fakes.defaults();
    fake::FakeWorkspace& workspace = fakes.workspace();
    fake::FakeProcessLauncher& processes = fakes.processes();
    fake::FakeAccessibility& accessibility = fakes.accessibility();
    TRNotificationCenter& center = fakes.notifications();
    const TRPlatform& platform = fakes.platform();
    TRLogCapture log;
    std::vector<std::string> steps;
    TRAppComponents components;
    bool reachable = false;
    FakeListeners listeners;
    std::vector<std::string> notices;
    std::function<void(bool)> sensorsStopped;
    bool runLoopEnded = false;
    std::unique_ptr<TRApplication> app;
    std::unique_ptr<TRUserInfo> userInfo;
    std::unique_ptr<TRAppDelegate> delegate;
};

TEST_F(TRAppDelegateTest, FirstStartRunsTheStartUpStepsInOrderAndShowsTheMainWindow) {
    launch();
    EXPECT_EQ(steps, (std::vector<std::string>{"installCrashHandlers", "settings store created",
                                               "loadMainWindow", "showMainWindow", "startChecking"}));
    // The store asked the first-start question during its load; the delegate got the same answer.
    EXPECT_EQ(defaults.boolForKey("isBlacklist"), true);

    ASSERT_TRUE(server());
    EXPECT_EQ(server()->executable, "/bin/sh");
    EXPECT_EQ(server()->arguments, std::vector<std::string>{"/opt/orvella/Orvella/Dunmere/startDunmere.sh"});
    EXPECT_EQ(taskPID.load(), server()->pid);
    EXPECT_EQ(
        otherLines(),
        (std::vector<TRLogLine>{
            {"Other", kTRLogServerLifecycle, "Starting Dunmere..."},
            {"Other", kTRLogServerLifecycle, "Dunmere Base URL: /opt/orvella/Orvella/Dunmere/"},
            {"Other", kTRLogServerLifecycle, "Dunmere started."},
            {"Other", kTRLogInfo, "Tavrin X started."},
        }));
    EXPECT_EQ(accessibility.promptCount(), 0);
    EXPECT_FALSE(runLoopEnded);
}

TEST_F(TRAppDelegateTest, LaterStartDoesNotShowTheMainWindow) {
    defaults.setObject("firstStart", true);
    launch();
    EXPECT_EQ(steps, (std::vector<std::string>{"installCrashHandlers", "settings store created",
                                               "loadMainWindow", "startChecking"}));
}

TEST_F(TRAppDelegateTest, OnlyTheExactLocalAddressStartsTheServer) {
    for (const char* address : {"http://127.0.0.1:8182/", "http://localhost:8182", "HTTP://127.0.0.1:8182",
                                "https://127.0.0.1:8182", " http://127.0.0.1:8182", ""}) {
        SCOPED_TRACE(address);
        defaults.clear();
        defaults.setObject("ServerAddress", std::string(address));
        userInfo.reset();
        log.clear();
        launch();
        EXPECT_TRUE(processes.children().empty());
        EXPECT_EQ(taskPID.load(), 0);
        EXPECT_EQ(otherLines(), (std::vector<TRLogLine>{{"Other", kTRLogInfo, "Tavrin X started."}}));
        // Quitting then stops nothing.
        app->terminate(nullptr);
        EXPECT_TRUE(runLoopEnded);
    }
}

TEST_F(TRAppDelegateTest, QuitWhileUnreachableClosesTheServerAndEndsAtOnce) {
    launch();
    steps.clear();
    int flushes = defaults.synchronizeCount();

    app->terminate(nullptr);

    EXPECT_EQ(steps,
              (std::vector<std::string>{"server write:close\n", "server wait:10.000000", "run loop ended"}));
    EXPECT_EQ(server()->standardInput, "close\n");
    EXPECT_EQ(defaults.synchronizeCount(), flushes + 1);
    EXPECT_TRUE(delegate->isTerminated());
    EXPECT_TRUE(log.contains("Other", kTRLogServerLifecycle, "Stopping Dunmere..."));
    EXPECT_TRUE(log.contains("Other", kTRLogServerLifecycle, "Dunmere stopped."));
    EXPECT_EQ(taskPID.load(), 0);
}

TEST_F(TRAppDelegateTest, QuitWhileReachableDrainsTheSensorsBeforeClosingTheServer) {
    launch();
    steps.clear();
    reachable = true;
    int flushes = defaults.synchronizeCount();

    app->terminate(nullptr);
    EXPECT_EQ(steps, (std::vector<std::string>{"setWaitForReachability false", "stopRecordingEvents"}));
    EXPECT_TRUE(app->isTerminationPending());
    EXPECT_EQ(server()->standardInput, "");
    EXPECT_FALSE(delegate->isTerminated());

    // A second quit request during the drain changes nothing.
    app->terminate(nullptr);
    EXPECT_EQ(steps.size(), 2u);

    steps.clear();
    sensorsStopped(false); // the success flag is not looked at
    EXPECT_EQ(steps, (std::vector<std::string>{"server write:close\n", "server wait:10.000000"}));
    EXPECT_EQ(defaults.synchronizeCount(), flushes + 1);
    EXPECT_TRUE(delegate->isTerminated());
    EXPECT_FALSE(runLoopEnded); // the confirmation arrives through the main queue
    scheduler.runUntilIdle();
    EXPECT_TRUE(runLoopEnded);
}

TEST_F(TRAppDelegateTest, QuitDoesNotWaitForeverForAServerThatStopsTakingEvents) {
    launch();
    reachable = true;
    app->terminate(nullptr);
    ASSERT_TRUE(sensorsStopped);

    scheduler.advance(seconds(4.999));
    EXPECT_FALSE(runLoopEnded);
    EXPECT_EQ(server()->standardInput, "");

    steps.clear();
    scheduler.advance(seconds(0.001));
    scheduler.runUntilIdle();
    // No upload starts after the journal was made durable; then the server is closed.
    EXPECT_EQ(steps, (std::vector<std::string>{"stopSending", "server write:close\n", "server wait:10.000000",
                                               "run loop ended"}));
    EXPECT_TRUE(
        log.contains("Other", kTRLogError,
                     "The server did not take the last events within 5 seconds; they stay in the event "
                     "journal and are sent at the next start."));
    EXPECT_EQ(server()->standardInput, "close\n");
    EXPECT_TRUE(delegate->isTerminated());
    EXPECT_TRUE(runLoopEnded);

    // The drain finishing late changes nothing: the server is closed and the defaults flushed once.
    int flushes = defaults.synchronizeCount();
    sensorsStopped(true);
    scheduler.runUntilIdle();
    EXPECT_EQ(server()->standardInput, "close\n");
    EXPECT_EQ(defaults.synchronizeCount(), flushes);
}

TEST_F(TRAppDelegateTest, DrainThatFinishesInTimeStopsTheTimeLimit) {
    launch();
    reachable = true;
    app->terminate(nullptr);
    sensorsStopped(true);
    scheduler.runUntilIdle();
    EXPECT_TRUE(runLoopEnded);
    EXPECT_EQ(scheduler.activeTimerCount(), 0u);
    scheduler.advance(seconds(10));
    EXPECT_FALSE(
        log.contains("Other", kTRLogError,
                     "The server did not take the last events within 5 seconds; they stay in the event "
                     "journal and are sent at the next start."));
}

TEST_F(TRAppDelegateTest, WithoutASensorControllerAReachableQuitEndsAfterClosingTheServer) {
    components.stopRecordingEvents = nullptr;
    components.setWaitForReachability = nullptr;
    launch();
    reachable = true;
    app->terminate(nullptr);
    scheduler.runUntilIdle();
    EXPECT_EQ(server()->standardInput, "close\n");
    EXPECT_TRUE(runLoopEnded);
}

TEST_F(TRAppDelegateTest, ServerThatDoesNotCloseIsSentSigtermThenSigkill) {
    struct Case {
        bool exitsOnSigterm;
        std::vector<int> signals;
        std::vector<Duration> waits;
    };
    const Case cases[] = {
        {true, {SIGTERM}, {seconds(10), seconds(5)}},
        {false, {SIGTERM, SIGKILL}, {seconds(10), seconds(5), seconds(5)}},
    };
    for (const auto& c : cases) {
        fake::FakeChild child;
        child.exitsOnClose = false;
        child.exitsOnSigterm = c.exitsOnSigterm;
        processes.setChildTemplate(child);
        TRUtils::resetFirstStartForTesting();
        userInfo.reset();
        log.clear();
        launch();

        delegate->stopDunmere();
        EXPECT_EQ(server()->receivedSignals, c.signals);
        EXPECT_EQ(server()->waits, c.waits);
        EXPECT_FALSE(server()->running);
        EXPECT_TRUE(log.contains("Other", kTRLogError,
                                 "Dunmere did not exit within 10 seconds after \"close\"; sending SIGTERM."));
        EXPECT_EQ(log.contains("Other", kTRLogError,
                               "Dunmere did not exit within 5 seconds after SIGTERM; sending SIGKILL."),
                  !c.exitsOnSigterm);
        EXPECT_TRUE(log.contains("Other", kTRLogServerLifecycle, "Dunmere stopped."));
    }
}

TEST_F(TRAppDelegateTest, StopDoesNothingOnceTheServerHasExited) {
    launch();
    delegate->stopDunmere();
    log.clear();
    delegate->stopDunmere();
    EXPECT_EQ(server()->standardInput, "close\n");
    EXPECT_TRUE(log.lines().empty());

    // A server that ended by itself before quit is not written to.
    TRUtils::resetFirstStartForTesting();
    userInfo.reset();
    launch();
    server()->running = false;
    app->terminate(nullptr);
    EXPECT_EQ(server()->standardInput, "");
    EXPECT_FALSE(log.contains("Other", kTRLogServerLifecycle, "Stopping Dunmere..."));
    EXPECT_TRUE(log.contains("Other", kTRLogError, "Dunmere had already exited."));
    EXPECT_TRUE(runLoopEnded);
    // Reaped: a crash later in the quit must not signal whatever reuses its identifier.
    EXPECT_EQ(taskPID.load(), 0);
}

TEST_F(TRAppDelegateTest, FailedLaunchIsLoggedAndRecordsNoProcess) {
    processes.setLaunchFails(true);
    launch();
    EXPECT_EQ(taskPID.load(), 0);
    EXPECT_TRUE(
        log.contains("Other", kTRLogError, "Dunmere could not be started: /bin/sh could not be run."));
    EXPECT_FALSE(log.contains("Other", kTRLogServerLifecycle, "Dunmere started."));
    app->terminate(nullptr);
    EXPECT_TRUE(runLoopEnded);
}

// --- The server process while the program runs

// Ends the server that runs now, as a crash or an out-of-memory kill does.
void kill(fake::FakeChild& child, int status) {
    child.running = false;
    child.exitStatus = status;
}

TEST_F(TRAppDelegateTest, AServerThatDiesIsReapedAndStartedAgainAfterGrowingPauses) {
    launch();
    ASSERT_EQ(processes.children().size(), 1u);
    std::vector<long long> pauses; // from the exit being seen to the next launch, in seconds
    for (int crash = 0; crash < 5; ++crash) {
        kill(*server(), SIGKILL);
        scheduler.advance(seconds(1)); // the next look sees it gone
        EXPECT_EQ(taskPID.load(), 0) << "a dead server's identifier is forgotten";
        const std::size_t launched = processes.children().size();
        const TimePoint seen = scheduler.now();
        while (processes.children().size() == launched && scheduler.now() - seen < seconds(600)) {
            scheduler.advance(seconds(1));
        }
        pauses.push_back(std::chrono::duration_cast<std::chrono::seconds>(scheduler.now() - seen).count());
        EXPECT_EQ(taskPID.load(), server()->pid);
    }
    EXPECT_EQ(pauses, (std::vector<long long>{1, 2, 4, 8, 16}));
    EXPECT_TRUE(
        log.contains("Other", kTRLogError,
                     "Dunmere exited (killed by signal 9 after 1 seconds). Dunmere is started again in 1 "
                     "seconds; events wait in the event journal meanwhile."));
    EXPECT_TRUE(log.contains("Other", kTRLogServerLifecycle, "Starting Dunmere again..."));
    ASSERT_FALSE(notices.empty());
    EXPECT_NE(notices.back().find("stopped"), std::string::npos) << notices.back();

    // Once the new one answers, the notice goes; one that ran a good while starts the pauses anew.
    reachable = true;
    scheduler.advance(seconds(61));
    EXPECT_EQ(notices.back(), "");
    kill(*server(), 1 << 8); // exit status 1
    const std::size_t launched = processes.children().size();
    scheduler.advance(seconds(1));
    EXPECT_TRUE(log.contains("Other", kTRLogError,
                             "Dunmere exited (exit status 1 after 62 seconds). Dunmere is started again in 1 "
                             "seconds; events wait in the event journal meanwhile."));

    // Quitting while a restart waits: nothing is started any more.
    reachable = false;
    app->terminate(nullptr);
    scheduler.advance(seconds(120));
    EXPECT_EQ(processes.children().size(), launched);
    EXPECT_TRUE(runLoopEnded);
}

TEST_F(TRAppDelegateTest, AServerOfAnotherAccountAtTheAddressIsToldAndOursIsTriedAgainUntilItRuns) {
    listeners.owner = {LocalListeners::Owner::Kind::OtherAccount, 1001, {}};
    launch();
    kill(*server(), 1 << 8); // "Address already in use"
    scheduler.advance(seconds(1));
    EXPECT_EQ(listeners.asked, (std::vector<std::string>{"127.0.0.1:8182"}));
    EXPECT_TRUE(
        log.contains("Other", kTRLogError,
                     "Another account (uid 1001) listens at 127.0.0.1:8182, so Tavrin X sends nothing "
                     "there. Dunmere is started again in 1 seconds; events wait in the event journal "
                     "meanwhile."));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].find("Another account on this computer holds the address of your local server"), 0u);

    // The other account's program goes; ours starts and answers.
    scheduler.advance(seconds(1));
    ASSERT_EQ(processes.children().size(), 2u);
    listeners.owner = {LocalListeners::Owner::Kind::ThisAccount, 0, {}};
    reachable = true;
    scheduler.advance(seconds(1));
    EXPECT_EQ(notices.back(), "");
    EXPECT_TRUE(server()->running);
}

TEST_F(TRAppDelegateTest, ADunmereOfThisAccountAlreadyServingIsUsedAndOursStartsOnceItIsGone) {
    listeners.owner = {LocalListeners::Owner::Kind::ThisAccount, 0, {}};
    launch();
    kill(*server(), 1 << 8);
    scheduler.advance(seconds(10));
    EXPECT_EQ(processes.children().size(), 1u) << "the one already serving is used";
    EXPECT_TRUE(
        log.contains("Other", kTRLogServerLifecycle,
                     "Dunmere ended (exit status 1 after 1 seconds): a Dunmere of this account already "
                     "serves 127.0.0.1:8182 (an earlier Tavrin X started it). Tavrin X uses that one."));
    EXPECT_TRUE(notices.empty());

    listeners.owner = {};
    scheduler.advance(seconds(1)); // gone: ours after the first pause
    scheduler.advance(seconds(1));
    EXPECT_EQ(processes.children().size(), 2u);
    EXPECT_TRUE(log.contains("Other", kTRLogError,
                             "The Dunmere Tavrin X was using is gone. Dunmere is started again in 1 seconds; "
                             "events wait in the event journal meanwhile."));
}

TEST_F(TRAppDelegateTest, AccessibilityOffAsksWithoutBlockingAndTurnsItOnOnlyWhenTheUserAgrees) {
    for (bool agreed : {false, true}) {
        accessibility.setStatus(Status::Disabled);
        log.clear();
        TRUtils::resetFirstStartForTesting();
        userInfo.reset();
        launch();
        EXPECT_EQ(accessibility.promptCount(), agreed ? 2 : 1);
        EXPECT_TRUE(log.contains("Other", kTRLogInfo, "Tavrin X started.")); // start-up did not wait
        EXPECT_EQ(accessibility.enableCount(), 0);
        accessibility.answerPrompt(agreed);
        EXPECT_EQ(accessibility.enableCount(), agreed ? 1 : 0);
        EXPECT_FALSE(runLoopEnded);
    }
}

TEST_F(TRAppDelegateTest, NoAccessibilityBusShowsTheAlertAndKeepsRunningWhenItIsDismissed) {
    accessibility.setStatus(Status::Unavailable);
    launch();
    ASSERT_EQ(accessibility.alertTexts(), std::vector<std::string>{TRAppDelegate::kAccessibilityAlertText});
    EXPECT_EQ(
        std::string(TRAppDelegate::kAccessibilityAlertText),
        "Accessability must be enabled for this application to work correctly! Please enable it in 'System "
        "Preferences -> Security & Privacy -> Privacy -> Accessibility -> Tavrin X', then restart the "
        "application.");
    EXPECT_FALSE(runLoopEnded);
    accessibility.dismissAlert();
    EXPECT_EQ(server()->standardInput, "");
    EXPECT_FALSE(runLoopEnded);
}

TEST_F(TRAppDelegateTest, ClosingTheLastWindowKeepsTheApplicationRunning) {
    launch();
    EXPECT_FALSE(delegate->applicationShouldTerminateAfterLastWindowClosed(app.get()));
    app->lastWindowClosed();
    EXPECT_FALSE(runLoopEnded);
    EXPECT_EQ(server()->standardInput, "");
}

TEST_F(TRAppDelegateTest, WillTerminateRunsTheProtocolOnlyWhenItHasNotRun) {
    launch();
    delegate->applicationWillTerminate();
    EXPECT_EQ(server()->standardInput, "close\n");
    EXPECT_TRUE(delegate->isTerminated());
    int flushes = defaults.synchronizeCount();
    delegate->applicationWillTerminate();
    EXPECT_EQ(defaults.synchronizeCount(), flushes);
}

} // namespace
} // namespace tr
