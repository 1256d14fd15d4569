// The record window's controller against a fake window, over a project controller that talks to
// a FakeDunmere on the fake platform.
#include "projects/TRRecordActivityWindowController.h"

#include <gtest/gtest.h>

#include <map>

#include "ProjectsTestSupport.h"
#include "platform/fake/FakeUserDefaults.h"

namespace tr {
namespace {

using namespace std::chrono_literals;
using test::FakeDunmere;
using Field = TRRecordActivityWindowView::Field;
using InfoRow = TRRecordActivityWindowView::InfoRow;

class FakeRecordWindow : public TRRecordActivityWindowView {
public:
    std::string fieldText(Field field) const override { return texts.count(field) ? texts.at(field) : ""; }
    void setFieldText(Field field, const std::string& text) override { texts[field] = text; }
    void reloadFieldList(Field field) override { ++reloads[field]; }
    TRUtils::RGBColor colorWellColor() const override { return well; }
    void setColorWellColor(const TRUtils::RGBColor& color) override { well = color; }
    void setColorWellEnabled(bool enabled) override { wellEnabled = enabled; }
    void closeColorPanel() override { panelOpen = false; }
    void setRecordButton(const std::string& title, int tag, bool enabled) override {
        buttonTitle = title;
        buttonTag = tag;
        buttonEnabled = enabled;
    }
    void setInfoRowVisible(InfoRow row, bool visible, bool animated) override {
        rows[row] = visible;
        lastRowAnimated = animated;
    }
    AlertAnswer runAlert(const Alert& alert) override {
        alerts.push_back(alert);
        return nextAnswer;
    }
    void close() override { closed = true; }

    bool row(InfoRow r) const { return rows.count(r) && rows.at(r); }
    // The rows shown, as letters: P new project, A new activity, C colour in use, R already recording.
    std::string shownRows() const {
        std::string s;
        s += row(InfoRow::NewProject) ? "P" : "";
        s += row(InfoRow::NewActivity) ? "A" : "";
        s += row(InfoRow::ColorAlreadyInUse) ? "C" : "";
        s += row(InfoRow::AlreadyRecordingThisActivity) ? "R" : "";
        return s;
    }

    std::map<Field, std::string> texts;
    std::map<Field, int> reloads;
    TRUtils::RGBColor well{0.5, 0.5, 0.5, 1};
    bool wellEnabled = true;
    bool panelOpen = false;
    std::string buttonTitle;
    int buttonTag = 0;
    bool buttonEnabled = false;
    std::map<InfoRow, bool> rows;
    bool lastRowAnimated = false;
    std::vector<Alert> alerts;
    AlertAnswer nextAnswer;
    bool closed = false;
};

class RecordWindowTest : public test::ProjectsFixture {
protected:
    RecordWindowTest() {
        server.projects = {{"1", "Workshop", "#ff0000"},
                           {"2", "Work", "#00ff00"},
                           {"3", "Café", "#0000ff"},
                           {"4", "Empty", "#123456"}};
        server.addActivity("10", "Writing", "Workshop");
        server.addActivity("11", "Reading", "Workshop");
        startPolling();
    }

    std::shared_ptr<TRRecordActivityWindowController> open(std::shared_ptr<TRProject> project = nullptr) {
        auto window = TRRecordActivityWindowController::create(*controller, defaults, scheduler.mainQueue(),
                                                               scheduler, std::move(project), nullptr);
        scheduler.runUntilIdle();
        window->windowDidLoad(&view);
        return window;
    }

    void type(TRRecordActivityWindowController& window, Field field, const std::string& text) {
        view.texts[field] = text;
        window.controlTextDidChange(field);
    }

    std::shared_ptr<TRProject> listed(const std::string& name) {
        for (const auto& p : controller->currentProjectList()) {
            if (p->name() == name) {
                return p;
            }
        }
        return nullptr;
    }

