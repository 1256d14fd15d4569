#include "platform/linux/system/LinuxAccessibility.h"

#include <systemd/sd-bus.h>

#include "core/TRLog.h"

namespace tr::linux_platform {

namespace {

constexpr const char* kService = "org.a11y.Bus";
constexpr const char* kPath = "/org/a11y/bus";
constexpr const char* kInterface = "org.a11y.Status";
constexpr const char* kProperty = "IsEnabled";

struct SessionBus {
    sd_bus* bus = nullptr;
    SessionBus() {
        if (sd_bus_open_user(&bus) < 0) {
            bus = nullptr;
        } else {
            sd_bus_set_method_call_timeout(bus, 2'000'000);
        }
    }
    ~SessionBus() {
        if (bus) {
            sd_bus_flush_close_unref(bus);
        }
    }
};

} // namespace

Accessibility::Status LinuxAccessibility::status() {
    SessionBus session;
    if (!session.bus) {
        return Status::Unavailable;
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_get_property(session.bus, kService, kPath, kInterface, kProperty, &error, &reply, "b");
    sd_bus_error_free(&error);
    if (r < 0) {
        return Status::Unavailable;
    }
    int enabled = 0;
    r = sd_bus_message_read(reply, "b", &enabled);
    sd_bus_message_unref(reply);
    if (r < 0) {
        return Status::Unavailable;
    }
    return enabled ? Status::Enabled : Status::Disabled;
}

bool LinuxAccessibility::enable() {
    SessionBus session;
    if (!session.bus) {
        return false;
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = sd_bus_set_property(session.bus, kService, kPath, kInterface, kProperty, &error, "b", 1);
    if (r < 0) {
        TRLog("Other", kTRLogError, "Could not turn on accessibility: %@",
              error.message ? error.message : "unknown error");
    }
    sd_bus_error_free(&error);
    return r >= 0;
}

void LinuxAccessibility::askToEnable(std::function<void(bool)> /*answer*/) {
    TRLog("Other", kTRLogError,
          "Accessibility is turned off for this session. Turning it on lets Tavrin X read the addresses "
          "shown in "
          "browsers; browsers started before must be restarted. Turn on accessibility for this session? (No "
          "dialog "
          "can be shown yet; nothing was changed.)");
}

void LinuxAccessibility::showAccessibilityRequiredAlert(const std::string& informativeText,
                                                        std::function<void()> /*dismissed*/) {
    TRLog("Other", kTRLogError, "%@", informativeText);
}

} // namespace tr::linux_platform
