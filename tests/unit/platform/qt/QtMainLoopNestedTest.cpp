// Quitting the Qt main loop while a modal dialog or a menu runs an event loop of its own inside it:
// the quit must not wait for the user to close them.
#include <gtest/gtest.h>

#include <QDialog>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <functional>

#include "QtTestApplication.h"
#include "platform/qt/QtMainLoop.h"

namespace tr {
namespace {

TEST(QtMainLoopNestedTest, QuitEndsTheRunWhileAModalDialogOrAMenuIsOpen) {
    struct Case {
        const char* what;
        // Runs a nested loop until the widget is closed.
        std::function<void()> open;
    };
    const Case cases[] = {
        {"dialog",
         [] {
             QDialog dialog;
             dialog.exec();
         }},
        {"message box",
         [] {
             QMessageBox box(QMessageBox::Warning, "Export", "The file could not be written.");
             box.exec();
         }},
        {"menu",
         [] {
             QMenu menu;
             menu.addAction("Quit Tavrin X");
             menu.exec(QPoint(10, 10));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qt_platform::QtMainLoop loop;
        bool returned = false;
        bool rescued = false;
        loop.async([&] {
            // Quit from a task that runs inside the nested loop, as a quit signal's watch does.
            loop.async([&] { loop.quit(7); });
            // Only so that a failing run ends: were this needed, the quit waited for the user.
            QTimer::singleShot(10000, [&] {
                rescued = true;
                if (QWidget* w = QApplication::activePopupWidget()) {
                    w->close();
                }
                if (QWidget* w = QApplication::activeModalWidget()) {
                    w->close();
                }
            });
            c.open();
            returned = true;
        });
        EXPECT_EQ(loop.run(), 7);
        EXPECT_TRUE(returned);
        EXPECT_FALSE(rescued);
    }
}

} // namespace
} // namespace tr
