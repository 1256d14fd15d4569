// The settings pane's controller over a fake view and the real store: what the controls show,
// what each action writes, the status light, the panels and alerts, start at login.
#include "settings/TRSettingsViewController.h"

#include <gtest/gtest.h>

#include <fstream>

#include "PreferencesTestSupport.h"
#include "core/TRNotificationNames.h"

namespace tr {
namespace {

using TextField = TRSettingsView::TextField;
using ServerStatus = TRSettingsView::ServerStatus;

struct FakeSettingsView : TRSettingsView {
    std::string text(TextField field) const override { return texts.at(field); }
    void setText(TextField field, const std::string& value) override { texts[field] = value; }
    void setMinimumIdleTimeMinutes(long long value) override { minutes = value; }
    void setScreenshotQuality(std::int32_t level) override { quality = level; }
    void setShouldRecordScreenshots(bool on) override { screenshots = on; }
    void setScreenshotsAvailable(bool available) override { screenshotsAvailable = available; }
    void setStartAtLogin(bool on) override { startAtLogin = on; }
    void setServerStatus(ServerStatus value) override { status = value; }
    void setServerAddressNote(ServerAddressNote value, const std::string& why) override {
        note = value;
        problem = why;
    }
    bool confirmResetToDefaults() override {
        ++resetQuestions;
        return agreeToReset;
    }
    std::optional<std::string> runImportPanel() override {
        ++panels;
        return importChoice;
    }
    std::optional<SaveChoice> runExportPanel() override {
        ++panels;
        return exportChoice;
    }
    void runAlert(const std::string& message, const std::string& informative) override {
        alerts.push_back(message + " | " + informative);
    }

