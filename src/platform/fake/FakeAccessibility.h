#pragma once
// The accessibility switch for tests: the status is set by the test, prompts and alerts wait
// until the test answers or dismisses them.
#include <functional>
#include <string>
#include <vector>

#include "platform/Accessibility.h"

namespace tr::fake {

class FakeAccessibility : public Accessibility {
public:
    Status status() override { return m_status; }
    bool enable() override;
    void askToEnable(std::function<void(bool agreed)> answer) override;
    void showAccessibilityRequiredAlert(const std::string& informativeText,
                                        std::function<void()> dismissed) override;

    // Control surface.
    void setStatus(Status status) { m_status = status; }
    void setEnableSucceeds(bool succeeds) { m_enableSucceeds = succeeds; }
    int enableCount() const { return m_enableCount; }
    int promptCount() const { return m_promptCount; }
    std::vector<std::string> alertTexts() const { return m_alertTexts; }
    // Answers the open prompt (false when none is open).
    bool answerPrompt(bool agreed);
    // Dismisses the open alert (false when none is open).
    bool dismissAlert();

private:
    Status m_status = Status::Enabled;
    bool m_enableSucceeds = true;
    int m_enableCount = 0;
    int m_promptCount = 0;
    std::function<void(bool)> m_pendingAnswer;
    std::function<void()> m_pendingDismissal;
    std::vector<std::string> m_alertTexts;
};

} // namespace tr::fake
