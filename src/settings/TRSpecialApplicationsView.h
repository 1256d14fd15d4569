#pragma once
// What the special applications pane's controller needs from its view. The Qt pane implements it;
// tests implement it with a fake. Main thread only.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tr {

class TRSpecialApplicationsView {
public:
    virtual ~TRSpecialApplicationsView() = default;
    // Selects the pop-up item with the tag: 0 white list, 1 black list.
    virtual void selectPopupItemWithTag(int tag) = 0;
    // Reads the rows anew (numberOfRows / row).
    virtual void reloadData() = 0;
    virtual std::vector<std::size_t> selectedRows() const = 0;
    // The application chooser: the identities the user chose, in order, or nothing when cancelled.
    virtual std::optional<std::vector<std::string>> runApplicationChooser() = 0;
};

} // namespace tr
