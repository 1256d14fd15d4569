// The record window's real widgets (offscreen) over its controller, a project controller and a
// FakeDunmere on the fake platform in virtual time: completion while typing, the rows and the
// button following the fields, the colour well, the alert and its suppression.
#include "projects/ui/TRRecordActivityWindow.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "ProjectsTestSupport.h"
#include "QtTestApplication.h"
#include "platform/qt/QtIcons.h"
#include "platform/fake/FakeUserDefaults.h"
#include "projects/TRRecordActivityWindowController.h"

namespace tr {
namespace {

using namespace std::chrono_literals;
using Field = TRRecordActivityWindowView::Field;
using InfoRow = TRRecordActivityWindowView::InfoRow;

class RecordWindowWidgetTest : public test::ProjectsFixture {
protected:
    RecordWindowWidgetTest() {
        server.projects = {
            {"1", "Workshop", "#ff0000"}, {"2", "Work", "#00ff00"}, {"3", "Garden", "#0000ff"}};
        server.addActivity("10", "Writing", "Workshop");
        server.addActivity("11", "Reading", "Workshop");
        startPolling();
    }
    ~RecordWindowWidgetTest() override {
        if (m_window) {
            delete m_window;
        }
    }

    TRRecordActivityWindow& open(std::shared_ptr<TRProject> project = nullptr) {
        auto controller = TRRecordActivityWindowController::create(
            *controller_(), defaults, scheduler.mainQueue(), scheduler, std::move(project), nullptr);
        m_controller = controller;
        m_window = new TRRecordActivityWindow(controller);
        m_window->present();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_window));
        return *m_window;
    }
    TRProjectController* controller_() { return controller.get(); }

    QComboBox* box(Field field) { return m_window->comboBox(field); }
    QLineEdit* edit(Field field) { return box(field)->lineEdit(); }
    QPushButton* recordButton() { return m_window->findChild<QPushButton*>("recordButton"); }
    QToolButton* colorWell() { return m_window->findChild<QToolButton*>("projectColorWell"); }
    // The rows shown, as letters: P new project, A new activity, C colour in use, R already recording.
    std::string shownRows() {
        std::string s;
        s += m_window->isInfoRowShown(InfoRow::NewProject) ? "P" : "";
        s += m_window->isInfoRowShown(InfoRow::NewActivity) ? "A" : "";
        s += m_window->isInfoRowShown(InfoRow::ColorAlreadyInUse) ? "C" : "";
        s += m_window->isInfoRowShown(InfoRow::AlreadyRecordingThisActivity) ? "R" : "";
        return s;
    }
    void typeInto(Field field, const QString& keys) { QTest::keyClicks(edit(field), keys); }
    void clear(Field field) {
        edit(field)->selectAll();
        QTest::keyClick(edit(field), Qt::Key_Backspace);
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
    QPointer<TRRecordActivityWindow> m_window;
    std::weak_ptr<TRRecordActivityWindowController> m_controller;
};

TEST_F(RecordWindowWidgetTest, TypingCompletesInPlaceWithTheControllersChoiceAndDeletingDoesNot) {
    struct Case {
        QString typed;
        QString shown;    // the field's text afterwards
        QString selected; // the completed part, selected so the next key replaces it
        const char* chosen;
    } cases[] = {
        {"Wor", "Workshop", "kshop", "Workshop"}, // the first name that starts with the text
        {"wor", "Workshop", "kshop", "Workshop"}, // letter case aside: the name is shown as it is
        {"Work", "Workshop", "shop", "Workshop"}, // before the later exact "Work"
        {"Gx", "Gx", "", nullptr},
    };
    TRRecordActivityWindow& window = open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        clear(Field::Project);
        typeInto(Field::Project, c.typed);
        EXPECT_EQ(edit(Field::Project)->text(), c.shown);
        EXPECT_EQ(edit(Field::Project)->selectedText(), c.selected);
        auto controller = m_controller.lock();
        ASSERT_TRUE(controller);
        EXPECT_EQ(controller->project() ? controller->project()->name() : std::nullopt,
                  c.chosen ? std::optional<std::string>(c.chosen) : std::nullopt);
    }
    // Backspace removes the completed part and completes nothing again: "Wor" stays.
    clear(Field::Project);
    typeInto(Field::Project, "Wor");
    QTest::keyClick(edit(Field::Project), Qt::Key_Backspace);
    EXPECT_EQ(edit(Field::Project)->text(), "Wor");
    // Typing over the selection goes on from what was typed.
    typeInto(Field::Project, "k");
    EXPECT_EQ(edit(Field::Project)->text(), "Workshop");
    EXPECT_EQ(window.fieldText(Field::Project), "Workshop");
}

