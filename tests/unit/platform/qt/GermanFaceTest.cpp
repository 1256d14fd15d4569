// The windows outside the preferences in German: the record window with its rows and its alert,
// the status menu, the tray's tooltip and the accessibility question and notice show no English;
// nor do the notices the platform and the server watch hand to the window, nor --help.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include "ProjectsTestSupport.h"
#include "app/TRCommandLine.h"
#include "QtTestApplication.h"
#include "VisibleTexts.h"
#include "menu/ui/TRMenuQtView.h"
#include "platform/fake/FakeAccessibility.h"
#include "platform/fake/FakeUserDefaults.h"
#include "platform/qt/QtAccessibility.h"
#include "platform/qt/QtStatusItem.h"
#include "platform/qt/QtTranslation.h"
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

TEST_F(GermanFaceTest, NoticesWithTheirFilledInPartsAreGerman) {
    struct Case {
        const char* english;
        const char* german; // a part of the German text
    };
    const Case cases[] = {
        {"No graphical session: focus changes, window titles, screenshots and idle time are not recorded.",
         "Keine grafische Sitzung"},
        // Two filled-in parts: the extension's name stays, the sentence's part is translated.
        {"The GNOME Shell extension of Tavrin X (tavrin-x@example.org) is not installed: Tavrin X sees only the "
         "X11 applications of this session.",
         "(tavrin-x@example.org) ist nicht installiert: Tavrin X sieht nur die X11-Anwendungen dieser Sitzung."},
        {"The GNOME Shell extension of Tavrin X is turned on and starts when you log in again. Until then "
         "Tavrin X sees no window of this session.",
         "Bis dahin sieht Tavrin X kein Fenster dieser Sitzung."},
        {"Another account on this computer holds the address of your local server (127.0.0.1:8182), so Tavrin "
         "X sends it nothing. What you do is kept on this computer and sent once your own server runs; Tavrin X "
         "keeps trying to start it.",
         "Adresse Ihres lokalen Servers (127.0.0.1:8182)"},
    };
    ASSERT_TRUE(qt_platform::installTranslations(translations, QLocale(QLocale::German, QLocale::Germany)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.english);
        EXPECT_TRUE(qt_platform::translatedText(c.english).contains(QString::fromUtf8(c.german)))
            << qt_platform::translatedText(c.english).toStdString();
    }
    EXPECT_EQ(qt_platform::translatedText("A notice nobody translated (%@)."), "A notice nobody translated (%@).");
    qt_platform::removeTranslations();
    EXPECT_EQ(qt_platform::translatedText(cases[1].english), cases[1].english) << "English without a translation";
}

TEST_F(GermanFaceTest, TheHelpIsGermanWhereTheLocaleAsksForIt) {
    const char* help = "Usage: tavrin-x [--verbose]\n";
    EXPECT_EQ(qt_platform::translatedHelp(translations, help, QLocale(QLocale::German)), help)
        << "a text the translation does not hold stays English";
    const QString german = qt_platform::translatedHelp(translations, kTRCommandLineHelp, QLocale(QLocale::German));
    EXPECT_TRUE(german.startsWith("Aufruf: tavrin-x [--verbose]\n")) << german.toStdString();
    EXPECT_TRUE(german.contains("-h, --help      diese Hilfe zeigen und beenden"));
    EXPECT_EQ(qt_platform::translatedHelp(translations, kTRCommandLineHelp, QLocale(QLocale::French)),
              kTRCommandLineHelp);
}

} // namespace
} // namespace tr
