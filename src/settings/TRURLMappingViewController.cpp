#include "settings/TRURLMappingViewController.h"

#include <algorithm>
#include <set>

#include "core/TRNotificationCenter.h"
#include "core/TRNotificationNames.h"
#include "core/TRUtils.h"
#include "settings/TRUserInfo.h"

namespace tr {

TRURLMappingViewController::TRURLMappingViewController(TRUserInfo& userInfo,
                                                       TRNotificationCenter& notifications)
    : m_userInfo(userInfo), m_notifications(notifications) {
    buildList();
    m_importObserver = m_notifications.addObserver(kUserInfoDidImportNotification,
                                                   [this](const TRNotification&) { userInfoDidImportOrReset(); });
    m_resetObserver = m_notifications.addObserver(kUserInfoDidResetNotification,
                                                  [this](const TRNotification&) { userInfoDidImportOrReset(); });
}

TRURLMappingViewController::~TRURLMappingViewController() {
    m_notifications.removeObserver(m_importObserver);
    m_notifications.removeObserver(m_resetObserver);
}

void TRURLMappingViewController::buildList() {
    m_URLMappings.clear();
    for (const auto& [url, name] : m_userInfo.URLMappings()) {
        auto mapping = std::make_unique<TRURLMapping>(m_userInfo);
        // Neither setter writes: the record has no pattern, then no name yet.
        mapping->setURL(url);
        mapping->setMappedName(name);
        m_URLMappings.push_back(std::move(mapping));
    }
    sortURLMappings();
}

void TRURLMappingViewController::sortURLMappings() {
    std::stable_sort(m_URLMappings.begin(), m_URLMappings.end(), [](const auto& a, const auto& b) {
        return TRUtils::asciiLowercase(a->URL().value_or("")) <
               TRUtils::asciiLowercase(b->URL().value_or(""));
    });
}

void TRURLMappingViewController::viewDidLoad(TRURLMappingView* view) {
    m_view = view;
    if (m_view) {
        m_view->reloadData();
    }
}

const TRURLMapping* TRURLMappingViewController::mappingAtRow(std::size_t row) const {
    if (row < m_URLMappings.size()) {
        return m_URLMappings[row].get();
    }
    return row == m_URLMappings.size() ? m_tempMapping.get() : nullptr;
}

std::string TRURLMappingViewController::objectValue(std::size_t column, std::size_t row) const {
    const TRURLMapping* mapping = mappingAtRow(row);
    if (!mapping) {
        return {};
    }
    return (column == kURLColumn ? mapping->URL() : mapping->mappedName()).value_or("");
}

void TRURLMappingViewController::addMappingButtonPressed() {
    if (!m_tempMapping) {
        m_tempMapping = std::make_unique<TRURLMapping>(m_userInfo);
        m_tempMapping->setURL("");
        m_tempMapping->setMappedName("");
        if (m_view) {
            m_view->reloadData();
        }
    }
    if (m_view) {
        m_view->editColumn(kURLColumn, m_URLMappings.size());
    }
}

void TRURLMappingViewController::doubleClick(std::optional<std::size_t> row, std::size_t column) {
    if (row && *row < m_URLMappings.size()) {
        if (m_view) {
            m_view->editColumn(column, *row);
        }
        return;
    }
    addMappingButtonPressed();
}

void TRURLMappingViewController::setObjectValue(const std::optional<std::string>& value, std::size_t column,
                                                std::size_t row) {
    if (!value) {
        return;
    }
    TRURLMapping* mapping = row < m_URLMappings.size() ? m_URLMappings[row].get() : m_tempMapping.get();
    if (!mapping) {
        return;
    }
    if (column == kURLColumn) {
        mapping->setURL(*value);
    } else {
        mapping->setMappedName(*value);
    }
    if (m_tempMapping && m_tempMapping->isValid()) {
        m_URLMappings.push_back(std::move(m_tempMapping));
        sortURLMappings();
        if (m_view) {
            m_view->reloadData();
        }
    }
}

void TRURLMappingViewController::removeMappingButtonPressed() {
    if (!m_view) {
        return;
    }
    auto selectedRows = m_view->selectedRows();
    std::set<std::size_t> selected(selectedRows.begin(), selectedRows.end());
    const std::size_t n = m_URLMappings.size();
    if (m_tempMapping && selected.count(n)) {
        m_tempMapping.reset();
        selected.erase(n);
    }
    auto mappings = m_userInfo.URLMappings();
    std::vector<std::unique_ptr<TRURLMapping>> remaining;
    for (std::size_t i = 0; i < n; ++i) {
        if (selected.count(i)) {
            if (const auto& url = m_URLMappings[i]->URL()) {
                mappings.erase(*url);
            }
        } else {
            remaining.push_back(std::move(m_URLMappings[i]));
        }
    }
    m_URLMappings = std::move(remaining);
    m_userInfo.setURLMappings(mappings);
    m_view->reloadData();
}

bool TRURLMappingViewController::doCommandBySelector(Command command, std::size_t column, std::size_t row) {
    const std::size_t rows = numberOfRows();
    const std::size_t columns = kNumberOfColumns;
    std::optional<std::pair<std::size_t, std::size_t>> target; // column, row
    if (command == Command::InsertTab) {
        if (column + 1 < columns) {
            target = {column + 1, row};
        } else if (rows > row + 1) {
            target = {0, row + 1};
        }
    } else if (command == Command::InsertBacktab) {
        if (column > 0) {
            target = {column - 1, row};
        } else if (row > 0) {
            target = {columns - 1, row - 1};
        }
    }
    if (!target) {
        return false;
    }
    if (m_view) {
        m_view->editColumn(target->first, target->second);
    }
    return true;
}

void TRURLMappingViewController::userInfoDidImportOrReset() {
    buildList();
    if (m_view) {
        m_view->reloadData();
    }
}

} // namespace tr
