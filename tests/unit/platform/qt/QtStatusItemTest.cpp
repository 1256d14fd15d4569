// The tray's face: which icon each state shows and what its tooltip says, and the status menu's
// long names cut to a sane width with the full name as a tip.
#include "platform/qt/QtStatusItem.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QFontMetrics>
#include <QMenu>
#include <QSystemTrayIcon>

#include "QtTestApplication.h"
#include "menu/ui/TRMenuQtView.h"

namespace tr {
namespace {

using qt_platform::QtStatusItem;
using Look = QtStatusItem::Look;

TEST(QtStatusItemTest, EachStateHasItsIconAndTheTooltipSaysWhatGoesOn) {
    struct Case {
        const char* what;
        QtStatusItem::State state;
        Look look;
        std::vector<QString> lines;
    };
    const Case cases[] = {
        {"nothing", {}, Look::Plain, {"Tavrin X", "No activity is being recorded."}},
        {"recording", {"Thesis/Writing", 3900, false, false, {}}, Look::Recording,
         {"Tavrin X", "Recording Thesis/Writing for 1 h 05 min"}},
        {"recording, time unknown", {"Thesis/Writing", -1, false, false, {}}, Look::Recording,
         {"Tavrin X", "Recording Thesis/Writing"}},
        {"private mode wins over recording", {"Thesis/Writing", 59, true, false, {}}, Look::PrivateMode,
         {"Tavrin X", "Recording Thesis/Writing for less than a minute",
          "Private mode: nothing is recorded."}},
        {"server away", {"", -1, false, true, {}}, Look::Unreachable,
         {"Tavrin X", "No activity is being recorded.", "Dunmere does not answer; events wait."}},
        {"a notice about the server", {"", -1, false, false, "This server belongs to another account."},
         Look::Unreachable,
         {"Tavrin X", "No activity is being recorded.", "This server belongs to another account."}},
    };
    QMenu menu;
    QtStatusItem item(&menu);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(QtStatusItem::lookFor(c.state), c.look);
        const QStringList lines = QtStatusItem::toolTip(c.state).split('\n');
        EXPECT_EQ(std::vector<QString>(lines.begin(), lines.end()), c.lines);
        item.setState(c.state);
        EXPECT_EQ(item.look(), c.look);
        EXPECT_EQ(item.trayIcon()->toolTip(), QtStatusItem::toolTip(c.state));
    }
}

TEST(QtStatusItemTest, ElapsedTimeInWords) {
    const std::pair<qint64, QString> cases[] = {
        {0, "less than a minute"}, {59, "less than a minute"}, {60, "1 min"},
        {3599, "59 min"},          {3600, "1 h 00 min"},       {36000 + 61, "10 h 01 min"},
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(QtStatusItem::elapsedText(seconds), text) << seconds;
    }
}

TEST(QtStatusItemTest, ALongNameIsCutInTheMenuAndShownInFullAsATip) {
    TRMenuQtView view(nullptr);
    TRMenuView::Item current;
    current.identifier = "currentActivity";
    current.title = std::string(300, 'W') + "/" + std::string(200, 'a');
    current.enabled = false;
    TRMenuView::Item quit;
    quit.identifier = "quit";
    quit.title = "Quit Tavrin X";
    view.setItems({current, quit});
    view.setCurrentActivityDetail("5 min");
    QAction* line = view.menu()->actions().at(0);
    EXPECT_LE(QFontMetrics(view.menu()->font()).horizontalAdvance(line->text()),
              TRMenuQtView::kMaximumTitleWidth);
    EXPECT_TRUE(line->toolTip().startsWith(QString::fromStdString(current.title)));
    EXPECT_TRUE(line->toolTip().endsWith("(5 min)"));
    EXPECT_LT(view.menu()->sizeHint().width(), 600);
    EXPECT_EQ(view.menu()->actions().at(1)->text(), "Quit Tavrin X") << "a short line stays whole";
}

} // namespace
} // namespace tr
