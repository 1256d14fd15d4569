#include "platform/linux/system/BusNames.h"

#include <cstring>

namespace tr::linux_platform {

namespace {
constexpr const char* kBusDriver = "org.freedesktop.DBus";
} // namespace

std::string busNameOwner(sd_bus* bus, const char* name) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus, kBusDriver, "/org/freedesktop/DBus", kBusDriver, "GetNameOwner", &error,
                               &reply, "s", name);
    sd_bus_error_free(&error);
    const char* owner = nullptr;
    if (r >= 0) {
        r = sd_bus_message_read(reply, "s", &owner);
    }
    std::string found = r > 0 && owner ? owner : "";
    sd_bus_message_unref(reply);
    return found;
}

std::optional<OwnedBus> openUserBusFor(const char* name) {
    OwnedBus opened;
    if (sd_bus_open_user(&opened.bus) < 0) {
        return std::nullopt;
    }
    opened.owner = busNameOwner(opened.bus, name);
    if (opened.owner.empty()) {
        sd_bus_flush_close_unref(opened.bus);
        return std::nullopt;
    }
    return opened;
}

int matchNameOwnerChanged(sd_bus* bus, sd_bus_slot** slot, const char* name, sd_bus_message_handler_t handler,
                          void* userdata) {
    const std::string rule = std::string("type='signal',sender='") + kBusDriver +
                             "',path='/org/freedesktop/DBus',interface='org.freedesktop.DBus',"
                             "member='NameOwnerChanged',arg0='" +
                             name + "'";
    return sd_bus_add_match(bus, slot, rule.c_str(), handler, userdata);
}

std::optional<std::string> newNameOwner(sd_bus_message* message, const char* name) {
    const char* sender = sd_bus_message_get_sender(message);
    const char* changed = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (!sender || std::strcmp(sender, kBusDriver) != 0 ||
        sd_bus_message_read(message, "sss", &changed, &oldOwner, &newOwner) <= 0 || !changed ||
        std::strcmp(changed, name) != 0) {
        return std::nullopt;
    }
    return std::string(newOwner ? newOwner : "");
}

} // namespace tr::linux_platform
