#include "platform/fake/FakeLoginItem.h"

namespace tr::fake {

bool FakeLoginItem::setEnabled(bool enabled, std::string* error) {
    ++changeCount;
    if (failNextChange) {
        failNextChange = false;
        if (error) {
            *error = "Permission denied";
        }
        return false;
    }
    m_enabled = enabled;
    return true;
}

} // namespace tr::fake
