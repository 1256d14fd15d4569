#pragma once
// Who owns a well-known name on a D-Bus bus, and following its changes: what every client of a
// desktop service (GNOME Shell, Mutter, KWin) asks before it talks to the service.
#include <systemd/sd-bus.h>

#include <optional>
#include <string>

namespace tr::linux_platform {

// The unique name that owns `name` on `bus` now; empty when none does or the bus does not answer.
std::string busNameOwner(sd_bus* bus, const char* name);

// The session bus opened for a service that must be running: the bus and the owner of `name`, or
// nothing (the bus closed again) when the bus cannot be opened or no one owns the name.
struct OwnedBus {
    sd_bus* bus = nullptr;
    std::string owner;
};
std::optional<OwnedBus> openUserBusFor(const char* name);

// Calls `handler` with the bus driver's NameOwnerChanged signals about `name` only.
int matchNameOwnerChanged(sd_bus* bus, sd_bus_slot** slot, const char* name, sd_bus_message_handler_t handler,
                          void* userdata);

// The new owner a NameOwnerChanged signal gives `name` (empty when it went away); nothing when the
// signal does not come from the bus driver, is about another name or does not read.
std::optional<std::string> newNameOwner(sd_bus_message* message, const char* name);

} // namespace tr::linux_platform