TEST_F(RecordWindowWidgetTest, RowsWellAndButtonFollowTheFields) {
    open();
    EXPECT_EQ(shownRows(), "");
    EXPECT_FALSE(recordButton()->isEnabled());
    EXPECT_FALSE(colorWell()->isEnabled());

    typeInto(Field::Project, "Bakery"); // names no project
    EXPECT_EQ(shownRows(), "P");
    EXPECT_TRUE(colorWell()->isEnabled());
    EXPECT_FALSE(recordButton()->isEnabled());
    typeInto(Field::Activity, "Bread");
    EXPECT_EQ(shownRows(), "PA");
    EXPECT_TRUE(recordButton()->isEnabled());
    EXPECT_EQ(recordButton()->text(), "Record");

    // The colour of an existing project, picked in the colour panel, warns.
    QTest::mouseClick(colorWell(), Qt::LeftButton);
    ASSERT_TRUE(m_window->colorPanel());
    EXPECT_TRUE(m_window->colorPanel()->isVisible());
    m_window->colorPanel()->setCurrentColor(QColor("#0000ff"));
    EXPECT_EQ(shownRows(), "PAC");
    m_window->colorPanel()->setCurrentColor(QColor("#0000fe"));
    EXPECT_EQ(shownRows(), "PA");

    // Clearing the project hides its rows, disables the well, closes the panel and the button.
    clear(Field::Project);
    EXPECT_EQ(shownRows(), "A");
    EXPECT_FALSE(colorWell()->isEnabled());
    EXPECT_FALSE(m_window->colorPanel()->isVisible());
    EXPECT_FALSE(recordButton()->isEnabled());

    // Picking a project from the list fills the activity list with its activities.
    box(Field::Project)->setCurrentIndex(0);
    emit box(Field::Project)->activated(0);
    EXPECT_EQ(m_controller.lock()->project(), listed("Workshop"));
    ASSERT_EQ(box(Field::Activity)->count(), 2);
    EXPECT_EQ(box(Field::Activity)->itemText(1), "Reading");
    EXPECT_EQ(edit(Field::Activity)->text(), "Bread"); // a reload keeps what was typed
}

TEST_F(RecordWindowWidgetTest, RecordingAnExistingProjectClosesTheWindow) {
    open(listed("Garden"));
    EXPECT_EQ(edit(Field::Project)->text(), "Garden");
    EXPECT_FALSE(m_window->windowFlags() & Qt::WindowStaysOnTopHint) << "staying on top is the user's choice";
    typeInto(Field::Activity, "Weeding");
    QTest::keyClick(edit(Field::Activity), Qt::Key_Return);
    scheduler.runUntilIdle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(m_window.isNull()); // closed and deleted
    ASSERT_TRUE(controller->currentlyRecordingActivity());
    EXPECT_EQ(controller->currentlyRecordingActivity()->name(), "Weeding");
    EXPECT_TRUE(m_controller.expired()); // no longer held by the project controller
}

