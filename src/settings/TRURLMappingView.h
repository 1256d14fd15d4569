#pragma once
// What the URL mappings pane's controller needs from its table. The Qt pane implements it; tests
// implement it with a fake. Main thread only.
#include <cstddef>
#include <vector>

namespace tr {

class TRURLMappingView {
public:
    virtual ~TRURLMappingView() = default;
    // Reads the rows anew (numberOfRows / objectValue).
    virtual void reloadData() = 0;
    virtual std::vector<std::size_t> selectedRows() const = 0;
    // Starts editing the cell with its text selected (committing the cell being edited first).
    virtual void editColumn(std::size_t column, std::size_t row) = 0;
};

} // namespace tr
