#include <gtest/gtest.h>

#include "SensingTestSupport.h"
#include "core/TRLog.h"
#include "core/TRNotificationNames.h"
#include "core/TRUtils.h"
#include "sensing/TRFocusSensor.h"

namespace tr {
namespace {

using test::RecordingDelegate;

RunningApplication app(pid_t pid, std::string name) {
    RunningApplication a;
    a.processIdentifier = pid;
    a.bundleURL = "file:///usr/share/applications/" + name + ".desktop";
    a.localizedName = std::move(name);
    return a;
}

const RunningApplication gedit = app(101, "gedit");
const RunningApplication evince = app(202, "Evince");
const RunningApplication terminal = app(303, "Terminal");
const RunningApplication firefox = app(404, "Firefox");

class TRFocusSensorTest : public ::testing::Test {
protected:
    void SetUp() override {
        sensor = std::make_unique<TRFocusSensor>(&delegate, env.platform());
        sensor->setFocusDelegate(&focusDelegate);
    }

    // Puts `application` in front with what its scripts will answer (nothing: the script fails).
    void front(const RunningApplication& application, std::optional<std::string> fileOrUrl,
               std::optional<std::string> title) {
        env.workspace.setFrontmostApplication(application);
        bool browser = TRFocusSensor::isBrowser(application);
        const char* script = browser ? "UrlFromBrowser" : "ActiveFile";
        const char* handler = browser ? "getactiveurl" : "getactivefile";
        if (fileOrUrl) {
            env.scripts.setResult(script, handler, *fileOrUrl);
        } else {
            env.scripts.setError(script, handler, scriptError(kScriptHandlerFailed, "no document"));
        }
        if (title) {
            env.scripts.setResult("WindowTitle", "getwindowtitle", *title);
        } else {
            env.scripts.setError("WindowTitle", "getwindowtitle",
                                 scriptError(kScriptHandlerFailed, "no title"));
        }
    }
    void start() { ASSERT_TRUE(sensor->startRecordingEvents()); }
    // One timer firing and the tick it queues.
    void tick(int n = 1) { env.scheduler.advance(seconds(n)); }
    // Stops the sensor; the completions it receives are collected in `completions`.
    void stop() {
        sensor->stopRecordingEvents([this](bool ok) { completions.push_back(ok); });
        env.scheduler.runUntilIdle();
    }
    void expectFocus(std::size_t i, TREventType type, const RunningApplication& a, const std::string& path,
                     const std::string& title) {
        SCOPED_TRACE("event " + std::to_string(i));
        ASSERT_LT(i, delegate.size());
        const TRFocusEvent& e = delegate.focus(i);
        EXPECT_EQ(e.type(), type);
        EXPECT_EQ(e.processID(), std::to_string(a.processIdentifier));
        EXPECT_EQ(e.processName(), a.localizedName);
        EXPECT_EQ(e.filePath(), path);
        EXPECT_EQ(e.windowTitle(), title);
        EXPECT_EQ(e.sensorID(), "FocusSensor");
    }