TEST_F(RecordWindowWidgetTest, TheAlertAsksUntilItsCheckboxIsTickedAndCancelKeepsTheWindow) {
    server.addActivity("12", "Writing", "Workshop", std::nullopt);
    scheduler.advance(3s);
    open();
    typeInto(Field::Project, "Work");
    typeInto(Field::Activity, "Planning");

    std::string message, informative;
    QStringList buttons;
    bool checkboxShown = false;
    QTimer::singleShot(0, m_window, [&] {
        QMessageBox* alert = m_window->runningAlert();
        ASSERT_TRUE(alert);
        message = alert->text().toStdString();
        informative = alert->informativeText().toStdString();
        for (QAbstractButton* b : alert->buttons()) {
            buttons << b->text();
        }
        checkboxShown = alert->checkBox() && alert->checkBox()->isVisible();
        alert->checkBox()->setChecked(true);
        for (QAbstractButton* b : alert->buttons()) {
            if (b->text() == "Cancel") {
                b->click();
            }
        }
    });
    recordButton()->click();
    EXPECT_EQ(message, "Another activity (\"Writing\") is already recording!");
    EXPECT_EQ(informative, "Click 'Continue' to stop the current activity and start recording the new one.");
    EXPECT_EQ(buttons, (QStringList{"Continue", "Cancel"}));
    EXPECT_TRUE(checkboxShown);
    EXPECT_EQ(defaults.boolForKey("alreadyRecordingActivityWarning"), true);
    EXPECT_FALSE(m_window.isNull());
    EXPECT_TRUE(m_window->isVisible());
    scheduler.runUntilIdle();
    EXPECT_EQ(controller->currentlyRecordingActivity()->name(), "Writing");

    // Suppressed: the next click records at once.
    recordButton()->click();
    EXPECT_EQ(m_window->runningAlert(), nullptr);
    scheduler.runUntilIdle();
    EXPECT_EQ(controller->currentlyRecordingActivity()->name(), "Planning");
}

TEST_F(RecordWindowWidgetTest, ContinueInTheAlertRecordsWithoutSuppressing) {
    server.addActivity("12", "Writing", "Workshop", std::nullopt);
    scheduler.advance(3s);
    open();
    typeInto(Field::Project, "Garden");
    typeInto(Field::Activity, "Mowing");
    QTimer::singleShot(0, m_window, [&] {
        QMessageBox* alert = m_window->runningAlert();
        ASSERT_TRUE(alert);
        QTest::keyClick(alert, Qt::Key_Return); // the default button
    });
    recordButton()->click();
    scheduler.runUntilIdle();
    EXPECT_EQ(defaults.boolForKey("alreadyRecordingActivityWarning"), std::nullopt);
    ASSERT_TRUE(controller->currentlyRecordingActivity());
    EXPECT_EQ(controller->currentlyRecordingActivity()->name(), "Mowing");
}

TEST_F(RecordWindowWidgetTest, AChosenProjectShowsItsColourAndLongNamesDoNotWidenTheWindow) {
    TRRecordActivityWindow& window = open(listed("Garden"));
    ASSERT_FALSE(colorWell()->isEnabled());
    // The disabled well draws the project's own blue (faded), not a grey.
    const QImage swatch = colorWell()->icon().pixmap(colorWell()->iconSize(), QIcon::Disabled).toImage();
    const QColor middle = swatch.pixelColor(swatch.width() / 2, swatch.height() / 2);
    EXPECT_GT(middle.blue(), middle.red() + 60) << middle.name().toStdString();

    const int width = window.width();
    typeInto(Field::Activity, QString(200, QChar('W')));
    QTest::qWait(20);
    EXPECT_EQ(window.width(), width);
}

// A style as a GTK theme sets it up: icons on the standard buttons of dialogs.
class IconsOnDialogButtonsStyle : public QProxyStyle {
public:
    IconsOnDialogButtonsStyle() : QProxyStyle("Fusion") {}
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        return hint == SH_DialogButtonBox_ButtonsHaveIcons ? 1
                                                            : QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

TEST(PlainDialogButtonsStyleTest, CancelCarriesNoIconWhereTheUsersStyleGivesOne) {
    const QString before = QApplication::style()->name();
    const auto cancelIcon = [] {
        QMessageBox box(QMessageBox::Warning, "Tavrin X", "Reset?", QMessageBox::Cancel);
        return box.button(QMessageBox::Cancel)->icon();
    };
    QApplication::setStyle(new IconsOnDialogButtonsStyle);
    EXPECT_FALSE(cancelIcon().isNull()) << "the style gives standard buttons icons";
    QApplication::setStyle(new qt_platform::PlainDialogButtonsStyle(new IconsOnDialogButtonsStyle));
    EXPECT_TRUE(cancelIcon().isNull());
    EXPECT_EQ(QApplication::style()->styleHint(QStyle::SH_DialogButtonBox_ButtonsHaveIcons), 0);
    QApplication::setStyle(before);
}

} // namespace
} // namespace tr