    fake::FakeUserDefaults defaults;
    FakeRecordWindow view;
};

TEST_F(RecordWindowTest, LoadingFillsTheFieldsAndHidesTheRows) {
    auto window = open(listed("Work"));
    EXPECT_EQ(view.texts[Field::Project], "Work");
    EXPECT_EQ(view.shownRows(), "");
    EXPECT_FALSE(view.lastRowAnimated);
    EXPECT_EQ(view.well, TRUtils::colorFromHexString("#00ff00"));
    EXPECT_FALSE(view.wellEnabled);
    EXPECT_EQ(view.buttonTitle, "Record");
    EXPECT_FALSE(view.buttonEnabled);
}

TEST_F(RecordWindowTest, TypingAProjectChoosesTheFirstNameThatStartsWithTheText) {
    struct Case {
        const char* typed;
        const char* chosen; // nullptr: none
        const char* rows;
        bool wellEnabled;
    };
    const Case cases[] = {
        {"Work", "Workshop", "", false}, // the first name starting with the text wins over a later exact
                                         // match
        {"wor", "Workshop", "", false},  // letter case aside
        {"W", "Workshop", "", false},      {"CAFÉ", "Café", "", false}, {"Garden", nullptr, "P", true},
        {"Workshops", nullptr, "P", true}, {"", nullptr, "", false},
    };
    auto window = open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        view.panelOpen = true;
        view.well = {0.5, 0.5, 0.5, 1}; // a colour no project has
        type(*window, Field::Project, c.typed);
        EXPECT_EQ(window->project() ? window->project()->name() : std::nullopt,
                  c.chosen ? std::optional<std::string>(c.chosen) : std::nullopt);
        EXPECT_EQ(view.shownRows(), c.rows);
        EXPECT_EQ(view.wellEnabled, c.wellEnabled);
        EXPECT_EQ(view.panelOpen, c.wellEnabled);       // a disabled well closes the colour panel
        EXPECT_EQ(view.texts[Field::Project], c.typed); // the typed text is left alone
    }
}

TEST_F(RecordWindowTest, TheActivityFieldListsTheChosenProjectsActivities) {
    auto window = open();
    type(*window, Field::Project, "Works");
    ASSERT_EQ(window->numberOfItems(Field::Activity), 2u);
    EXPECT_EQ(window->itemText(Field::Activity, 1), "Reading");
    EXPECT_EQ(window->itemText(Field::Activity, 2), std::nullopt);
    type(*window, Field::Activity, "wri");
    ASSERT_TRUE(window->activity());
    EXPECT_EQ(window->activity()->name(), "Writing");
    EXPECT_EQ(view.shownRows(), "");
    EXPECT_TRUE(view.buttonEnabled);
    // A project without activities: any activity text is a new activity.
    type(*window, Field::Project, "Empty");
    EXPECT_EQ(window->numberOfItems(Field::Activity), 0u);
    type(*window, Field::Activity, "Writing");
    EXPECT_EQ(window->activity(), nullptr);
    EXPECT_EQ(view.shownRows(), "A");
}

TEST_F(RecordWindowTest, PicksOutsideTheListChangeNothing) {
    auto window = open();
    window->comboBoxSelectionDidChange(Field::Project, 0);
    EXPECT_EQ(window->project(), listed("Workshop"));
    EXPECT_EQ(view.reloads[Field::Activity], 1);
    const std::optional<std::size_t> outside[] = {std::nullopt, 4, 99};
    for (const auto& index : outside) {
        window->comboBoxSelectionDidChange(Field::Project, index);
        window->comboBoxSelectionDidChange(Field::Activity, index);
    }
    EXPECT_EQ(window->project(), listed("Workshop"));
    EXPECT_EQ(window->activity(), nullptr);
    EXPECT_EQ(view.reloads[Field::Activity], 1);
}

TEST_F(RecordWindowTest, AnExistingProjectIsUsedAsItIsAndTheWindowCloses) {
    auto window = open();
    type(*window, Field::Project, "Caf");
    EXPECT_EQ(view.well, TRUtils::colorFromHexString("#0000ff"));
    type(*window, Field::Activity, "Tasting");
    EXPECT_EQ(view.shownRows(), "A");
    ASSERT_TRUE(view.buttonEnabled);
    window->recordButtonClicked();
    scheduler.runUntilIdle();
    EXPECT_TRUE(view.closed);
    EXPECT_EQ(requestsTo("POST", "/mirror/RMProjects"), 0u);
    ASSERT_EQ(server.activities.size(), 3u);
    EXPECT_EQ(server.activities.back().name, "Tasting");
    EXPECT_EQ(server.activities.back().projectName, "Café");
    EXPECT_EQ(controller->currentlyRecordingActivity()->name(), "Tasting");
}

TEST_F(RecordWindowTest, ANewProjectWithAColourAlreadyUsedWarnsAndIsStillCreated) {
    auto window = open();
    type(*window, Field::Project, "Garden");
    view.well = TRUtils::colorFromHexString("#FF0000"); // Workshop's colour, picked in the well
    window->colorWellDidPickColor();
    EXPECT_EQ(view.shownRows(), "PC");
    view.well = {1.0, 0.5, 0.0, 1};
    window->colorWellDidPickColor();
    EXPECT_EQ(view.shownRows(), "P");
    view.well = TRUtils::colorFromHexString("#ff0000");
    window->colorWellDidPickColor();
    type(*window, Field::Activity, "Digging");
    window->recordButtonClicked();
    scheduler.runUntilIdle();
    EXPECT_TRUE(view.closed);
    ASSERT_EQ(server.projects.size(), 5u);
    EXPECT_EQ(server.projects.back().name, "Garden");
    EXPECT_EQ(server.projects.back().color, "#ff0000");
    EXPECT_EQ(server.activities.back().name, "Digging");
    EXPECT_EQ(server.activities.back().projectName, "Garden");
}

TEST_F(RecordWindowTest, ClearingTheProjectFieldHidesItsRowsAndDisablesWellAndButton) {
    auto window = open();
    type(*window, Field::Project, "Garden");
    view.well = TRUtils::colorFromHexString("#00ff00");
    window->colorWellDidPickColor();
    type(*window, Field::Activity, "Digging");
    EXPECT_EQ(view.shownRows(), "PAC");
    EXPECT_TRUE(view.buttonEnabled);
    view.panelOpen = true;
    type(*window, Field::Project, "");
    EXPECT_EQ(view.shownRows(), "A");
    EXPECT_FALSE(view.wellEnabled);
    EXPECT_FALSE(view.panelOpen);
    EXPECT_FALSE(view.buttonEnabled);
}

TEST_F(RecordWindowTest, TheRunningActivityShowsStopWhichStopsItAndCloses) {
    server.addActivity("12", "Writing", "Workshop", std::nullopt);
    scheduler.advance(3s);
    scheduler.advance(3s); // the running activity now refers to the listed project record
    auto window = open(listed("Workshop"));
    type(*window, Field::Activity, "Writing");
    EXPECT_EQ(view.buttonTitle, "Stop");
    EXPECT_EQ(view.buttonTag, 2);
    EXPECT_TRUE(view.buttonEnabled);
    EXPECT_EQ(view.shownRows(), "R");
    type(*window, Field::Activity, "Writin"); // not the same text: a new recording
    EXPECT_EQ(view.buttonTitle, "Record");
    EXPECT_EQ(view.shownRows(), "");
    type(*window, Field::Activity, "Writing");
    window->recordButtonClicked();
    EXPECT_TRUE(view.closed);
    scheduler.runUntilIdle();
    EXPECT_EQ(requestsTo("PUT", "/mirror/RMActivities/12"), 1u);
    EXPECT_EQ(controller->currentlyRecordingActivity(), nullptr);
}

TEST_F(RecordWindowTest, TheAlertAsksBeforeReplacingARecordingUntilSuppressed) {
    server.addActivity("12", "Writing", "Workshop", std::nullopt);
    scheduler.advance(3s);
    auto window = open();
    type(*window, Field::Project, "Work");
    type(*window, Field::Activity, "Planning");
    view.nextAnswer = {false, true}; // "Cancel" with the box ticked
    window->recordButtonClicked();
    ASSERT_EQ(view.alerts.size(), 1u);
    EXPECT_EQ(view.alerts[0].messageText, "Another activity (\"Writing\") is already recording!");
    EXPECT_EQ(view.alerts[0].defaultButton, "Continue");
    EXPECT_EQ(view.alerts[0].alternateButton, "Cancel");
    EXPECT_EQ(view.alerts[0].informativeText,
              "Click 'Continue' to stop the current activity and start recording the new one.");
    EXPECT_TRUE(view.alerts[0].showsSuppressionButton);
    EXPECT_EQ(defaults.boolForKey("alreadyRecordingActivityWarning"), true);
    EXPECT_FALSE(view.closed);
    scheduler.runUntilIdle();
    EXPECT_EQ(requestsTo("PUT", "/mirror/RMActivities"), 0u);

    window->recordButtonClicked(); // no alert any more
    EXPECT_EQ(view.alerts.size(), 1u);
    EXPECT_TRUE(view.closed);
    scheduler.runUntilIdle();
    EXPECT_EQ(requestsTo("PUT", "/mirror/RMActivities/12"), 1u);
    EXPECT_EQ(controller->currentlyRecordingActivity()->name(), "Planning");
}

TEST_F(RecordWindowTest, ContinueInTheAlertStartsTheRecording) {
    server.addActivity("12", "Writing", "Workshop", std::nullopt);
    scheduler.advance(3s);
    auto window = open(listed("Work"));
    type(*window, Field::Activity, "Planning");
    view.nextAnswer = {true, false};
    window->recordButtonClicked();
    EXPECT_EQ(view.alerts.size(), 1u);
    EXPECT_EQ(defaults.boolForKey("alreadyRecordingActivityWarning"), std::nullopt);
    EXPECT_TRUE(view.closed);
    scheduler.runUntilIdle();
    EXPECT_EQ(controller->currentlyRecordingActivity()->name(), "Planning");
}

TEST_F(RecordWindowTest, AnActivityLeftChosenUnderANewProjectAbortsTheStart) {
    auto window = open();
    window->comboBoxSelectionDidChange(Field::Project, 0);
    view.texts[Field::Project] = "Workshop";
    window->comboBoxSelectionDidChange(Field::Activity, 1);
    view.texts[Field::Activity] = "Reading";
    type(*window, Field::Project, "Pottery");
    EXPECT_NE(window->activity(), nullptr);
    http.clearRequests();
    window->recordButtonClicked();
    scheduler.runUntilIdle();
    EXPECT_TRUE(
        log.contains("User Interface", kTRLogError, "Project == nil, but activity != nil! Abort send."));
    EXPECT_FALSE(view.closed);
    EXPECT_EQ(requestsTo("POST", "/mirror/"), 0u);
}

TEST_F(RecordWindowTest, AnOpenWindowFollowsListChangesAndAClosedOneNoLonger) {
    auto window = open();
    auto closedWindow = open();
    FakeRecordWindow closedView;
    closedWindow->windowDidLoad(&closedView);
    closedWindow->windowWillClose();
    std::weak_ptr<TRRecordActivityWindowController> closedWeak = closedWindow;
    closedWindow.reset();
    scheduler.runUntilIdle();
    EXPECT_TRUE(closedWeak.expired()); // the project controller let go of it

    server.projects.push_back({"5", "Garden", "#00aa00"});
    scheduler.advance(3s);
    EXPECT_EQ(window->projects().size(), 5u);
    EXPECT_EQ(view.reloads[Field::Project], 1);
    EXPECT_EQ(view.reloads[Field::Activity], 1);
    EXPECT_EQ(closedView.reloads[Field::Project], 0);
}

} // namespace
} // namespace tr
