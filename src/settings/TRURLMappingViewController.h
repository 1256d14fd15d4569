#pragma once
// The URL mappings pane: an editable table of pattern and mapped name. Rows 0..n-1 are the stored
// mappings, sorted by pattern without regard to letter case; while a new mapping is typed it is
// one more row at the bottom (the extra row), which joins the list once both fields are filled.
// Each edit is stored the moment it is committed.
//
// Threads: main thread only.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Types.h"
#include "settings/TRURLMapping.h"
#include "settings/TRURLMappingView.h"

namespace tr {

class TRNotificationCenter;
class TRUserInfo;

class TRURLMappingViewController {
public:
    static constexpr std::size_t kURLColumn = 0;
    static constexpr std::size_t kMappedNameColumn = 1;
    static constexpr std::size_t kNumberOfColumns = 2;

    enum class Command { InsertTab, InsertBacktab, Other };

    // Builds the list from the store and registers for "UserInfoDidImport" and
    // "UserInfoDidReset" for the controller's life.
    TRURLMappingViewController(TRUserInfo& userInfo, TRNotificationCenter& notifications);
    ~TRURLMappingViewController();
    TRURLMappingViewController(const TRURLMappingViewController&) = delete;
    TRURLMappingViewController& operator=(const TRURLMappingViewController&) = delete;

    void viewDidLoad(TRURLMappingView* view);

    void addMappingButtonPressed();
    void removeMappingButtonPressed();
    // A double click on `row` (nothing: below the rows) in `column`.
    void doubleClick(std::optional<std::size_t> row, std::size_t column);

    std::size_t numberOfRows() const { return m_URLMappings.size() + (m_tempMapping ? 1 : 0); }
    // The record shown in the row (the extra row last), or null outside the rows.
    const TRURLMapping* mappingAtRow(std::size_t row) const;
    std::string objectValue(std::size_t column, std::size_t row) const;
    // Commits an edit of a cell; nothing for an absent value.
    void setObjectValue(const std::optional<std::string>& value, std::size_t column, std::size_t row);
    // Tab and Shift-Tab in the cell editor at (`column`, `row`): true when the editor moved.
    bool doCommandBySelector(Command command, std::size_t column, std::size_t row);

    void userInfoDidImportOrReset();

    const std::vector<std::unique_ptr<TRURLMapping>>& URLMappings() const { return m_URLMappings; }
    bool hasTempMapping() const { return m_tempMapping != nullptr; }

private:
    void buildList();
    void sortURLMappings();

    TRUserInfo& m_userInfo;
    TRNotificationCenter& m_notifications;
    TRURLMappingView* m_view = nullptr;
    std::vector<std::unique_ptr<TRURLMapping>> m_URLMappings;
    std::unique_ptr<TRURLMapping> m_tempMapping;
    ObserverId m_importObserver = 0;
    ObserverId m_resetObserver = 0;
};

} // namespace tr