    std::map<TextField, std::string> texts{
        {TextField::UserName, ""}, {TextField::DeviceName, ""}, {TextField::ServerAddress, ""}};
    long long minutes = -1;
    std::int32_t quality = -1;
    bool screenshots = false;
    bool screenshotsAvailable = false;
    bool startAtLogin = false;
    ServerStatus status = ServerStatus::None;
    ServerAddressNote note = ServerAddressNote::None;
    std::string problem;
    int resetQuestions = 0;
    bool agreeToReset = true;
    std::optional<std::string> importChoice;
    std::optional<SaveChoice> exportChoice;
    int panels = 0;
    std::vector<std::string> alerts;
};

class TRSettingsViewControllerTest : public test::PreferencesFixture {
protected:
    TRSettingsViewController& load() {
        controller = std::make_unique<TRSettingsViewController>(
            *userInfo, notifications, [this] { return serverReachable; }, loginItem);
        controller->viewDidLoad(&view);
        return *controller;
    }
    FakeSettingsView view;
    std::unique_ptr<TRSettingsViewController> controller;
};

TEST_F(TRSettingsViewControllerTest, IdleTimeShowsWholeMinutesAndIsWrittenOnlyWhenTheSliderMoves) {
    struct Case {
        double seconds;
        long long shown;
    };
    for (const Case c : {Case{90, 1}, Case{600, 10}, Case{59, 0}, Case{3599, 59}}) {
        userInfo->setMinimumIdleTime(c.seconds);
        auto before = defaults.snapshot();
        load();
        EXPECT_EQ(view.minutes, c.shown) << c.seconds;
        EXPECT_EQ(defaults.snapshot(), before) << "loading the pane writes nothing";
        EXPECT_EQ(userInfo->minimumIdleTime(), c.seconds);
    }
    controller->minimumIdleTimeSliderChanged(2);
    EXPECT_EQ(userInfo->minimumIdleTime(), 120);
    EXPECT_EQ(defaults.objectForKey("MinimumIdleTime"), DefaultsValue(120.0f));
    EXPECT_EQ(view.minutes, 2);
}

TEST_F(TRSettingsViewControllerTest, TextFieldsWriteTheirSettingOnCommit) {
    load();
    EXPECT_EQ(view.texts[TextField::UserName], "Grace Hopper");
    EXPECT_EQ(view.texts[TextField::DeviceName], "Heron");
    EXPECT_EQ(view.texts[TextField::ServerAddress], "http://127.0.0.1:8182");

    view.texts[TextField::UserName] = "";
    controller->textFieldDidReturn(TextField::UserName);
    view.texts[TextField::DeviceName] = "Kestrel";
    controller->textFieldDidReturn(TextField::DeviceName);
    EXPECT_EQ(userInfo->userID(), "") << "an empty name is stored as empty";
    EXPECT_EQ(userInfo->deviceID(), "Kestrel");

    // A later run keeps the empty name.
    TRUtils::resetFirstStartForTesting();
    TRUserInfo later(defaults, workspace, notifications, &propertyLists);
    EXPECT_EQ(later.userID(), "");
}

TEST_F(TRSettingsViewControllerTest, StatusLightFollowsTheAddressFieldAndTheNotifications) {
    serverReachable = true;
    load();
    EXPECT_EQ(view.status, ServerStatus::Available);

    view.texts[TextField::ServerAddress] = "http://127.0.0.1:9000";
    controller->textFieldDidReturn(TextField::ServerAddress);
    EXPECT_EQ(userInfo->serverAddress(), "http://127.0.0.1:9000");
    EXPECT_EQ(view.status, ServerStatus::None);
    notifications.post(kServerReachableNotification);
    EXPECT_EQ(view.status, ServerStatus::None) << "a changed address has no known state";

    view.texts[TextField::ServerAddress] = "http://127.0.0.1:8182";
    controller->textFieldDidReturn(TextField::ServerAddress);
    EXPECT_EQ(view.status, ServerStatus::Available);

    serverReachable = false;
    notifications.post(kServerUnreachableNotification);
    EXPECT_EQ(view.status, ServerStatus::Unavailable);
    serverReachable = true;
    notifications.post(kServerReachableNotification);
    EXPECT_EQ(view.status, ServerStatus::Available);

    controller.reset();
    notifications.post(kServerReachableNotification); // no longer registered: must not crash
}

TEST_F(TRSettingsViewControllerTest, ScreenshotControlsWriteThrough) {
    load();
    controller->recordScreenshotsValueChanged(false);
    controller->screenshotQualitySliderChanged(2);
    EXPECT_FALSE(userInfo->shouldRecordScreenshots());
    EXPECT_EQ(userInfo->screenshotQuality(), 2);
    EXPECT_EQ(defaults.objectForKey("shouldRecordScreenshots"), DefaultsValue(false));
}

TEST_F(TRSettingsViewControllerTest, CancelledPanelsChangeNothingAndShowNoAlert) {
    load();
    auto before = defaults.snapshot();
    controller->importSettingsButtonClicked();
    controller->exportSettingsButtonClicked();
    EXPECT_EQ(view.panels, 2);
    EXPECT_TRUE(view.alerts.empty());
    EXPECT_EQ(defaults.snapshot(), before);
    EXPECT_TRUE(std::filesystem::is_empty(directory));
}

TEST_F(TRSettingsViewControllerTest, ImportRefreshesTheControlsAndKeepsTheLightOfAnotherAddressOff) {
    serverReachable = true;
    auto file = settingsFile("other.trxsettings", [](TRUserInfo& other) {
        other.setMinimumIdleTime(90);
        other.setServerAddress("http://192.0.2.1:8182");
        other.setUserID("Ada");
    });
    load();
    view.importChoice = file;
    controller->importSettingsButtonClicked();
    EXPECT_TRUE(view.alerts.empty());
    EXPECT_EQ(view.minutes, 1);
    EXPECT_EQ(view.texts[TextField::UserName], "Ada");
    EXPECT_EQ(view.texts[TextField::ServerAddress], "http://192.0.2.1:8182");
    EXPECT_EQ(view.status, ServerStatus::None);
}

TEST_F(TRSettingsViewControllerTest, FailedImportAlertsAndStillRefreshesTheControls) {
    load();
    std::string corrupt = (directory / "corrupt.trxsettings").string();
    std::ofstream(corrupt) << "not a property list";
    view.texts[TextField::UserName] = "typed but not committed";
    view.importChoice = corrupt;
    auto before = defaults.snapshot();

    controller->importSettingsButtonClicked();

    EXPECT_EQ(view.alerts,
              std::vector<std::string>{"Could not load settings | Settings could not be imported - "
                                       "the file might be corrupt."});
    EXPECT_EQ(defaults.snapshot(), before);
    EXPECT_EQ(view.texts[TextField::UserName], "Grace Hopper");
}

TEST_F(TRSettingsViewControllerTest, ExportWritesPersonalDataOnlyWhenAskedAndAlertsWithTheFileURL) {
    load();
    for (bool personal : {false, true}) {
        std::string path = (directory / (personal ? "with.trxsettings" : "without.trxsettings")).string();
        view.exportChoice = TRSettingsView::SaveChoice{path, personal};
        controller->exportSettingsButtonClicked();
        fake::FakeUserDefaults otherDefaults;
        otherDefaults.setObject("firstStart", true);
        TRNotificationCenter otherCenter;
        fake::FakeWorkspace otherWorkspace;
        TRUserInfo other(otherDefaults, otherWorkspace, otherCenter, &propertyLists);
        ASSERT_TRUE(other.loadUserInfoFromPath(path));
        EXPECT_EQ(other.userID() == std::optional<std::string>("Grace Hopper"), personal);
    }
    EXPECT_TRUE(view.alerts.empty());

    view.exportChoice =
        TRSettingsView::SaveChoice{(directory / "no folder" / "Settings.trxsettings").string(), false};
    controller->exportSettingsButtonClicked();
    ASSERT_EQ(view.alerts.size(), 1u);
    EXPECT_EQ(view.alerts[0], "Could not save settings | Settings could not be exported - you might not have "
                              "permissions to write to file://" +
                                  directory.string() + "/no%20folder/Settings.trxsettings!");
}

TEST_F(TRSettingsViewControllerTest, ResetAsksFirstAndOnlyAgreementRestoresTheDefaults) {
    userInfo->setMinimumIdleTime(60);
    userInfo->setShouldRecordScreenshots(false);
    userInfo->setScreenshotQuality(2);
    userInfo->setUserID("someone");
    userInfo->setURLMappings({{"a.example", "A"}});
    load();
    view.agreeToReset = false;
    controller->resetToDefaultsButtonClicked();
    EXPECT_EQ(view.resetQuestions, 1);
    EXPECT_EQ(userInfo->userID(), "someone") << "declined: nothing goes";
    EXPECT_EQ(userInfo->URLMappings(), (TRUserInfo::StringMap{{"a.example", "A"}}));
    EXPECT_EQ(view.minutes, 1);

    view.agreeToReset = true;
    controller->resetToDefaultsButtonClicked();
    EXPECT_EQ(view.resetQuestions, 2);
    EXPECT_TRUE(view.alerts.empty());
    EXPECT_EQ(view.texts[TextField::UserName], "Grace Hopper");
    EXPECT_EQ(view.texts[TextField::DeviceName], "Heron");
    EXPECT_EQ(view.texts[TextField::ServerAddress], "http://127.0.0.1:8182");
    EXPECT_EQ(view.minutes, 10);
    EXPECT_TRUE(view.screenshots);
    EXPECT_EQ(view.quality, 1);
}

TEST_F(TRSettingsViewControllerTest, AServerAddressIsCheckedAsTypedAndOnlyAWorkingOneIsStored) {
    load();
    using Note = TRSettingsView::ServerAddressNote;
    struct Case {
        const char* typed;
        Note note;
        const char* stored;
    };
    const Case cases[] = {
        {"not a url", Note::NotAnAddress, "http://127.0.0.1:8182"},
        {"127.0.0.1:8182", Note::NotAnAddress, "http://127.0.0.1:8182"},
        {"ftp://example.org", Note::NotAnAddress, "http://127.0.0.1:8182"},
        {"https://dunmere.example.org", Note::AfterRestart, "https://dunmere.example.org"},
        {"http://127.0.0.1:8182", Note::None, "http://127.0.0.1:8182"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        view.texts[TextField::ServerAddress] = c.typed;
        controller->serverAddressEdited();
        EXPECT_EQ(view.note, c.note) << "as typed";
        EXPECT_EQ(view.problem.empty(), c.note != Note::NotAnAddress);
        controller->textFieldDidReturn(TextField::ServerAddress);
        EXPECT_EQ(view.note, c.note) << "after Return";
        EXPECT_EQ(userInfo->serverAddress(), c.stored);
        EXPECT_EQ(view.texts[TextField::ServerAddress], c.typed) << "the field keeps what was typed";
    }
}

TEST_F(TRSettingsViewControllerTest, ScreenshotsTheDesktopRefusesShowOffAndTheStoredChoiceStays) {
    userInfo->setShouldRecordScreenshots(true);
    load();
    EXPECT_TRUE(view.screenshots);
    EXPECT_TRUE(view.screenshotsAvailable);
    controller->screenshotsRefusedByDesktop();
    EXPECT_FALSE(view.screenshots);
    EXPECT_FALSE(view.screenshotsAvailable);
    EXPECT_TRUE(userInfo->shouldRecordScreenshots()) << "kept for a start where they work";
    // Later fills of the controls (a reset here) keep showing it.
    controller->resetToDefaultsButtonClicked();
    EXPECT_FALSE(view.screenshots);
    EXPECT_FALSE(view.screenshotsAvailable);
    EXPECT_TRUE(userInfo->shouldRecordScreenshots());
}

TEST_F(TRSettingsViewControllerTest, StartAtLoginShowsWhetherTheEntryExistsAfterEveryChange) {
    load();
    EXPECT_FALSE(view.startAtLogin);
    controller->startAtLoginValueChanged(true);
    EXPECT_TRUE(loginItem.isEnabled());
    EXPECT_TRUE(view.startAtLogin);

    loginItem.failNextChange = true;
    controller->startAtLoginValueChanged(false);
    EXPECT_TRUE(view.startAtLogin) << "a failed change shows the entry that is still there";
    ASSERT_EQ(view.alerts.size(), 1u);
    EXPECT_EQ(view.alerts[0], "Could not change start at login | Permission denied");
}

} // namespace
} // namespace tr
