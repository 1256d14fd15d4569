// The preferences window's real widgets (offscreen) over its controllers and the real store: the
// window's frame after each toolbar button, the settings pane's controls and file panels, the
// application chooser, and editing the URL mappings table with the keyboard.
#include <gtest/gtest.h>

#include <algorithm>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QWindow>
#include <optional>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "PreferencesTestSupport.h"
#include "platform/fake/FakeAccessibility.h"
#include "platform/qt/QtAccessibility.h"
#include "QtTestApplication.h"
#include "settings/TRMainWindowController.h"
#include "settings/TRSettingsViewController.h"
#include "settings/TRURLMappingViewController.h"
#include "settings/ui/TRApplicationChooser.h"
#include "settings/ui/TRMainWindow.h"
#include "settings/ui/TRNoticeWidget.h"
#include "settings/ui/TRSettingsPane.h"
#include "settings/ui/TRSpecialApplicationsPane.h"
#include "settings/ui/TRURLMappingPane.h"

namespace tr {
namespace {

using TextField = TRSettingsView::TextField;

// Runs `act` on the first modal widget of type T once its dialog runs its own loop. A dialog
// answered while exec() is still showing it (before its loop starts) would wait for ever, so the
// dialog must have been seen on two ticks of the timer, the second from inside its loop.
template <typename T> void whenModal(std::function<void(T*)> act) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    auto seen = std::make_shared<QPointer<QWidget>>();
    QObject::connect(timer, &QTimer::timeout, [timer, act, seen] {
        auto* widget = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!widget || !widget->isVisible()) {
            return;
        }
        if (*seen != widget) {
            *seen = widget;
            return;
        }
        timer->stop();
        timer->deleteLater();
        act(widget);
    });
    timer->start();
}

// Types the path into the panel's file name field, as a user would, and confirms.
void chooseFile(QFileDialog* panel, const std::string& path) {
    auto* name = panel->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->setText(QString::fromStdString(path));
    static_cast<QDialog*>(panel)->accept();
}

class PreferencesWindowTest : public test::PreferencesFixture {
protected:
    TRMainWindow& open() {
        controller = std::make_unique<TRMainWindowController>(context(), [this] { ++hookRuns; });
        window = std::make_unique<TRMainWindow>(*controller);
        return *window;
    }
    void show() {
        controller->showWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    QSize contentSize() const { return window->tabView()->size(); }
    // Moves the window and waits until the window system has put it there.
    void moveTo(QPoint position) {
        window->move(position);
        EXPECT_TRUE(QTest::qWaitFor([&] { return window->frameGeometry().topLeft() == position; }, 5000))
            << "the window did not move";
    }
    TRSettingsPane& settings() { return *window->settingsPane(); }
    template <typename T> T* settingsChild(const char* name) { return settings().findChild<T*>(name); }

    int hookRuns = 0;
    std::unique_ptr<TRMainWindowController> controller;
    std::unique_ptr<TRMainWindow> window;
};

TEST_F(PreferencesWindowTest, LoadingRunsTheHookWithoutShowingAndSelectsTheSettingsPane) {
    open();
    EXPECT_EQ(hookRuns, 1);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(window->toolbarAction("Settings")->isChecked());
    EXPECT_EQ(window->tabView()->currentWidget(), window->settingsPane());
    EXPECT_FALSE(window->windowFlags() & Qt::WindowStaysOnTopHint) << "staying on top is the user's choice";
    window->layout()->activate();
    EXPECT_EQ(contentSize(), QSize(448, 367));
}

TEST_F(PreferencesWindowTest, EachToolbarButtonGivesItsContentSizeAndKeepsTheTopEdge) {
    open();
    show();
    moveTo({200, 300});
    const int top = window->frameGeometry().top();
    const int left = window->frameGeometry().left();
    struct Case {
        const char* toolbarItem;
        QWidget* pane;
        QSize content;
    };
    const Case cases[] = {
        {"SpecialApplications", window->specialApplicationsPane(), {480, 272}},
        {"SpecialApplications", window->specialApplicationsPane(), {480, 272}}, // twice: unchanged
        {"URLMappings", window->URLMappingPane(), {480, 314}},
        {"Settings", window->settingsPane(), {448, 367}},
    };
    for (const auto& c : cases) {
        window->toolbarAction(c.toolbarItem)->trigger();
        // The pane's size, or what its controls need when that is more.
        EXPECT_TRUE(QTest::qWaitFor([&] { return contentSize() == c.content.expandedTo(c.pane->minimumSizeHint()); },
                                    5000))
            << c.toolbarItem;
        EXPECT_EQ(contentSize(), c.content.expandedTo(c.pane->minimumSizeHint())) << c.toolbarItem;
        EXPECT_EQ(window->tabView()->currentWidget(), c.pane) << c.toolbarItem;
        EXPECT_EQ(window->frameGeometry().top(), top) << c.toolbarItem;
        EXPECT_EQ(window->frameGeometry().left(), left) << c.toolbarItem;
        EXPECT_EQ(window->height() - window->tabView()->height(), window->toolbar()->height())
            << "nothing but the toolbar above the content";
    }
}

// The first start: the preferences window is shown, then the accessibility question comes. It
// must be a window of its own above the preferences window (transient for it) that blocks only
// that window, with the keyboard; alone (no window shown) it blocks nothing.
TEST_F(PreferencesWindowTest, TheAccessibilityQuestionOpensAboveTheShownWindowAndBlocksOnlyIt) {
    open();
    show();
    fake::FakeAccessibility system;
    qt_platform::QtAccessibility accessibility(system);
    accessibility.setWindowProvider([this]() -> QWidget* { return window.get(); });
    std::optional<bool> answer;
    accessibility.askToEnable([&](bool agreed) { answer = agreed; });
    QMessageBox* question = accessibility.openQuestion();
    ASSERT_NE(question, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(question));
    EXPECT_TRUE(question->isWindow());
    EXPECT_EQ(question->parentWidget(), window.get());
    ASSERT_NE(question->windowHandle(), nullptr);
    EXPECT_EQ(question->windowHandle()->transientParent(), window->windowHandle());
    EXPECT_EQ(question->windowModality(), Qt::WindowModal);
    EXPECT_FALSE(window->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == question; }, 5000))
        << "the question has the keyboard";
    EXPECT_TRUE(QApplication::activeModalWidget() == question);
    // Keys typed now go to the question, not to the window below.
    QTest::keyClick(question, Qt::Key_Escape);
    EXPECT_EQ(answer, false);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(accessibility.openQuestion(), nullptr);

    window->close();
    answer.reset();
    accessibility.askToEnable([&](bool agreed) { answer = agreed; });
    question = accessibility.openQuestion();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->parentWidget(), nullptr) << "a hidden window owns no question";
    EXPECT_EQ(question->windowModality(), Qt::NonModal);
    question->close();
    EXPECT_EQ(answer, false);
}