    test::SensingPlatform env;
    RecordingDelegate delegate;
    test::TestFocusDelegate focusDelegate;
    std::unique_ptr<TRFocusSensor> sensor;
    std::vector<bool> completions;
    TRLogCapture log;
};

TEST_F(TRFocusSensorTest, SwitchingApplicationsGivesLoseFocusThenGetFocus) {
    front(gedit, "/home/me/X.txt", "X.txt - gedit");
    start();
    tick();
    ASSERT_EQ(delegate.size(), 1u);
    expectFocus(0, TREventDidGetFocus, gedit, "/home/me/X.txt", "X.txt - gedit");
    EXPECT_FALSE(delegate.focus(0).screenshot());

    front(evince, "/home/me/Y.pdf", "Y.pdf");
    tick();
    ASSERT_EQ(delegate.size(), 3u);
    expectFocus(1, TREventDidLoseFocus, gedit, "/home/me/X.txt", "X.txt - gedit");
    expectFocus(2, TREventDidGetFocus, evince, "/home/me/Y.pdf", "Y.pdf");
    EXPECT_LT(delegate.event(0).timestamp(), delegate.event(1).timestamp());
    EXPECT_LE(delegate.event(1).timestamp(), delegate.event(2).timestamp());
    for (std::size_t i = 0; i < delegate.size(); ++i) {
        EXPECT_FALSE(delegate.hasFinished(i));
    }
}

TEST_F(TRFocusSensorTest, DocumentChangeInTheSameApplicationGivesAPair) {
    front(gedit, "/home/me/X.txt", "X.txt - gedit");
    start();
    tick();
    front(gedit, "/home/me/Y.txt", "Y.txt - gedit");
    tick();
    ASSERT_EQ(delegate.size(), 3u);
    expectFocus(1, TREventDidLoseFocus, gedit, "/home/me/X.txt", "X.txt - gedit");
    expectFocus(2, TREventDidGetFocus, gedit, "/home/me/Y.txt", "Y.txt - gedit");
}

TEST_F(TRFocusSensorTest, TitleChangeAloneGivesNoEventAndTheLaterLoseFocusKeepsTheFirstTitle) {
    front(gedit, "/home/me/X.txt", "X.txt - gedit");
    start();
    tick();
    front(gedit, "/home/me/X.txt", "*X.txt - gedit");
    tick(5);
    EXPECT_EQ(delegate.size(), 1u);
    front(evince, "", "Evince");
    tick();
    expectFocus(1, TREventDidLoseFocus, gedit, "/home/me/X.txt", "X.txt - gedit");
}

TEST_F(TRFocusSensorTest, WithoutADocumentTheTitleTellsOnePageFromTheNext) {
    const RunningApplication chromium = app(505, "Chromium");
    struct Case {
        const char* what;
        const RunningApplication& application;
        std::optional<std::string> document;
        const char* firstTitle;
        const char* secondTitle;
        bool isChange;
    } cases[] = {
        {"a browser tab switch without an address", chromium, "", "Inbox - Chromium", "News - Chromium", true},
        {"a failing document script", gedit, std::nullopt, "X.txt - gedit", "Y.txt - gedit", true},
        {"the same title again", chromium, "", "Inbox - Chromium", "Inbox - Chromium", false},
        {"a known document keeps its events", gedit, "/home/me/X.txt", "X.txt - gedit", "*X.txt - gedit", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        delegate.entries.clear();
        front(c.application, c.document, c.firstTitle);
        start();
        tick();
        front(c.application, c.document, c.secondTitle);
        tick(3);
        if (c.isChange) {
            EXPECT_EQ(delegate.types(),
                      (std::vector<TREventType>{TREventDidGetFocus, TREventDidLoseFocus, TREventDidGetFocus}));
            expectFocus(1, TREventDidLoseFocus, c.application, c.document.value_or(""), c.firstTitle);
            expectFocus(2, TREventDidGetFocus, c.application, c.document.value_or(""), c.secondTitle);
        } else {
            EXPECT_EQ(delegate.types(), std::vector<TREventType>{TREventDidGetFocus});
        }
        stop();
        delegate.deliverAll();
    }
}

TEST_F(TRFocusSensorTest, EveryTickRunsBothScriptsWithTheDisplayName) {
    front(terminal, "", "me@host: ~");
    start();
    tick(3);
    auto calls = env.scripts.calls();
    ASSERT_EQ(calls.size(), 6u);
    for (std::size_t i = 0; i < calls.size(); i += 2) {
        EXPECT_EQ(calls[i].handler, "getactivefile");
        EXPECT_EQ(calls[i + 1].handler, "getwindowtitle");
        EXPECT_EQ(calls[i].arguments, std::vector<std::string>{"Terminal"});
        EXPECT_EQ(calls[i + 1].arguments, std::vector<std::string>{"Terminal"});
    }
    // The delegate is asked only on a change.
    EXPECT_EQ(focusDelegate.qualityQuestions, 1);
}

TEST_F(TRFocusSensorTest, ApplicationsThatMayNotBeRecordedGiveNoEventsOfTheirOwn) {
    focusDelegate.blocked = {"Evince"};
    front(gedit, "", "gedit");
    start();
    tick();
    front(evince, "/home/me/Y.pdf", "Y.pdf");
    tick();
    front(terminal, "", "me@host: ~");
    tick();
    EXPECT_EQ(delegate.types(),
              (std::vector<TREventType>{TREventDidGetFocus, TREventDidLoseFocus, TREventDidGetFocus}));
    expectFocus(1, TREventDidLoseFocus, gedit, "", "gedit");
    expectFocus(2, TREventDidGetFocus, terminal, "", "me@host: ~");
}

TEST_F(TRFocusSensorTest, AnApplicationRecordedBeforeTheListChangedStillGetsItsLoseFocus) {
    front(gedit, "", "gedit");
    start();
    tick();
    focusDelegate.blocked = {"gedit"};
    front(terminal, "", "me@host: ~");
    tick();
    EXPECT_EQ(delegate.types(),
              (std::vector<TREventType>{TREventDidGetFocus, TREventDidLoseFocus, TREventDidGetFocus}));
    expectFocus(1, TREventDidLoseFocus, gedit, "", "gedit");
}

TEST_F(TRFocusSensorTest, BrowserAddressesAreMappedInEventsButKeptUnmappedInTheState) {
    const std::string url = "https://mail.example.org/inbox";
    focusDelegate.mappings = {{url, "Mail"}};
    front(firefox, url, "Inbox - Firefox");
    start();
    tick();
    expectFocus(0, TREventDidGetFocus, firefox, "Mail", "Inbox - Firefox");

    // The title changes but the unmapped address stays: no change.
    front(firefox, url, "Inbox (1) - Firefox");
    tick();
    EXPECT_EQ(delegate.size(), 1u);

    front(gedit, "/home/me/notes.txt", "notes.txt - gedit");
    tick();
    expectFocus(1, TREventDidLoseFocus, firefox, "Mail", "Inbox - Firefox");
    expectFocus(2, TREventDidGetFocus, gedit, "/home/me/notes.txt", "notes.txt - gedit");
    EXPECT_EQ(focusDelegate.mappedURLs, (std::vector<std::string>{url, url}));

    // Closing on stop sends the address as the script gave it.
    front(firefox, url, "Inbox - Firefox");
    tick();
    stop();
    ASSERT_EQ(delegate.size(), 6u);
    expectFocus(5, TREventDidLoseFocus, firefox, url, "Inbox - Firefox");
}

TEST_F(TRFocusSensorTest, ADelegateWithoutTheOptionalQuestionsRecordsEverythingUnmapped) {
    focusDelegate.answersShouldRecord = false;
    focusDelegate.answersMapping = false;
    focusDelegate.blocked = {"Firefox"};
    focusDelegate.mappings = {{"https://example.org/", "Example"}};
    front(firefox, "https://example.org/", "Example");
    start();
    tick();
    expectFocus(0, TREventDidGetFocus, firefox, "https://example.org/", "Example");
    EXPECT_EQ(focusDelegate.shouldRecordQuestions, 0);

    // Closing asks the list question directly.
    stop();
    EXPECT_EQ(delegate.size(), 1u);
    EXPECT_EQ(focusDelegate.shouldRecordQuestions, 1);
    EXPECT_EQ(completions, std::vector<bool>{true});
}

TEST_F(TRFocusSensorTest, GetFocusCarriesAScreenshotAtTheQualityTheDelegateGives) {
    env.windowCapture.setWindows({{"Evince", 7, 1600, 1000}});
    focusDelegate.quality = 1;
    front(evince, "/home/me/Y.pdf", "Y.pdf");
    start();
    tick();
    ASSERT_EQ(delegate.size(), 1u);
    const auto& shot = delegate.focus(0).screenshot();
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->widthInPixel(), 800);
    EXPECT_EQ(shot->heightInPixel(), 500);
    auto jpeg =
        fake::FakeWindowCapture::decodeFakeJPEG(*TRUtils::base64Decode(shot->pixelDataBase64Encoded()));
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->width, 800);

