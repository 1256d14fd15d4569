// The main window's controller over a recording view: what loading does, and the size and pane
// after each toolbar button.
#include "settings/TRMainWindowController.h"

#include <gtest/gtest.h>

#include "PreferencesTestSupport.h"

namespace tr {
namespace {

struct RecordingWindow : TRMainWindowView {
    void resizeWindowToSize(double width, double height) override {
        calls.push_back("resize " + std::to_string(int(width)) + "x" + std::to_string(int(height)));
    }
    void selectTabViewItem(const std::string& identifier) override { calls.push_back("tab " + identifier); }
    void setSelectedToolbarItem(const std::string& identifier) override {
        calls.push_back("toolbar " + identifier);
    }
    void present() override { calls.push_back("present"); }
    std::vector<std::string> calls;
};

class TRMainWindowControllerTest : public test::PreferencesFixture {};

TEST_F(TRMainWindowControllerTest, LoadingRunsTheHookOnceAndShowsTheSettingsPane) {
    RecordingWindow window;
    int hookRuns = 0;
    TRMainWindowController controller(context(), [&] {
        ++hookRuns;
        window.calls.push_back("hook");
    });
    EXPECT_EQ(hookRuns, 0) << "nothing before the window is loaded";

    controller.windowDidLoad(&window);
    controller.windowDidLoad(&window);

    EXPECT_EQ(hookRuns, 1);
    EXPECT_EQ(window.calls,
              (std::vector<std::string>{"hook", "toolbar Settings", "resize 448x367", "tab SettingsTabView",
                                        "toolbar Settings"}));
    EXPECT_EQ(controller.selectedTabIdentifier(), "SettingsTabView");
}

TEST_F(TRMainWindowControllerTest, LoadedAtLaunchTheHookRunsOnceAndTheWindowBuiltLaterDoesNotRunItAgain) {
    RecordingWindow window;
    int hookRuns = 0;
    TRMainWindowController controller(context(), [&] { ++hookRuns; });

    controller.load();
    controller.load();
    EXPECT_EQ(hookRuns, 1);
    EXPECT_FALSE(controller.isWindowLoaded());

    controller.windowDidLoad(&window);
    EXPECT_EQ(hookRuns, 1);
    EXPECT_EQ(window.calls,
              (std::vector<std::string>{"toolbar Settings", "resize 448x367", "tab SettingsTabView",
                                        "toolbar Settings"}));
}

TEST_F(TRMainWindowControllerTest, EachButtonResizesToItsPaneBeforeShowingIt) {
    RecordingWindow window;
    TRMainWindowController controller(context(), nullptr);
    controller.windowDidLoad(&window);

    struct Case {
        void (TRMainWindowController::*press)();
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {&TRMainWindowController::specialApplicationsButtonPressed,
         {"resize 480x272", "tab SpecialApplicationsTabView", "toolbar SpecialApplications"}},
        {&TRMainWindowController::URLMappingsButtonPressed,
         {"resize 480x314", "tab URLMappingsTabView", "toolbar URLMappings"}},
        {&TRMainWindowController::settingsButtonPressed,
         {"resize 448x367", "tab SettingsTabView", "toolbar Settings"}},
    };
    for (const auto& c : cases) {
        window.calls.clear();
        (controller.*c.press)();
        EXPECT_EQ(window.calls, c.calls);
    }
}

TEST_F(TRMainWindowControllerTest, ShowingBeforeTheWindowIsLoadedDoesNothing) {
    RecordingWindow window;
    TRMainWindowController controller(context(), nullptr);
    controller.showWindow();
    controller.settingsButtonPressed();
    EXPECT_TRUE(window.calls.empty());
    controller.windowDidLoad(&window);
    window.calls.clear();
    controller.showWindow();
    EXPECT_EQ(window.calls, std::vector<std::string>{"present"});
}

} // namespace
} // namespace tr
