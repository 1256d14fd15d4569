#pragma once
// The session's accessibility switch with the user's side of it on Qt: our own question before it
// is turned on, and a notice, not modal, when the session has no accessibility bus. Only browser
// addresses and open documents need accessibility; everything else is recorded without it.
//
// Both belong to the window in front of the user when they come (the preferences window on the
// first start): they open above it, transient for it, and the question blocks only that window.
// No window of ours stays above other applications; that is the user's choice on a Linux desktop.
//
// Threads: main thread only.
#include <QMessageBox>
#include <QPointer>

#include "platform/Accessibility.h"

namespace tr::qt_platform {

class QtAccessibility final : public Accessibility {
public:
    // `system` reads and sets the switch; it must outlive this.
    explicit QtAccessibility(Accessibility& system);
    ~QtAccessibility() override;

    // Which window the question and the notice belong to when they open: a shown window, or null
    // (then they open on their own).
    void setWindowProvider(std::function<QWidget*()> provider) { m_windowProvider = std::move(provider); }

    Status status() override;
    bool enable() override;
    // A question with Turn On / Not Now; closing it counts as Not Now.
    void askToEnable(std::function<void(bool agreed)> answer) override;
    // Logs `informativeText` as the system's switch does and shows which features are missing.
    void showAccessibilityRequiredAlert(const std::string& informativeText,
                                        std::function<void()> dismissed) override;

    // The open question or notice, for tests; null when none is open.
    QMessageBox* openQuestion() const { return m_question; }
    QMessageBox* openNotice() const { return m_notice; }

private:
    // The shown window a dialog opens above, or null.
    QWidget* ownerWindow() const;

    Accessibility& m_system;
    std::function<QWidget*()> m_windowProvider;
    QPointer<QMessageBox> m_question;
    QPointer<QMessageBox> m_notice;
};

} // namespace tr::qt_platform