    // Quality 255: no screenshot, and the window list is not even read.
    focusDelegate.quality = 255;
    int listReads = env.windowCapture.windowListCallCount();
    front(gedit, "/home/me/X.txt", "X.txt - gedit");
    env.windowCapture.setWindows({{"gedit", 8, 800, 600}});
    tick();
    ASSERT_EQ(delegate.size(), 3u);
    EXPECT_FALSE(delegate.focus(1).screenshot()); // lose-focus never has one
    EXPECT_FALSE(delegate.focus(2).screenshot());
    EXPECT_EQ(env.windowCapture.windowListCallCount(), listReads);
}

TEST_F(TRFocusSensorTest, AScriptFailingAtEveryTickIsLoggedOnceAndCountedWhenItEnds) {
    const std::string documentError =
        "Error when executing AppleScript: Error Domain=TRScriptErrorDomain Code=4 \"no document\"";
    const std::string titleError =
        "Error when executing Applescript: Error Domain=TRScriptErrorDomain Code=4 \"no title\"";
    struct Step {
        const char* what;
        std::optional<std::string> document;
        std::optional<std::string> title;
        int ticks;
        std::vector<std::string> newLines;
    } steps[] = {
        {"both fail", std::nullopt, std::nullopt, 5, {documentError, titleError}},
        {"the document is readable again",
         "/home/me/X.txt",
         std::nullopt,
         3,
         {documentError + " (repeated 5 times)"}},
        {"both readable", "/home/me/X.txt", "X.txt - gedit", 2, {titleError + " (repeated 8 times)"}},
        {"the document fails once", std::nullopt, "X.txt - gedit", 1, {documentError}},
        {"and is back", "/home/me/X.txt", "X.txt - gedit", 1, {}},
        {"the title fails anew", "/home/me/X.txt", std::nullopt, 4, {titleError}},
    };
    start();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        log.clear();
        front(gedit, step.document, step.title);
        tick(step.ticks);
        EXPECT_EQ(log.messages("Focus Sensor"), step.newLines);
    }
    for (const TRLogLine& line : log.lines()) {
        EXPECT_EQ(line.level, kTRLogError);
    }
    // A pause ends the repetition: the scripts do not run while paused.
    log.clear();
    env.notifications.post(kUserIdleStartNotification);
    env.scheduler.runUntilIdle();
    EXPECT_EQ(log.messages("Focus Sensor"), std::vector<std::string>{titleError + " (repeated 4 times)"});

