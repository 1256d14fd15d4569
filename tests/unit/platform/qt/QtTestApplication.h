#pragma once
// One QApplication for a widget test program (offscreen platform, the bundled images from the
// source tree), made before the first test and destroyed after the last. Qt's own settings (the
// file dialogs' history, QtProject.conf) go to a folder of the program's run, not the user's.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <memory>

#include "platform/qt/QtIcons.h"

namespace tr::test {

class QtApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        m_settings = std::make_unique<QTemporaryDir>();
        qputenv("XDG_CONFIG_HOME", m_settings->path().toLocal8Bit());
        qputenv("QT_QPA_PLATFORM",
                qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
        static int argc = 1;
        static char name[] = "qt_widget_tests";
        static char* argv[] = {name, nullptr};
        m_app = std::make_unique<QApplication>(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        qt_platform::QtIcons::setImageDirectory(TR_TEST_IMAGE_DIRECTORY);
    }
    void TearDown() override {
        m_app.reset();
        m_settings.reset();
    }

private:
    std::unique_ptr<QTemporaryDir> m_settings;
    std::unique_ptr<QApplication> m_app;
};

// Registered once for the whole program, whichever test files include this.
inline const ::testing::Environment* const kQtApplicationEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

} // namespace tr::test
