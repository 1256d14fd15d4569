#pragma once
// What the main window's controller needs from its window. The Qt window implements it; tests
// implement it with a fake. Main thread only.
#include <string>

namespace tr {

class TRMainWindowView {
public:
    virtual ~TRMainWindowView() = default;
    // Gives the window the content size (device-independent pixels, below the toolbar), keeping
    // its top edge where it is.
    virtual void resizeWindowToSize(double width, double height) = 0;
    // Shows the pane of the tab identifier ("SettingsTabView", ...).
    virtual void selectTabViewItem(const std::string& identifier) = 0;
    // Marks the toolbar item ("Settings", "SpecialApplications", "URLMappings") as selected.
    virtual void setSelectedToolbarItem(const std::string& identifier) = 0;
    // Shows the window in front of the others and gives it the keyboard. It does not stay above
    // other applications' windows: on a Linux desktop that is the user's choice in the window menu.
    virtual void present() = 0;
};

} // namespace tr
