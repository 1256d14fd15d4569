// The windows outside the preferences in German: the record window with its rows and its alert,
// the status menu, the tray's tooltip and the accessibility question and notice show no English.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include "ProjectsTestSupport.h"
#include "QtTestApplication.h"
#include "VisibleTexts.h"
#include "menu/ui/TRMenuQtView.h"
#include "platform/fake/FakeAccessibility.h"
#include "platform/fake/FakeUserDefaults.h"
#include "platform/qt/QtAccessibility.h"
#include "platform/qt/QtStatusItem.h"
#include "projects/TRRecordActivityWindowController.h"
#include "projects/ui/TRRecordActivityWindow.h"

namespace tr {
namespace {

using InfoRow = TRRecordActivityWindowView::InfoRow;

class GermanFaceTest : public test::ProjectsFixture {
protected:
    GermanFaceTest() {
        server.projects = {{"1", "Workshop", "#ff0000"}};
        startPolling();
    }
    fake::FakeUserDefaults defaults;
    const QString translations = TR_TEST_TRANSLATIONS_DIRECTORY;
};

TEST_F(GermanFaceTest, TheRecordWindowItsRowsAndItsAlertAreGerman) {
    test::expectGermanEverywhere(translations, "the record window", [&] {
        auto controller = TRRecordActivityWindowController::create(*this->controller, defaults,
                                                                   scheduler.mainQueue(), scheduler, nullptr, nullptr);
        auto* window = new TRRecordActivityWindow(controller);
        for (InfoRow row : {InfoRow::NewProject, InfoRow::NewActivity, InfoRow::ColorAlreadyInUse,
                            InfoRow::AlreadyRecordingThisActivity}) {
            window->setInfoRowVisible(row, true, false);
        }
        window->setRecordButton("Stop", 2, true);
        auto texts = test::visibleTexts(window);
        std::vector<test::VisibleText> alertTexts;
        QTimer::singleShot(50, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                alertTexts = test::visibleTexts(box);
                box->reject();
            }
        });
        window->present();
        TRRecordActivityWindowView::Alert alert;
        alert.messageText = "Another activity (\"Writing\") is already recording!";
        alert.defaultButton = "Continue";
        alert.alternateButton = "Cancel";
        alert.informativeText = "Click 'Continue' to stop the current activity and start recording the new one.";
        alert.showsSuppressionButton = true;
        window->runAlert(alert);
        texts.insert(texts.end(), alertTexts.begin(), alertTexts.end());
        delete window;
        return texts;
    });
}

TEST_F(GermanFaceTest, TheMenuTheTrayAndTheAccessibilityDialogsAreGerman) {
    test::expectGermanEverywhere(translations, "the menu", [&] {
        TRMenuQtView view(nullptr);
        auto line = [](const char* identifier, const char* title) {
            TRMenuView::Item item;
            item.identifier = identifier;
            item.title = title;
            return item;
        };
        // The lines as the menu's controller names them.
        view.setItems({line("currentActivity", "No active project/activity."), line("stopRecording", "Stop Recording"),
                       line("projects", "Projects"), line("recordNewActivity", "Record New Activity…"),
                       line("webApp", "Open Web App"), line("diary", "Write to Diary…"),
                       line("privateMode", "Private Mode"), line("preferences", "Preferences…"),
                       line("quit", "Quit Tavrin X")});
        return test::visibleTexts(view.menu());
    });
    test::expectGermanEverywhere(translations, "the tray's tooltip", [&] {
        std::vector<test::VisibleText> texts;
        using State = qt_platform::QtStatusItem::State;
        for (const State& state : {State{}, State{"Thesis/Writing", 3900, true, true, {}},
                                   State{"Thesis/Writing", 30, false, false, {}}}) {
            for (const QString& line : qt_platform::QtStatusItem::toolTip(state).split('\n')) {
                texts.push_back({"tooltip", line});
            }
        }
        return texts;
    });
    test::expectGermanEverywhere(translations, "the accessibility question and notice", [&] {
        fake::FakeAccessibility system;
        qt_platform::QtAccessibility accessibility(system);
        accessibility.askToEnable(nullptr);
        accessibility.showAccessibilityRequiredAlert("logged", nullptr);
        auto texts = test::visibleTexts(accessibility.openQuestion());
        auto notice = test::visibleTexts(accessibility.openNotice());
        texts.insert(texts.end(), notice.begin(), notice.end());
        return texts;
    });
}

} // namespace
} // namespace tr
