#include "platform/fake/FakeAccessibility.h"

namespace tr::fake {

bool FakeAccessibility::enable() {
    ++m_enableCount;
    if (m_enableSucceeds) {
        m_status = Status::Enabled;
    }
    return m_enableSucceeds;
}

void FakeAccessibility::askToEnable(std::function<void(bool)> answer) {
    ++m_promptCount;
    m_pendingAnswer = std::move(answer);
}

void FakeAccessibility::showAccessibilityRequiredAlert(const std::string& informativeText,
                                                       std::function<void()> dismissed) {
    m_alertTexts.push_back(informativeText);
    m_pendingDismissal = std::move(dismissed);
}

bool FakeAccessibility::answerPrompt(bool agreed) {
    auto answer = std::move(m_pendingAnswer);
    m_pendingAnswer = nullptr;
    if (!answer) {
        return false;
    }
    answer(agreed);
    return true;
}

bool FakeAccessibility::dismissAlert() {
    auto dismissed = std::move(m_pendingDismissal);
    m_pendingDismissal = nullptr;
    if (!dismissed) {
        return false;
    }
    dismissed();
    return true;
}

} // namespace tr::fake
