#pragma once
// Whether the program starts when the user logs in: on Linux an XDG autostart entry.
#include <string>

namespace tr {

class LoginItem {
public:
    virtual ~LoginItem() = default;
    // Whether the program is set to start at login (the entry exists).
    virtual bool isEnabled() const = 0;
    // Adds or removes the entry. False, with a reason in `error` when given, when that failed; the
    // state is then whatever isEnabled() answers.
    virtual bool setEnabled(bool enabled, std::string* error = nullptr) = 0;
};

} // namespace tr