    // The values fall back while the scripts fail: no path, the display name as title.
    expectFocus(0, TREventDidGetFocus, gedit, "", "gedit");
    EXPECT_EQ(delegate.types(),
              (std::vector<TREventType>{TREventDidGetFocus, TREventDidLoseFocus, TREventDidGetFocus,
                                        TREventDidLoseFocus, TREventDidGetFocus, TREventDidLoseFocus,
                                        TREventDidGetFocus, TREventDidLoseFocus}));
    expectFocus(1, TREventDidLoseFocus, gedit, "", "gedit");
    expectFocus(2, TREventDidGetFocus, gedit, "/home/me/X.txt", "gedit");
    expectFocus(4, TREventDidGetFocus, gedit, "", "X.txt - gedit");
}

TEST_F(TRFocusSensorTest, MissingScriptIsReportedWithItsName) {
    env.bundle.removeResource("WindowTitle", "lua", "scripts");
    front(gedit, "", std::nullopt);
    start();
    tick();
    EXPECT_TRUE(
        log.contains("Focus Sensor", kTRLogError,
                     "Error when executing Applescript: Error Domain=TRScriptErrorDomain Code=1 \"Script "
                     "with name WindowTitle not found in main bundle.\""));
    expectFocus(0, TREventDidGetFocus, gedit, "", "gedit");
}

