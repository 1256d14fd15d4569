#pragma once
#include <functional>
#include <string>

namespace tr {

// The session's accessibility switch (AT-SPI on Linux), which lets scripts read browser addresses.
class Accessibility {
public:
    enum class Status { Enabled, Disabled, Unavailable };
    virtual ~Accessibility() = default;
    // Whether accessibility is on for this session; Unavailable when there is no accessibility bus.
    virtual Status status() = 0;
    // Turns the switch on for this session; false on failure.
    virtual bool enable() = 0;
    // Asks the user whether to turn accessibility on; `answer` runs on the main queue with the
    // choice. Does not block.
    virtual void askToEnable(std::function<void(bool agreed)> answer) = 0;
    // Tells the user that accessibility must be enabled; `dismissed` runs on the main queue once
    // the user closed the message.
    virtual void showAccessibilityRequiredAlert(const std::string& informativeText,
                                                std::function<void()> dismissed) = 0;
};

} // namespace tr
