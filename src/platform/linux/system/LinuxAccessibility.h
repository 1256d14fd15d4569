#pragma once
// The session's accessibility switch: org.a11y.Status.IsEnabled of the AT-SPI bus launcher
// (org.a11y.Bus on the session bus).
#include "platform/Accessibility.h"

namespace tr::linux_platform {

class LinuxAccessibility : public Accessibility {
public:
    // Unavailable when there is no session bus or no AT-SPI bus launcher on it.
    Status status() override;
    bool enable() override;
    // No dialog exists yet: both log what the user would be asked or told, at level 0, and do
    // not call back, so nothing changes. A windowed platform overrides them with real dialogs.
    void askToEnable(std::function<void(bool agreed)> answer) override;
    void showAccessibilityRequiredAlert(const std::string& informativeText,
                                        std::function<void()> dismissed) override;
};

} // namespace tr::linux_platform
