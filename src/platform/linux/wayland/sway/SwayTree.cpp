#include "platform/linux/wayland/sway/SwayTree.h"

#include <nlohmann/json.hpp>

#include <map>

namespace tr::linux_platform::sway_tree {

namespace {
std::string text(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

int integer(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_number_integer() ? it->get<int>() : 0;
}

const nlohmann::json* children(const nlohmann::json& node, const char* key) {
    auto it = node.find(key);
    return it != node.end() && it->is_array() ? &*it : nullptr;
}

bool hasChildren(const nlohmann::json& node) {
    for (const char* key : {"nodes", "floating_nodes"}) {
        if (const auto* list = children(node, key); list && !list->empty()) {
            return true;
        }
    }
    return false;
}

// Depth first, each node's children in the order of its focus stack (most recent first), then
// any child the stack does not name.
void walk(const nlohmann::json& node, Windows& out, int depth) {
    if (!node.is_object() || depth > 64) {
        return;
    }
    if (auto window = windowFromContainer(node)) {
        if (node.value("focused", false)) {
            out.focusedId = window->id;
        }
        out.windows.push_back(std::move(*window));
        return;
    }
    std::map<long long, const nlohmann::json*> byId;
    std::vector<const nlohmann::json*> ordered;
    for (const char* key : {"nodes", "floating_nodes"}) {
        if (const auto* list = children(node, key)) {
            for (const auto& child : *list) {
                if (child.is_object() && child.contains("id") && child["id"].is_number_integer()) {
                    byId.emplace(child["id"].get<long long>(), &child);
                } else {
                    ordered.push_back(&child);
                }
            }
        }
    }
    std::vector<const nlohmann::json*> sequence;
    if (const auto* focus = children(node, "focus")) {
        for (const auto& id : *focus) {
            if (!id.is_number_integer()) {
                continue;
            }
            auto it = byId.find(id.get<long long>());
            if (it != byId.end()) {
                sequence.push_back(it->second);
                byId.erase(it);
            }
        }
    }
    for (auto& [id, child] : byId) {
        sequence.push_back(child);
    }
    sequence.insert(sequence.end(), ordered.begin(), ordered.end());
    for (const auto* child : sequence) {
        walk(*child, out, depth + 1);
    }
}
} // namespace

std::optional<NativeWindow> windowFromContainer(const nlohmann::json& container) {
    if (!container.is_object() || hasChildren(container)) {
        return std::nullopt;
    }
    auto id = container.find("id");
    if (id == container.end() || !id->is_number_integer()) {
        return std::nullopt;
    }
    const auto properties = container.find("window_properties");
    const bool hasProperties = properties != container.end() && properties->is_object();
    const std::string appId = text(container, "app_id");
    const int pid = integer(container, "pid");
    const std::string type = text(container, "type");
    if ((type != "con" && type != "floating_con") || (pid <= 0 && appId.empty() && !hasProperties)) {
        return std::nullopt;
    }
    NativeWindow window;
    window.id = std::to_string(id->get<long long>());
    window.processIdentifier = pid > 0 ? pid : 0;
    window.appId = appId;
    window.title = text(container, "name");
    window.xwayland = text(container, "shell") == "xwayland";
    if (hasProperties) {
        window.windowClass = text(*properties, "class");
        window.windowInstance = text(*properties, "instance");
        if (window.title.empty()) {
            window.title = text(*properties, "title");
        }
    }
    auto rect = container.find("rect");
    if (container.value("visible", false) && rect != container.end() && rect->is_object()) {
        WindowGeometry geometry{integer(*rect, "x"), integer(*rect, "y"), integer(*rect, "width"),
                                integer(*rect, "height")};
        if (geometry.width > 0 && geometry.height > 0) {
            window.geometry = geometry;
        }
    }
    return window;
}

Windows windowsFromTree(const nlohmann::json& root) {
    Windows out;
    walk(root, out, 0);
    return out;
}

} // namespace tr::linux_platform::sway_tree
