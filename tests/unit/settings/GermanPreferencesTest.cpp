// The preferences window in German: every pane, the notices, the notes under the fields, the
// About box, the reset question and the application chooser show no English text.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "PreferencesTestSupport.h"
#include "QtTestApplication.h"
#include "VisibleTexts.h"
#include "settings/TRMainWindowController.h"
#include "settings/ui/TRApplicationChooser.h"
#include "settings/ui/TRMainWindow.h"
#include "settings/ui/TRSettingsPane.h"

namespace tr {
namespace {

class GermanPreferencesTest : public test::PreferencesFixture {
protected:
    // The window as a first start without a tray shows it, with a wrong address typed.
    std::unique_ptr<TRMainWindow> open() {
        controller = std::make_unique<TRMainWindowController>(context(), nullptr);
        auto window = std::make_unique<TRMainWindow>(*controller);
        window->showNotice(TRMainWindow::kNoTrayNotice);
        window->settingsPane()->showScreenshotNotice();
        window->settingsPane()->setServerAddressNote(TRSettingsView::ServerAddressNote::NotAnAddress, "why");
        return window;
    }
    std::unique_ptr<TRMainWindowController> controller;
};

TEST_F(GermanPreferencesTest, EveryTextOfTheWindowItsDialogsAndTheChooserIsGerman) {
    userInfo->setSpecialApplications(TRUserInfo::StringSet{"file:///usr/share/applications/gone.desktop"});
    const QString translations = TR_TEST_TRANSLATIONS_DIRECTORY;
    for (const auto& tab : TRMainWindowController::kTabItems) {
        test::expectGermanEverywhere(translations, tab.toolbarItem, [&] {
            auto window = open();
            window->toolbarAction(tab.toolbarItem)->trigger();
            auto texts = test::visibleTexts(window.get());
            window.reset();
            return texts;
        });
    }
    test::expectGermanEverywhere(translations, "About", [&] {
        auto window = open();
        window->show();
        window->showAbout();
        auto texts = test::visibleTexts(window->aboutBox());
        window.reset();
        return texts;
    });
    test::expectGermanEverywhere(translations, "the reset question", [&] {
        auto window = open();
        window->show();
        std::vector<test::VisibleText> texts;
        QTimer::singleShot(50, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts = test::visibleTexts(box);
                box->reject();
            }
        });
        window->settingsPane()->confirmResetToDefaults();
        window.reset();
        return texts;
    });
    test::expectGermanEverywhere(translations, "the chooser", [&] {
        TRApplicationChooser chooser({{"file:///usr/share/applications/xterm.desktop", "XTerm", ""}}, nullptr);
        return test::visibleTexts(&chooser);
    });
}

} // namespace
} // namespace tr