TEST_F(PreferencesWindowTest, ClosingHidesAndTheSameWindowComesBackWithItsPane) {
    open();
    show();
    window->toolbarAction("URLMappings")->trigger();
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->isVisible());
    controller->showWindow();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->tabView()->currentWidget(), window->URLMappingPane());
    EXPECT_EQ(hookRuns, 1);
}

TEST_F(PreferencesWindowTest, ClosingTheWindowCommitsAFieldStillBeingEdited) {
    open();
    show();
    QLineEdit* device = settings().textField(TextField::DeviceName);
    device->setFocus();
    device->selectAll();
    QTest::keyClicks(device, "Kestrel");
    EXPECT_EQ(userInfo->deviceID(), "Heron");
    window->close();
    EXPECT_EQ(userInfo->deviceID(), "Kestrel");
}

TEST_F(PreferencesWindowTest, IdleTimeOfNinetySecondsShowsOneMinuteAndTheSliderWritesMinutes) {
    userInfo->setMinimumIdleTime(90);
    open();
    auto before = defaults.snapshot();
    auto* slider = settingsChild<QSlider>("minimumIdleTimeSlider");
    EXPECT_EQ(settingsChild<QLabel>("minimumIdleTimeLabel")->text(), "1");
    EXPECT_EQ(slider->value(), 1);
    EXPECT_EQ(defaults.snapshot(), before);

    show();
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_EQ(userInfo->minimumIdleTime(), 120);
    EXPECT_EQ(settingsChild<QLabel>("minimumIdleTimeLabel")->text(), "2");
}

TEST_F(PreferencesWindowTest, ScreenshotsTheDesktopRefusesShowAsASwitchThatIsOffAndCannotBeTurnedOn) {
    userInfo->setShouldRecordScreenshots(true);
    open();
    show();
    auto* box = settingsChild<QCheckBox>("shouldRecordScreenshotsCheckbox");
    auto* quality = settingsChild<QSlider>("screenshotQualitySlider");
    ASSERT_TRUE(box && quality);
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(box->isEnabled());
    controller->settingsViewController().screenshotsRefusedByDesktop();
    EXPECT_FALSE(box->isChecked());
    EXPECT_FALSE(box->isEnabled());
    EXPECT_FALSE(quality->isEnabled());
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_FALSE(box->isChecked());
    EXPECT_TRUE(userInfo->shouldRecordScreenshots()) << "the stored choice stays for a start where they work";
}

