// sway's containers as windows: which containers are windows at all, what a native and an
// XWayland window give, when the geometry is known, and the focus order of a whole tree.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/linux/wayland/sway/SwayTree.h"

namespace tr::linux_platform {
namespace {

using nlohmann::json;

struct ContainerCase {
    const char* name;
    const char* container;
    bool isWindow;
    const char* appId;
    const char* windowClass;
    const char* windowInstance;
    const char* title;
    int pid;
    bool xwayland;
    bool hasGeometry;
};

const ContainerCase kContainers[] = {
    {"native view", R"({"id":5,"type":"con","pid":10,"app_id":"foot","name":"T","visible":true,
      "rect":{"x":1,"y":2,"width":3,"height":4},"nodes":[],"shell":"xdg_shell"})",
     true, "foot", "", "", "T", 10, false, true},
    {"XWayland view", R"({"id":6,"type":"con","pid":11,"app_id":null,"name":"X","shell":"xwayland",
      "window_properties":{"class":"XTerm","instance":"xterm","title":"X"},"visible":true,
      "rect":{"x":0,"y":0,"width":9,"height":9},"nodes":[]})",
     true, "", "XTerm", "xterm", "X", 11, true, true},
    {"floating view on a hidden workspace", R"({"id":7,"type":"floating_con","pid":12,"app_id":"a",
      "name":"F","visible":false,"rect":{"x":0,"y":0,"width":9,"height":9},"nodes":[]})",
     true, "a", "", "", "F", 12, false, false},
    {"view without a title", R"({"id":8,"type":"con","pid":13,"app_id":"b","name":null,"nodes":[]})", true,
     "b", "", "", "", 13, false, false},
    {"split container", R"({"id":9,"type":"con","name":null,"nodes":[{"id":10,"type":"con","pid":1}]})",
     false},
    {"workspace", R"({"id":4,"type":"workspace","name":"1","nodes":[]})", false},
    {"empty con without a client", R"({"id":11,"type":"con","name":null,"nodes":[]})", false},
    {"id that is not a number", R"({"id":"12","type":"con","pid":14,"app_id":"c","nodes":[]})", false},
    {"not an object", R"([1,2,3])", false},
};

TEST(SwayTree, ContainersAsWindows) {
    for (const auto& c : kContainers) {
        SCOPED_TRACE(c.name);
        auto window = sway_tree::windowFromContainer(json::parse(c.container));
        ASSERT_EQ(window.has_value(), c.isWindow);
        if (!window) {
            continue;
        }
        EXPECT_EQ(window->appId, c.appId);
        EXPECT_EQ(window->windowClass, c.windowClass);
        EXPECT_EQ(window->windowInstance, c.windowInstance);
        EXPECT_EQ(window->title, c.title);
        EXPECT_EQ(window->processIdentifier, c.pid);
        EXPECT_EQ(window->xwayland, c.xwayland);
        EXPECT_EQ(window->geometry.has_value(), c.hasGeometry);
    }
}

TEST(SwayTree, TreeGivesFocusOrderAndTheFocusedWindow) {
    // Workspace 1 (focused last) holds a split with views 21 and 22 and a floating view 23;
    // workspace 2 holds view 31. The focus stacks say: 23, then the split (22 before 21).
    auto tree =
        json::parse(R"({"id":1,"type":"root","focus":[2],"nodes":[{"id":2,"type":"output","focus":[10,11],
      "nodes":[
        {"id":11,"type":"workspace","focus":[31],"nodes":[{"id":31,"type":"con","pid":4,"app_id":"d","nodes":[]}]},
        {"id":10,"type":"workspace","focus":[23,20],
         "nodes":[{"id":20,"type":"con","focus":[22,21],"nodes":[
            {"id":21,"type":"con","pid":1,"app_id":"a","nodes":[]},
            {"id":22,"type":"con","pid":2,"app_id":"b","nodes":[]}]}],
         "floating_nodes":[{"id":23,"type":"floating_con","pid":3,"app_id":"c","focused":true,"nodes":[]}]}]}]})");
    auto result = sway_tree::windowsFromTree(tree);
    std::vector<std::string> order;
    for (const auto& w : result.windows) {
        order.push_back(w.id);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"23", "22", "21", "31"}));
    EXPECT_EQ(result.focusedId, "23");

    // The focus on an empty workspace: no window has it.
    tree["nodes"][0]["nodes"][1]["floating_nodes"][0]["focused"] = false;
    tree["nodes"][0]["nodes"][0]["focused"] = true;
    EXPECT_FALSE(sway_tree::windowsFromTree(tree).focusedId);
}

} // namespace
} // namespace tr::linux_platform