TEST_F(TRFocusSensorTest, TicksWithoutANamedFrontmostApplicationAreQuietAndKeepTheState) {
    start();
    tick(3); // nothing in front (no X display, or no active window)
    EXPECT_TRUE(env.scripts.calls().empty());
    EXPECT_EQ(delegate.size(), 0u);

    front(gedit, "", "gedit");
    tick();
    env.workspace.setFrontmostApplication(std::nullopt);
    tick(2);
    env.workspace.setFrontmostApplication(app(505, ""));
    tick(2);
    front(gedit, "", "gedit");
    tick();
    EXPECT_EQ(delegate.size(), 1u);
    EXPECT_TRUE(log.lines().empty());
}

// Under XWayland no active window means a native Wayland window has the focus: the time there
// belongs to no application seen.
TEST_F(TRFocusSensorTest, NoFrontmostApplicationEndsTheFocusWhenWindowsMayBeUnseen) {
    env.workspace.setFrontmostMayBeUnseen(true);
    start();
    tick(2); // nothing seen yet, nothing to end
    EXPECT_EQ(delegate.size(), 0u);

    front(gedit, "/home/me/X.txt", "X.txt - gedit");
    tick();
    env.workspace.setFrontmostApplication(std::nullopt);
    tick(3); // the first tick ends gedit's focus, the others find nothing left to end
    front(gedit, "/home/me/X.txt", "X.txt - gedit");
    tick();
    ASSERT_EQ(delegate.size(), 3u);
    expectFocus(0, TREventDidGetFocus, gedit, "/home/me/X.txt", "X.txt - gedit");
    expectFocus(1, TREventDidLoseFocus, gedit, "/home/me/X.txt", "X.txt - gedit");
    expectFocus(2, TREventDidGetFocus, gedit, "/home/me/X.txt", "X.txt - gedit"); // back: a new focus

    // Leaving again ends the focus again; a stop then has nothing left to close.
    env.workspace.setFrontmostApplication(std::nullopt);
    tick();
    stop();
    ASSERT_EQ(delegate.size(), 4u);
    expectFocus(3, TREventDidLoseFocus, gedit, "/home/me/X.txt", "X.txt - gedit");
    EXPECT_EQ(completions, std::vector<bool>{true});
}

TEST_F(TRFocusSensorTest, FirstTickAfterAStartIsAChangeEvenForAnUnknownProcessIdentifier) {
    front(app(0, "legacy-app"), "", "legacy");
    start();
    tick();
    ASSERT_EQ(delegate.size(), 1u);
    EXPECT_EQ(delegate.focus(0).processID(), "0");
}

TEST_F(TRFocusSensorTest, WithoutProcessIdentifiersTheApplicationsIdentityTellsThemApart) {
    // As a wlroots desktop's foreign-toplevel list reports windows: no process, no document.
    RunningApplication foot = app(0, "Foot");
    foot.bundleURL = "file:///usr/share/applications/foot.desktop";
    RunningApplication editor = app(0, "Mousepad");
    editor.bundleURL = "file:///usr/share/applications/org.xfce.mousepad.desktop";
    front(foot, std::nullopt, "~");
    start();
    tick();
    front(editor, std::nullopt, "notes.txt");
    tick();
    ASSERT_EQ(delegate.size(), 3u);
    expectFocus(1, TREventDidLoseFocus, foot, "", "~");
    expectFocus(2, TREventDidGetFocus, editor, "", "notes.txt");
    // The same application again is no change; without a document, only a new title is.
    front(editor, std::nullopt, "notes.txt");
    tick();
    EXPECT_EQ(delegate.size(), 3u);
    front(editor, std::nullopt, "todo.txt");
    tick();
    ASSERT_EQ(delegate.size(), 5u);
    expectFocus(4, TREventDidGetFocus, editor, "", "todo.txt");
}

TEST_F(TRFocusSensorTest, AProcessNamedByItsEntryLateIsTheEntrysApplicationFromThen) {
    // A GTK window that gives its application id only once the program is on the bus: first known
    // by its executable, then by its desktop entry, which the black list holds.
    RunningApplication early = app(505, "late-editor");
    early.bundleURL = "file:///usr/bin/late-editor";
    RunningApplication named = app(505, "Late Editor");
    focusDelegate.blocked = {"Late Editor"};
    front(early, std::nullopt, "notes.txt");
    start();
    tick();
    front(named, std::nullopt, "notes.txt");
    tick();
    ASSERT_EQ(delegate.size(), 2u);
    expectFocus(0, TREventDidGetFocus, early, "", "notes.txt");
    // Its time from now on is the listed application's: not recorded.
    expectFocus(1, TREventDidLoseFocus, early, "", "notes.txt");
    tick();
    EXPECT_EQ(delegate.size(), 2u);
}