TEST_F(PreferencesWindowTest, ServerLightFollowsTheAddressField) {
    serverReachable = true;
    open();
    show();
    auto* light = settingsChild<QLabel>("serverStatusIndicatorImage");
    auto lightName = [light] { return light->property(TRSettingsPane::kStatusImageProperty).toString(); };
    EXPECT_EQ(lightName(), "NSStatusAvailable");
    EXPECT_FALSE(light->pixmap().isNull());

    QLineEdit* address = settings().textField(TextField::ServerAddress);
    address->setFocus();
    address->selectAll();
    QTest::keyClicks(address, "http://127.0.0.1:9999");
    QTest::keyClick(address, Qt::Key_Return);
    EXPECT_EQ(userInfo->serverAddress(), "http://127.0.0.1:9999");
    EXPECT_EQ(lightName(), "NSStatusNone");

    address->selectAll();
    QTest::keyClicks(address, "http://127.0.0.1:8182");
    QTest::keyClick(address, Qt::Key_Return);
    EXPECT_EQ(lightName(), "NSStatusAvailable");
    serverReachable = false;
    notifications.post("ServerUnreachable");
    EXPECT_EQ(lightName(), "NSStatusUnavailable");
    serverReachable = true;
    notifications.post("ServerReachable");
    EXPECT_EQ(lightName(), "NSStatusAvailable");

    // The light reads the field as it is, even before Return.
    address->selectAll();
    QTest::keyClicks(address, "http://elsewhere:8182");
    notifications.post("ServerReachable");
    EXPECT_EQ(lightName(), "NSStatusNone");
}

