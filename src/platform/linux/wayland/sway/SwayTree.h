#pragma once
// Reading sway's JSON: the tree from GET_TREE and the container of a window event, as
// NativeWindows.
#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

#include "platform/linux/wayland/NativeWindows.h"

namespace tr::linux_platform::sway_tree {

struct Windows {
    // Every window, the most recently focused first (sway's focus stacks, walked from the root).
    std::vector<NativeWindow> windows;
    // The window with the keyboard focus; none when a workspace or nothing has it.
    std::optional<std::string> focusedId;
};

// The window a container describes: a view (it has a pid, an app_id or X11 window properties)
// and no children. Native windows give app_id; XWayland ones window_properties' class and
// instance, with xwayland set. The geometry (the container's rect, its decorations included) is
// given only while the window is visible. Nothing for workspaces, outputs, split containers and
// anything malformed.
std::optional<NativeWindow> windowFromContainer(const nlohmann::json& container);

// Every window of a GET_TREE answer. Malformed parts are skipped.
Windows windowsFromTree(const nlohmann::json& root);

} // namespace tr::linux_platform::sway_tree