TEST_F(TRFocusSensorTest, StoppingClosesTheCurrentApplicationAndCompletesAfterDelivery) {
    front(gedit, "/home/me/X.txt", "X.txt - gedit");
    start();
    tick();
    stop();
    ASSERT_EQ(delegate.size(), 2u);
    expectFocus(1, TREventDidLoseFocus, gedit, "/home/me/X.txt", "X.txt - gedit");
    EXPECT_TRUE(completions.empty());
    EXPECT_TRUE(sensor->isActive());

    delegate.deliver(1);
    EXPECT_EQ(completions, std::vector<bool>{true});
    EXPECT_FALSE(sensor->isActive());
    tick(10);
    EXPECT_EQ(delegate.size(), 2u);
    EXPECT_EQ(env.scheduler.activeTimerCount(), 0u);

    // Started again, the first tick is a change.
    start();
    tick();
    EXPECT_EQ(delegate.types(),
              (std::vector<TREventType>{TREventDidGetFocus, TREventDidLoseFocus, TREventDidGetFocus}));
}

enum class NothingToClose { BlockedApplicationInFront, PausedForIdling, NeverTicked };

class TRFocusSensorStopTest : public TRFocusSensorTest,
                              public ::testing::WithParamInterface<NothingToClose> {};

TEST_P(TRFocusSensorStopTest, StoppingWithNothingToCloseLogsAndCompletesAtOnce) {
    front(gedit, "", "gedit");
    switch (GetParam()) {
    case NothingToClose::BlockedApplicationInFront:
        focusDelegate.blocked = {"gedit"};
        start();
        tick();
        break;
    case NothingToClose::PausedForIdling:
        start();
        tick();
        env.notifications.post(kUserIdleStartNotification);
        env.scheduler.runUntilIdle();
        break;
    case NothingToClose::NeverTicked:
        start();
        break;
    }
    log.clear();
    std::size_t before = delegate.size();
    sensor->stopRecordingEvents([this](bool ok) { completions.push_back(ok); });
    EXPECT_TRUE(completions.empty()); // on the main queue, after the serial queue's step
    env.scheduler.runUntilIdle();
    EXPECT_EQ(delegate.size(), before);
    EXPECT_EQ(completions, std::vector<bool>{true});
    EXPECT_FALSE(sensor->isActive());
    EXPECT_TRUE(
        log.contains("Focus Sensor", kTRLogError,
                     "Will not send lose focus event upon unregistering for events. (black/whitelist)"));
}

INSTANTIATE_TEST_SUITE_P(Cases, TRFocusSensorStopTest,
                         ::testing::Values(NothingToClose::BlockedApplicationInFront,
                                           NothingToClose::PausedForIdling, NothingToClose::NeverTicked));

TEST_F(TRFocusSensorTest, IdlingPausesWithALoseFocusAndTheReturnResumesWithAGetFocus) {
    front(gedit, "/home/me/X.txt", "X.txt - gedit");
    start();
    tick();
    env.notifications.post(kUserIdleStartNotification);
    env.scheduler.runUntilIdle();
    ASSERT_EQ(delegate.size(), 2u);
    expectFocus(1, TREventDidLoseFocus, gedit, "/home/me/X.txt", "X.txt - gedit");
    EXPECT_TRUE(sensor->isActive());
    front(evince, "/home/me/Y.pdf", "Y.pdf");
    tick(600);
    EXPECT_EQ(delegate.size(), 2u);

    env.notifications.post(kUserIdleEndNotification);
    tick();
    ASSERT_EQ(delegate.size(), 3u);
    expectFocus(2, TREventDidGetFocus, evince, "/home/me/Y.pdf", "Y.pdf");
}