TEST_F(PreferencesWindowTest, ExportPanelOffersPersonalDataAndWritesTheChosenFile) {
    open();
    show();
    const std::string path = (directory / "Mine.trxsettings").string();
    bool checkboxWasOff = false;
    whenModal<QFileDialog>([&](QFileDialog* panel) {
        EXPECT_EQ(panel->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(panel->nameFilters(), QStringList{"Tavrin X settings (*.trxsettings)"});
        auto* personal = panel->findChild<QCheckBox*>("exportPersonalDataCheckbox");
        ASSERT_NE(personal, nullptr);
        EXPECT_EQ(personal->text(), "Export personal data");
        checkboxWasOff = !personal->isChecked();
        personal->setChecked(true);
        chooseFile(panel, path);
    });
    settingsChild<QPushButton>("exportSettingsButton")->click();
    EXPECT_TRUE(checkboxWasOff);
    std::ifstream in(path);
    std::string contents((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(contents.find("Grace Hopper"), std::string::npos);
}

TEST_F(PreferencesWindowTest, FailedImportShowsTheAlertAndCancelChangesNothing) {
    open();
    show();
    auto before = defaults.snapshot();
    whenModal<QFileDialog>([](QFileDialog* panel) {
        EXPECT_EQ(panel->fileMode(), QFileDialog::ExistingFile);
        panel->reject();
    });
    settingsChild<QPushButton>("importSettingsButton")->click();
    EXPECT_EQ(defaults.snapshot(), before);

    const std::string corrupt = (directory / "corrupt.trxsettings").string();
    std::ofstream(corrupt) << "<plist><dict><key>UserName</key><integer>3</integer></dict></plist>";
    QString alertText, alertInformative;
    whenModal<QFileDialog>([&](QFileDialog* panel) {
        chooseFile(panel, corrupt);
        whenModal<QMessageBox>([&](QMessageBox* alert) {
            alertText = alert->text();
            alertInformative = alert->informativeText();
            alert->accept();
        });
    });
    settingsChild<QPushButton>("importSettingsButton")->click();
    EXPECT_EQ(alertText, "Could not load settings");
    EXPECT_EQ(alertInformative, "Settings could not be imported - the file might be corrupt.");
    EXPECT_EQ(defaults.snapshot(), before);
}

TEST_F(PreferencesWindowTest, CancelledDialogsChangeNothingAndShowNoAlert) {
    catalog.addApplication("gimp.desktop", "GNU Image Manipulation Program");
    userInfo->setSpecialApplications(TRUserInfo::StringSet{"file:///usr/share/applications/zed.desktop",
                                                           "file:///usr/share/applications/gimp.desktop"});
    open();
    show();
    // Any alert is recorded and answered, so that a wrong one cannot hang the test.
    int alerts = 0;
    QTimer alertWatch;
    QObject::connect(&alertWatch, &QTimer::timeout, [&alerts] {
        if (auto* alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            ++alerts;
            alert->accept();
        }
    });
    alertWatch.start(10);
    auto before = defaults.snapshot();
    QListWidget* rows = window->specialApplicationsPane()->applicationsTableView();

    struct Case {
        const char* name;
        std::function<void()> cancel;
    };
    const Case cases[] = {
        {"export panel",
         [&] {
             whenModal<QFileDialog>([this](QFileDialog* panel) {
                 panel->findChild<QCheckBox*>("exportPersonalDataCheckbox")->setChecked(true);
                 panel->findChild<QLineEdit*>("fileNameEdit")
                     ->setText(QString::fromStdString((directory / "Mine.trxsettings").string()));
                 panel->reject();
             });
             settingsChild<QPushButton>("exportSettingsButton")->click();
         }},
        {"chooser",
         [&] {
             window->toolbarAction("SpecialApplications")->trigger();
             whenModal<TRApplicationChooser>([](TRApplicationChooser* chooser) {
                 chooser->list()->item(0)->setSelected(true);
                 chooser->reject();
             });
             window->specialApplicationsPane()->addButton()->click();
         }},
        {"the chooser's program panel, then the chooser",
         [&] {
             whenModal<TRApplicationChooser>([](TRApplicationChooser* chooser) {
                 whenModal<QFileDialog>([](QFileDialog* panel) { panel->reject(); });
                 chooser->otherButton()->click();
                 EXPECT_TRUE(chooser->isVisible()) << "the chooser stays open";
                 chooser->reject();
             });
             window->specialApplicationsPane()->addButton()->click();
         }},
    };
    for (const auto& c : cases) {
        c.cancel();
        EXPECT_EQ(defaults.snapshot(), before) << c.name;
        EXPECT_EQ(alerts, 0) << c.name;
        EXPECT_TRUE(std::filesystem::is_empty(directory)) << c.name;
        // The list is shown again from the store, sorted by name.
        ASSERT_EQ(rows->count(), 2) << c.name;
        EXPECT_EQ(rows->item(0)->text(), "GNU Image Manipulation Program") << c.name;
        EXPECT_EQ(rows->item(1)->text(), "zed") << c.name;
    }
}

TEST_F(PreferencesWindowTest, ChooserAddsTheSearchedApplicationsAndRowsAreSorted) {
    catalog.addApplication("gimp.desktop", "GNU Image Manipulation Program");
    catalog.addApplication("gedit.desktop", "gedit");
    catalog.addApplication("firefox.desktop", "Firefox");
    open();
    show();
    window->toolbarAction("SpecialApplications")->trigger();
    auto* pane = window->specialApplicationsPane();
    whenModal<TRApplicationChooser>([](TRApplicationChooser* chooser) {
        QTest::keyClicks(chooser->searchField(), "g");
        int shown = 0;
        for (int i = 0; i < chooser->list()->count(); ++i) {
            if (!chooser->list()->item(i)->isHidden()) {
                chooser->list()->item(i)->setSelected(true);
                ++shown;
            }
        }
        EXPECT_EQ(shown, 2);
        chooser->addButton()->click();
    });
    pane->addButton()->click();
    ASSERT_EQ(pane->applicationsTableView()->count(), 2);
    EXPECT_EQ(pane->applicationsTableView()->item(0)->text(), "gedit");
    EXPECT_EQ(pane->applicationsTableView()->item(1)->text(), "GNU Image Manipulation Program");
    EXPECT_EQ(userInfo->specialApplications(),
              (TRUserInfo::StringSet{"file:///usr/share/applications/gimp.desktop",
                                     "file:///usr/share/applications/gedit.desktop"}));

    pane->applicationsTableView()->item(0)->setSelected(true);
    pane->removeButton()->click();
    EXPECT_EQ(userInfo->specialApplications(),
              TRUserInfo::StringSet{"file:///usr/share/applications/gimp.desktop"});

    pane->popupButton()->setFocus();
    QTest::keyClick(pane->popupButton(), Qt::Key_Down);
    EXPECT_TRUE(userInfo->specialApplicationsAreBlacklist());
}

TEST_F(PreferencesWindowTest, ChooserOtherAddsAnExecutableByItsIdentity) {
    const std::string tool = (directory / "tool").string();
    std::ofstream(tool) << "#!/bin/sh\n";
    catalog.executables[tool] = "file:///opt/tool";
    open();
    show();
    whenModal<TRApplicationChooser>([&](TRApplicationChooser* chooser) {
        whenModal<QFileDialog>([&](QFileDialog* panel) { chooseFile(panel, tool); });
        chooser->otherButton()->click();
    });
    window->specialApplicationsPane()->addButton()->click();
    EXPECT_EQ(userInfo->specialApplications(), TRUserInfo::StringSet{"file:///opt/tool"});
    EXPECT_EQ(window->specialApplicationsPane()->applicationsTableView()->item(0)->text(), "tool");
}

TEST_F(PreferencesWindowTest, TypingANewMappingWithTabAndReturnStoresItInItsSortedPlace) {
    userInfo->setURLMappings({{"m.example", "M"}});
    open();
    show();
    window->toolbarAction("URLMappings")->trigger();
    auto* pane = window->URLMappingPane();
    QTableView* table = pane->tableView();

    pane->addButton()->click();
    pane->addButton()->click();
    ASSERT_EQ(table->model()->rowCount(), 2) << "one extra row";
    QWidget* editor = QApplication::focusWidget();
    ASSERT_NE(qobject_cast<QLineEdit*>(editor), nullptr);
    QTest::keyClicks(editor, "a\\.example/.*");
    QTest::keyClick(editor, Qt::Key_Tab);
    editor = QApplication::focusWidget();
    ASSERT_NE(qobject_cast<QLineEdit*>(editor), nullptr);
    EXPECT_EQ(table->currentIndex(), table->model()->index(1, 1));
    QTest::keyClicks(editor, "Alpha");
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents(); // the editor commits Return from the event loop

    EXPECT_EQ(userInfo->URLMappings(),
              (TRUserInfo::StringMap{{"m.example", "M"}, {"a\\.example/.*", "Alpha"}}));
    ASSERT_EQ(table->model()->rowCount(), 2);
    EXPECT_EQ(table->model()->index(0, 0).data().toString(), "a\\.example/.*");
    EXPECT_EQ(table->model()->index(0, 1).data().toString(), "Alpha");
}

TEST_F(PreferencesWindowTest, TabAtTheLastCellLeavesTheEditorAndInvalidPatternsAreMarked) {
    userInfo->setURLMappings({{"(broken", "B"}, {"z.example", "Z"}});
    open();
    show();
    window->toolbarAction("URLMappings")->trigger();
    QTableView* table = window->URLMappingPane()->tableView();
    EXPECT_FALSE(table->model()->index(0, 0).data(Qt::DecorationRole).isNull());
    EXPECT_TRUE(table->model()->index(1, 0).data(Qt::DecorationRole).isNull());

    controller->URLMappingViewController().doubleClick(1, 1);
    QWidget* editor = QApplication::focusWidget();
    ASSERT_NE(qobject_cast<QLineEdit*>(editor), nullptr);
    QTest::keyClick(editor, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), editor);
    EXPECT_EQ(table->currentIndex(), table->model()->index(1, 1));
}

TEST_F(PreferencesWindowTest, DoubleClickBelowTheRowsStartsTheExtraRowAndRemoveTakesItWithTheSelectedRows) {
    userInfo->setURLMappings({{"c.example", "C"}, {"a.example", "A"}, {"B.example", "B"}});
    open();
    show();
    window->toolbarAction("URLMappings")->trigger();
    auto* pane = window->URLMappingPane();
    QTableView* table = pane->tableView();
    auto* model = table->model();
    ASSERT_EQ(model->rowCount(), 3);
    const int below = table->rowViewportPosition(2) + 3 * table->rowHeight(2);
    ASSERT_LT(below, table->viewport()->height()) << "room below the rows";

    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, QPoint(20, below));
    ASSERT_EQ(model->rowCount(), 4) << "the extra row";
    QWidget* editor = QApplication::focusWidget();
    ASSERT_NE(qobject_cast<QLineEdit*>(editor), nullptr);
    EXPECT_EQ(table->currentIndex(), model->index(3, 0));
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_EQ(model->rowCount(), 4) << "an empty extra row stays until it is removed";

    for (int row : {0, 2, 3}) {
        table->selectionModel()->select(model->index(row, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    pane->removeButton()->click();
    EXPECT_EQ(userInfo->URLMappings(), (TRUserInfo::StringMap{{"B.example", "B"}}));
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(model->index(0, 0).data().toString(), "B.example");
    EXPECT_EQ(model->index(0, 1).data().toString(), "B");
}

TEST_F(PreferencesWindowTest, SwitchingPanesAwayFromAFocusedFieldMarksNoCellOfTheURLTable) {
    userInfo->setURLMappings({{"a.example", "A"}});
    open();
    show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    settings().textField(TextField::UserName)->setFocus();
    ASSERT_TRUE(settings().textField(TextField::UserName)->hasFocus());
    window->toolbarAction("URLMappings")->trigger();
    QTableView* table = window->URLMappingPane()->tableView();
    EXPECT_FALSE(table->hasFocus());
    EXPECT_FALSE(table->currentIndex().isValid());
    EXPECT_TRUE(window->URLMappingPane()->hasFocus());
}

// --- Notices ---------------------------------------------------------------------------------------

constexpr const char* kDesktopNotice =
    "Wayland session: only X11 applications (running through XWayland) can be seen. Time in native "
    "Wayland windows is recorded for no application, their titles and screenshots are not taken, and "
    "typing in them may count as idle time.";

QStringList noticeTexts(const TRMainWindow& window) {
    QStringList texts;
    for (TRNoticeWidget* notice : window.notices()) {
        texts << notice->text();
    }
    return texts;
}

// Every line of the notice fits inside it: the label has the height its wrapped text needs, and
// the notice lies within the window between the toolbar and the pane.
void expectWhollyShown(const TRMainWindow& window, TRNoticeWidget* notice, const char* pane) {
    QLabel* label = notice->textLabel();
    EXPECT_TRUE(label->isVisible()) << pane;
    EXPECT_GE(label->height(), label->heightForWidth(label->width())) << pane;
    const QRect inWindow(notice->mapTo(&window, QPoint(0, 0)), notice->size());
    EXPECT_TRUE(window.rect().contains(inWindow)) << pane;
    EXPECT_GE(inWindow.top(), window.toolbar()->geometry().bottom()) << pane;
    EXPECT_LE(inWindow.bottom(), window.tabView()->mapTo(&window, QPoint(0, 0)).y()) << pane;
}

TEST_F(PreferencesWindowTest, NoticesShowTheirTextsAboveThePanesOnceEachAndNothingWithoutOne) {
    struct Case {
        const char* name;
        QStringList given; // in the order the program gives them
        QStringList shown;
    };
    const Case cases[] = {
        {"none", {}, {}},
        {"empty text", {""}, {}},
        {"no tray", {TRMainWindow::kNoTrayNotice}, {TRMainWindow::kNoTrayNotice}},
        {"no tray and the desktop's",
         {TRMainWindow::kNoTrayNotice, kDesktopNotice},
         {TRMainWindow::kNoTrayNotice, kDesktopNotice}},
        {"the same text twice", {kDesktopNotice, kDesktopNotice}, {kDesktopNotice}},
    };
    for (const auto& c : cases) {
        open();
        for (const QString& text : c.given) {
            window->showNotice(text);
        }
        EXPECT_FALSE(window->isVisible()) << c.name << ": a notice alone shows no window";
        show();
        EXPECT_EQ(noticeTexts(*window), c.shown) << c.name;
        EXPECT_EQ(window->noticeArea()->isVisible(), !c.shown.isEmpty()) << c.name;
        EXPECT_EQ(contentSize(), QSize(448, 367)) << c.name << ": the pane keeps its size";
        const int above = window->height() - window->tabView()->height() - window->toolbar()->height();
        if (c.shown.isEmpty()) {
            EXPECT_EQ(above, 0) << c.name;
        } else {
            EXPECT_EQ(above, window->noticeArea()->height()) << c.name;
        }
        for (TRNoticeWidget* notice : window->notices()) {
            expectWhollyShown(*window, notice, c.name);
        }
        window.reset();
        controller.reset();
    }
}

TEST_F(PreferencesWindowTest, NoticesFitEveryPaneAndStayAboveIt) {
    open();
    window->showNotice(TRMainWindow::kNoTrayNotice);
    window->showNotice(kDesktopNotice);
    show();
    for (const auto& tab : TRMainWindowController::kTabItems) {
        window->toolbarAction(tab.toolbarItem)->trigger();
        // The notices' heights follow the new width in a later layout round; a slow run may need
        // more than one turn of the event loop for it.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const int paneTop = window->tabView()->mapTo(window.get(), QPoint(0, 0)).y();
                const auto notices = window->notices();
                return std::all_of(notices.begin(), notices.end(), [&](TRNoticeWidget* n) {
                    return n->mapTo(window.get(), QPoint(0, n->height() - 1)).y() <= paneTop;
                });
            },
            5000))
            << tab.toolbarItem;
        EXPECT_EQ(contentSize(), QSize(static_cast<int>(tab.width), static_cast<int>(tab.height))
                                     .expandedTo(window->tabView()->currentWidget()->minimumSizeHint()))
            << tab.toolbarItem;
        for (TRNoticeWidget* notice : window->notices()) {
            EXPECT_EQ(notice->width(), static_cast<int>(tab.width) - 24) << tab.toolbarItem;
            expectWhollyShown(*window, notice, tab.toolbarItem);
        }
    }
}

TEST_F(PreferencesWindowTest, ClosingANoticeHidesItForTheRestOfTheRunAndTheWindowShrinksFromTheBottom) {
    open();
    window->showNotice(TRMainWindow::kNoTrayNotice);
    window->showNotice(kDesktopNotice);
    show();
    moveTo({200, 300});
    const int top = window->frameGeometry().top();
    const int withBoth = window->height();

    window->notices().first()->closeButton()->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->height() < withBoth; }, 5000)) << "the window kept its height";
    EXPECT_EQ(noticeTexts(*window), QStringList{kDesktopNotice});
    EXPECT_EQ(window->frameGeometry().top(), top);

    const int withOne = window->height();
    window->notices().first()->closeButton()->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->height() < withOne; }, 5000)) << "the window kept its height";
    EXPECT_TRUE(window->notices().isEmpty());
    EXPECT_FALSE(window->noticeArea()->isVisible());
    EXPECT_EQ(window->height() - window->tabView()->height(), window->toolbar()->height());
    EXPECT_EQ(window->frameGeometry().top(), top);

    // Said once per run: the program giving the same notice again (the window shown anew) adds nothing.
    window->close();
    window->showNotice(TRMainWindow::kNoTrayNotice);
    controller->showWindow();
    EXPECT_TRUE(window->notices().isEmpty());
    EXPECT_EQ(contentSize(), QSize(448, 367));
}


