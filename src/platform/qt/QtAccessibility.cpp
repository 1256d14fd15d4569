#include "platform/qt/QtAccessibility.h"

#include <QMessageBox>
#include <QPushButton>
#include <utility>

namespace tr::qt_platform {

QtAccessibility::QtAccessibility(Accessibility& system) : m_system(system) {}

QWidget* QtAccessibility::ownerWindow() const {
    QWidget* owner = m_windowProvider ? m_windowProvider() : nullptr;
    return owner && owner->isVisible() ? owner->window() : nullptr;
}

QtAccessibility::~QtAccessibility() {
    delete m_question.data();
    delete m_notice.data();
}

Accessibility::Status QtAccessibility::status() {
    return m_system.status();
}

bool QtAccessibility::enable() {
    return m_system.enable();
}

void QtAccessibility::askToEnable(std::function<void(bool agreed)> answer) {
    if (m_question) {
        m_question->raise();
        m_question->activateWindow();
        return;
    }
    QWidget* owner = ownerWindow();
    auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("Tavrin X"),
                                QObject::tr("Turn on accessibility for this session?"), QMessageBox::NoButton,
                                owner);
    // Above its window and blocking only that one; alone, it blocks nothing else of ours.
    box->setWindowModality(owner ? Qt::WindowModal : Qt::NonModal);
    box->setObjectName("accessibilityQuestion");
    box->setInformativeText(
        QObject::tr("Tavrin X reads the address shown in your browser and the document open in your editor "
                    "through the desktop's accessibility interface. Browsers that are already running need a "
                    "restart. Applications, window titles and idle time are recorded either way."));
    QPushButton* turnOn = box->addButton(QObject::tr("Turn On"), QMessageBox::AcceptRole);
    QPushButton* notNow = box->addButton(QObject::tr("Not Now"), QMessageBox::RejectRole);
    box->setDefaultButton(turnOn);
    box->setEscapeButton(notNow);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Ends however the box is closed: by a button, Escape or the window's close button (which
    // count as the escape button).
    QObject::connect(box, &QDialog::finished, box, [box, answer = std::move(answer), turnOn](int) {
        if (answer) {
            answer(box->clickedButton() == turnOn);
        }
    });
    m_question = box;
    box->show();
    box->raise();
    box->activateWindow();
}

void QtAccessibility::showAccessibilityRequiredAlert(const std::string& informativeText,
                                                     std::function<void()> dismissed) {
    m_system.showAccessibilityRequiredAlert(informativeText, nullptr);
    if (m_notice) {
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Tavrin X"),
                                QObject::tr("Browser addresses and open documents cannot be recorded."),
                                QMessageBox::NoButton, ownerWindow());
    box->setObjectName("accessibilityNotice");
    box->setInformativeText(QObject::tr(
        "This desktop session has no accessibility bus (Debian's at-spi2-core package provides it). "
        "Applications, window titles and idle time are recorded all the same."));
    box->setStandardButtons(QMessageBox::Ok);
    box->setModal(false);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QObject::destroyed, [dismissed = std::move(dismissed)] {
        if (dismissed) {
            dismissed();
        }
    });
    m_notice = box;
    box->show();
}

} // namespace tr::qt_platform