TEST_F(TRFocusSensorTest, AReturnRightAfterThePauseKeepsTheNewTimer) {
    front(gedit, "", "gedit");
    start();
    tick();
    // Both notices arrive before the queued closing step has run.
    env.notifications.post(kUserIdleStartNotification);
    env.notifications.post(kUserIdleEndNotification);
    front(evince, "", "Evince");
    tick(3);
    EXPECT_EQ(delegate.types(),
              (std::vector<TREventType>{TREventDidGetFocus, TREventDidLoseFocus, TREventDidGetFocus}));
    EXPECT_EQ(env.scheduler.activeTimerCount(), 1u);
}

TEST_F(TRFocusSensorTest, IdleNoticesLeaveAStoppedSensorStopped) {
    front(gedit, "", "gedit");
    start();
    tick();
    stop();
    delegate.deliverAll();
    ASSERT_FALSE(sensor->isActive());
    log.clear();

    env.notifications.post(kUserIdleStartNotification);
    env.notifications.post(kUserIdleEndNotification);
    tick(10);
    EXPECT_EQ(delegate.size(), 2u);
    EXPECT_EQ(env.scheduler.activeTimerCount(), 0u);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(TRFocusSensorTest, IdleNoticesWhileTheStopWaitsForItsClosingEventLeaveTheSensorStopped) {
    front(gedit, "", "gedit");
    start();
    tick();
    stop();
    ASSERT_EQ(delegate.size(), 2u); // the closing lose-focus, not yet accepted by the server
    ASSERT_TRUE(sensor->isActive());
    log.clear();

    // The end of an idle period that was delivered late, and any later pause and return.
    for (const char* notice :
         {kUserIdleEndNotification, kUserIdleStartNotification, kUserIdleEndNotification}) {
        env.notifications.post(notice);
    }
    front(evince, "", "Evince");
    tick(10);
    EXPECT_EQ(delegate.size(), 2u);
    EXPECT_EQ(env.scheduler.activeTimerCount(), 0u);

    delegate.deliver(1);
    EXPECT_EQ(completions, std::vector<bool>{true});
    EXPECT_FALSE(sensor->isActive());
    tick(10);
    EXPECT_EQ(delegate.size(), 2u);
    EXPECT_EQ(env.scheduler.activeTimerCount(), 0u);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(TRFocusSensorTest, StartingTwiceRegistersOnceAndStartingWithoutAFocusDelegateFails) {
    start();
    EXPECT_FALSE(sensor->startRecordingEvents());
    EXPECT_EQ(env.scheduler.activeTimerCount(), 1u);

    TRFocusSensor orphan(&delegate, env.platform());
    EXPECT_FALSE(orphan.startRecordingEvents());
    EXPECT_FALSE(orphan.isActive());
    EXPECT_TRUE(
        log.contains("Other", kTRLogError, "ERROR: could not register sensor 'Focus Sensor' for events!"));
}

TEST_F(TRFocusSensorTest, BrowsersAreKnownByTheirExactDisplayName) {
    for (const char* name :
         {"Safari", "Google Chrome", "Opera", "SRWare Iron", "Chromium", "Dolphin", "Firefox", "Firefox ESR",
          "Brave", "Brave Browser", "Vivaldi", "Microsoft Edge"}) {
        EXPECT_TRUE(TRFocusSensor::isBrowser(app(1, name))) << name;
    }
    for (const char* name : {"firefox", "Chromium ", "Google Chrome Canary", "xterm", ""}) {
        EXPECT_FALSE(TRFocusSensor::isBrowser(app(1, name))) << name;
    }
}

// Changes the desktop tells of: looked at at once, between the ticks of the timer.
class TRFocusSensorPushedTest : public TRFocusSensorTest {
protected:
    void advance(int milliseconds) { env.scheduler.advance(std::chrono::milliseconds(milliseconds)); }
    // The desktop tells of a change; what that queues at once runs.
    void told() {
        env.workspace.triggerFrontmostChange();
        env.scheduler.runUntilIdle();
    }
    std::size_t looks() const { return env.scripts.calls().size() / 2; }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < delegate.size(); ++i) {
            out.push_back(std::string(delegate.event(i).type() == TREventDidGetFocus ? "get " : "lose ") +
                          delegate.focus(i).processName());
        }
        return out;
    }
};

