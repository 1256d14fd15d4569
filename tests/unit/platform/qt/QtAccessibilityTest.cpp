// The accessibility question and notice as real widgets: the answer follows the button, closing
// counts as "not now", and the notice does not block.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>
#include <optional>

#include "QtTestApplication.h"
#include "platform/fake/FakeAccessibility.h"
#include "platform/qt/QtAccessibility.h"

namespace tr {
namespace {

QAbstractButton* buttonNamed(QMessageBox* box, const QString& text) {
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == text) {
            return button;
        }
    }
    return nullptr;
}

TEST(QtAccessibilityTest, TheQuestionAnswersWithTheButtonAndClosingIsNotNow) {
    struct Case {
        const char* what;
        std::function<void(QMessageBox*)> act;
        bool agreed;
    };
    const Case cases[] = {
        {"Turn On", [](QMessageBox* box) { buttonNamed(box, "Turn On")->click(); }, true},
        {"Not Now", [](QMessageBox* box) { buttonNamed(box, "Not Now")->click(); }, false},
        {"closed", [](QMessageBox* box) { box->close(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake::FakeAccessibility system;
        qt_platform::QtAccessibility accessibility(system);
        std::optional<bool> answer;
        accessibility.askToEnable([&](bool agreed) { answer = agreed; });
        QMessageBox* box = accessibility.openQuestion();
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->isVisible());
        EXPECT_FALSE(answer.has_value()) << "asking does not wait for the answer";
        c.act(box);
        EXPECT_EQ(answer, c.agreed);
    }
}

TEST(QtAccessibilityTest, TheNoticeWithoutABusIsNotModalAndSaysWhatIsMissing) {
    fake::FakeAccessibility system;
    qt_platform::QtAccessibility accessibility(system);
    bool dismissed = false;
    accessibility.showAccessibilityRequiredAlert("the text for the log", [&] { dismissed = true; });
    QMessageBox* notice = accessibility.openNotice();
    ASSERT_NE(notice, nullptr);
    EXPECT_FALSE(notice->isModal());
    EXPECT_TRUE(notice->text().contains("Browser addresses"));
    // The switch's own side saw the text (it logs it).
    EXPECT_EQ(system.alertTexts(), std::vector<std::string>{"the text for the log"});
    notice->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dismissed);
}

} // namespace
} // namespace tr