// --- Keyboard --------------------------------------------------------------------------------------

namespace keyboard {

// The mnemonic letter of a text ("I&mport…" gives 'm'), or 0.
QChar mnemonic(const QString& text) {
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '&') {
            if (text[i + 1] != '&') {
                return text[i + 1].toLower();
            }
            ++i;
        }
    }
    return QChar();
}

} // namespace keyboard

TEST_F(PreferencesWindowTest, EscapeAndCtrlWCloseTheWindowButEscapeInACellEditorOnlyEndsTheEdit) {
    userInfo->setURLMappings({{"a.example", "A"}});
    open();
    show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QLineEdit* userName = settings().textField(TextField::UserName);
    userName->setFocus();
    QTest::keyClick(userName, Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible()) << "Escape in a field closes the window";

    show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window.get(), Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(window->isVisible()) << "Ctrl+W";

    show();
    window->toolbarAction("URLMappings")->trigger();
    controller->URLMappingViewController().doubleClick(0, 0);
    QWidget* editor = QApplication::focusWidget();
    ASSERT_NE(qobject_cast<QLineEdit*>(editor), nullptr);
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_TRUE(window->isVisible()) << "the first Escape ends the edit";
}

TEST_F(PreferencesWindowTest, TabReachesThePaneButtonsWhichShowTheirShortcuts) {
    open();
    show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QWidget* settingsButton = window->toolbar()->widgetForAction(window->toolbarAction("Settings"));
    QWidget* mappingsButton = window->toolbar()->widgetForAction(window->toolbarAction("URLMappings"));
    ASSERT_NE(settingsButton, nullptr);
    settings().textField(TextField::UserName)->setFocus();
    bool reached = false;
    for (int i = 0; i < 40 && !reached; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached = QApplication::focusWidget() == settingsButton;
    }
    EXPECT_TRUE(reached) << "Tab goes round the window through the pane buttons";
    // Space on a focused pane button chooses the pane.
    mappingsButton->setFocus(Qt::TabFocusReason);
    QTest::keyClick(mappingsButton, Qt::Key_Space);
    EXPECT_EQ(window->tabView()->currentWidget(), window->URLMappingPane());
    struct Case {
        const char* item;
        const char* keys;
    };
    for (const Case& c : {Case{"Settings", "Ctrl+1"}, Case{"SpecialApplications", "Ctrl+2"},
                          Case{"URLMappings", "Ctrl+3"}}) {
        EXPECT_TRUE(window->toolbarAction(c.item)->toolTip().contains(c.keys)) << c.item;
    }
    QTest::keyClick(window.get(), Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(window->tabView()->currentWidget(), window->specialApplicationsPane());
}

TEST_F(PreferencesWindowTest, NoTwoControlsOfAPaneShareAnAltKey) {
    open();
    for (QWidget* pane : {static_cast<QWidget*>(window->settingsPane()),
                          static_cast<QWidget*>(window->specialApplicationsPane()),
                          static_cast<QWidget*>(window->URLMappingPane())}) {
        std::map<QChar, QString> seen;
        auto note = [&](const QString& text) {
            const QChar key = keyboard::mnemonic(text);
            if (key.isNull()) {
                return;
            }
            EXPECT_FALSE(seen.count(key)) << "Alt+" << QString(key).toStdString() << ": "
                                          << seen[key].toStdString() << " and " << text.toStdString();
            seen[key] = text;
        };
        for (auto* label : pane->findChildren<QLabel*>()) {
            note(label->text());
        }
        for (auto* button : pane->findChildren<QAbstractButton*>()) {
            note(button->text());
        }
    }
}

TEST_F(PreferencesWindowTest, InTheChooserDownAndReturnFromTheSearchPickTheMatch) {
    catalog.addApplication("gimp.desktop", "GNU Image Manipulation Program");
    catalog.addApplication("firefox.desktop", "Firefox");
    catalog.addApplication("xterm.desktop", "XTerm");
    open();
    show();
    window->toolbarAction("SpecialApplications")->trigger();
    auto* pane = window->specialApplicationsPane();
    struct Case {
        const char* what;
        std::function<void(TRApplicationChooser*)> keys;
        TRUserInfo::StringSet added;
    };
    const Case cases[] = {
        {"Return in the search adds the first match",
         [](TRApplicationChooser* chooser) {
             QTest::keyClicks(chooser->searchField(), "fire");
             QTest::keyClick(chooser->searchField(), Qt::Key_Return);
         },
         {"file:///usr/share/applications/firefox.desktop"}},
        {"Down moves into the list at the match, Return there adds it",
         [](TRApplicationChooser* chooser) {
             QTest::keyClicks(chooser->searchField(), "term");
             QTest::keyClick(chooser->searchField(), Qt::Key_Down);
             EXPECT_EQ(QApplication::focusWidget(), chooser->list());
             ASSERT_NE(chooser->list()->currentItem(), nullptr);
             EXPECT_EQ(chooser->list()->currentItem()->text(), "XTerm");
             QTest::keyClick(chooser->list(), Qt::Key_Return);
         },
         {"file:///usr/share/applications/firefox.desktop", "file:///usr/share/applications/xterm.desktop"}},
        {"Return with no match adds nothing and keeps the chooser open",
         [](TRApplicationChooser* chooser) {
             QTest::keyClicks(chooser->searchField(), "nothing like it");
             QTest::keyClick(chooser->searchField(), Qt::Key_Return);
             EXPECT_TRUE(chooser->isVisible());
             chooser->reject();
         },
         {"file:///usr/share/applications/firefox.desktop", "file:///usr/share/applications/xterm.desktop"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        whenModal<TRApplicationChooser>(c.keys);
        pane->addButton()->click();
        EXPECT_EQ(userInfo->specialApplications(), c.added);
    }
}

TEST_F(PreferencesWindowTest, DeleteRemovesTheChosenMappingsButNotTextInACell) {
    userInfo->setURLMappings({{"a.example", "A"}, {"b.example", "B"}});
    open();
    show();
    window->toolbarAction("URLMappings")->trigger();
    QTableView* table = window->URLMappingPane()->tableView();
    // Delete in a cell editor deletes text, not the row.
    controller->URLMappingViewController().doubleClick(1, 1);
    QWidget* editor = QApplication::focusWidget();
    ASSERT_NE(qobject_cast<QLineEdit*>(editor), nullptr);
    QTest::keyClick(editor, Qt::Key_Home);
    QTest::keyClick(editor, Qt::Key_Delete);
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(userInfo->URLMappings(), (TRUserInfo::StringMap{{"a.example", "A"}, {"b.example", ""}}));

    table->setFocus();
    table->selectRow(0);
    QTest::keyClick(table, Qt::Key_Delete);
    EXPECT_EQ(userInfo->URLMappings(), (TRUserInfo::StringMap{{"b.example", ""}}));
    ASSERT_EQ(table->model()->rowCount(), 1);
}

TEST_F(PreferencesWindowTest, AboutSaysTheVersionTheLicenceAndWhereTheFilesAreAboveTheWindow) {
    open();
    window->setAboutDetails({"9.8.7", "/home/grace/.config/tavrin-x/defaults.plist",
                             "/home/grace/.local/state/tavrin-x", "/home/grace/.local/share/orvella/dunmere"});
    show();
    QAction* about = window->findChild<QAction*>("aboutAction");
    ASSERT_NE(about, nullptr);
    about->trigger();
    QMessageBox* box = window->aboutBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->parentWidget(), window.get());
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(box->text().contains("9.8.7"));
    for (const char* part : {"All rights reserved", "/home/grace/.config/tavrin-x/defaults.plist",
                             "/home/grace/.local/state/tavrin-x", "/home/grace/.local/share/orvella/dunmere"}) {
        EXPECT_TRUE(box->informativeText().contains(part)) << part;
    }
    box->close();
}

TEST_F(PreferencesWindowTest, ResetAsksAboveTheWindowAndCancelKeepsEverything) {
    userInfo->setUserID("someone");
    open();
    show();
    bool asked = false;
    whenModal<QMessageBox>([&](QMessageBox* question) {
        asked = true;
        EXPECT_EQ(question->objectName(), "resetQuestion");
        EXPECT_EQ(question->parentWidget(), window.get());
        EXPECT_TRUE(question->informativeText().contains("URL mappings"));
        EXPECT_TRUE(question->informativeText().contains("list of applications"));
        QTest::keyClick(question, Qt::Key_Escape);
    });
    settingsChild<QPushButton>("resetToDefaultsButton")->click();
    EXPECT_TRUE(asked);
    EXPECT_EQ(userInfo->userID(), "someone");
    EXPECT_EQ(settings().textField(TextField::UserName)->text(), "someone");
}

TEST_F(PreferencesWindowTest, TheAddressNoteFollowsTheTyping) {
    open();
    show();
    QLineEdit* address = settings().textField(TextField::ServerAddress);
    QLabel* note = settings().serverAddressNote();
    EXPECT_FALSE(note->isVisible());
    address->setFocus();
    address->selectAll();
    QTest::keyClicks(address, "not a url");
    EXPECT_TRUE(note->isVisible());
    EXPECT_TRUE(note->text().contains("not saved"));
    QTest::keyClick(address, Qt::Key_Return);
    EXPECT_EQ(userInfo->serverAddress(), "http://127.0.0.1:8182");
    address->selectAll();
    QTest::keyClicks(address, "http://dunmere.example.org:8182");
    EXPECT_TRUE(note->text().contains("next start"));
    QTest::keyClick(address, Qt::Key_Return);
    EXPECT_EQ(userInfo->serverAddress(), "http://dunmere.example.org:8182");
}

TEST_F(PreferencesWindowTest, ThePanesFollowTheWindowWhenTheUserResizesIt) {
    userInfo->setURLMappings({{std::string(200, 'u') + ".example", "Long"}});
    open();
    show();
    for (const auto& tab : TRMainWindowController::kTabItems) {
        SCOPED_TRACE(tab.toolbarItem);
        window->toolbarAction(tab.toolbarItem)->trigger();
        QTest::qWait(10);
        window->resize(900, 700);
        EXPECT_TRUE(QTest::qWaitFor([&] { return contentSize().width() == 900; }, 5000));
        EXPECT_GT(contentSize().height(), static_cast<int>(tab.height));
        EXPECT_LE(window->minimumSize().width(), static_cast<int>(tab.width)) << "it may be made smaller again";
    }
    // A pattern cut in its column shows in full on hover.
    QTableView* table = window->URLMappingPane()->tableView();
    EXPECT_EQ(table->model()->index(0, 0).data(Qt::ToolTipRole).toString(),
              QString::fromStdString(std::string(200, 'u') + ".example"));
}

} // namespace
} // namespace tr