TEST_F(TRFocusSensorPushedTest, AToldChangeIsRecordedAtOnceAndTheNextTickAddsNothing) {
    front(gedit, "/home/me/X.txt", "X.txt - gedit");
    start();
    tick();
    advance(200);
    front(evince, "/home/me/Y.pdf", "Y.pdf");
    TimePoint toldAt = env.scheduler.now();
    told();
    ASSERT_EQ(delegate.size(), 3u);
    expectFocus(1, TREventDidLoseFocus, gedit, "/home/me/X.txt", "X.txt - gedit");
    expectFocus(2, TREventDidGetFocus, evince, "/home/me/Y.pdf", "Y.pdf");
    EXPECT_EQ(delegate.event(2).timestamp(), toldAt);
    tick(3);
    EXPECT_EQ(delegate.size(), 3u);
}

TEST_F(TRFocusSensorPushedTest, EveryShortStayBetweenTwoTicksIsRecordedInOrder) {
    front(gedit, "", "gedit");
    start();
    tick();
    for (const RunningApplication& next : {evince, terminal, gedit, firefox}) {
        advance(300);
        front(next, "", next.localizedName);
        told();
    }
    tick(2);
    EXPECT_EQ(names(), (std::vector<std::string>{"get gedit", "lose gedit", "get Evince", "lose Evince",
                                                 "get Terminal", "lose Terminal", "get gedit", "lose gedit",
                                                 "get Firefox"}));
    for (std::size_t i = 1; i < delegate.size(); ++i) {
        EXPECT_LE(delegate.event(i - 1).timestamp(), delegate.event(i).timestamp()) << i;
    }
}

TEST_F(TRFocusSensorPushedTest, ABurstOfReportsIsOneLookAndLooksComeAtLeastTheSpacingApart) {
    front(gedit, "", "gedit");
    start();
    tick();
    std::size_t before = looks();
    for (int i = 0; i < 5; ++i) {
        env.workspace.triggerFrontmostChange();
    }
    env.scheduler.runUntilIdle();
    EXPECT_EQ(looks(), before + 1);

    // Told again 5 ms after that look was queued: the next one waits until 25 ms after it, and
    // sees what is in front by then.
    advance(5);
    told();
    front(evince, "", "Evince");
    advance(19);
    EXPECT_EQ(looks(), before + 1);
    EXPECT_EQ(delegate.size(), 1u);
    advance(1);
    EXPECT_EQ(looks(), before + 2);
    EXPECT_EQ(names(), (std::vector<std::string>{"get gedit", "lose gedit", "get Evince"}));
}

TEST_F(TRFocusSensorPushedTest, ReportsWhilePausedOrStoppedLookAtNothing) {
    front(gedit, "", "gedit");
    told();
    EXPECT_EQ(looks(), 0u);
    start();
    tick();
    env.notifications.post(kUserIdleStartNotification);
    env.scheduler.runUntilIdle();
    front(evince, "", "Evince");
    told();
    EXPECT_EQ(looks(), 1u);
    EXPECT_EQ(names(), (std::vector<std::string>{"get gedit", "lose gedit"}));

    // A report that waits out the spacing while the pause comes looks at nothing either.
    env.notifications.post(kUserIdleEndNotification);
    tick();
    told();
    advance(5);
    env.workspace.triggerFrontmostChange();
    env.notifications.post(kUserIdleStartNotification);
    advance(100);
    EXPECT_EQ(looks(), 3u);
    EXPECT_EQ(names(), (std::vector<std::string>{"get gedit", "lose gedit", "get Evince", "lose Evince"}));

    sensor.reset();
    EXPECT_EQ(env.workspace.frontmostChangeObserverCount(), 0u);
}

} // namespace
} // namespace tr
