#pragma once
#include "platform/LoginItem.h"

namespace tr::fake {

// A login item in memory; `failNextChange` makes the next setEnabled fail without a change.
class FakeLoginItem : public LoginItem {
public:
    bool isEnabled() const override { return m_enabled; }
    bool setEnabled(bool enabled, std::string* error = nullptr) override;

    bool failNextChange = false;
    int changeCount = 0;

private:
    bool m_enabled = false;
};

} // namespace tr::fake
