#pragma once
// What the status menu's controller needs from the menu on screen. The Qt tray menu implements
// it; tests implement it with a fake. Every call comes on the main queue.
#include <string>
#include <vector>

namespace tr {

class TRMenuView {
public:
    struct Item {
        // Names the item when it is chosen (TRMenuController::itemChosen): "currentActivity",
        // "projects", "project:<index>", "stopRecording", "recordNewActivity", "preferences",
        // "webApp", "diary", "privateMode", "quit"; empty for a separator.
        std::string identifier;
        std::string title;
        bool enabled = true;
        bool checkable = false;
        bool checked = false;
        bool separator = false;
        // The items of a submenu (the projects); an item with a submenu has no action of its own.
        std::vector<Item> submenu;
    };

    virtual ~TRMenuView() = default;
    // Shows these items, replacing the ones shown before.
    virtual void setItems(const std::vector<Item>& items) = 0;
};

} // namespace tr
