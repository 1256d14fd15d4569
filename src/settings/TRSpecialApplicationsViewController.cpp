#include "settings/TRSpecialApplicationsViewController.h"

#include <algorithm>
#include <set>

#include "core/TRNotificationCenter.h"
#include "core/TRNotificationNames.h"
#include "core/TRUtils.h"
#include "settings/TRUserInfo.h"

namespace tr {

TRSpecialApplicationsViewController::TRSpecialApplicationsViewController(TRUserInfo& userInfo,
                                                                         TRNotificationCenter& notifications,
                                                                         ApplicationCatalog& catalog)
    : m_userInfo(userInfo), m_notifications(notifications), m_catalog(catalog) {
    auto stored = m_userInfo.specialApplications().value_or(TRUserInfo::StringSet{});
    m_applications.assign(stored.begin(), stored.end());
    m_importObserver = m_notifications.addObserver(kUserInfoDidImportNotification,
                                                   [this](const TRNotification&) { userInfoDidImportOrReset(); });
    m_resetObserver = m_notifications.addObserver(kUserInfoDidResetNotification,
                                                  [this](const TRNotification&) { userInfoDidImportOrReset(); });
}

TRSpecialApplicationsViewController::~TRSpecialApplicationsViewController() {
    m_notifications.removeObserver(m_importObserver);
    m_notifications.removeObserver(m_resetObserver);
}

void TRSpecialApplicationsViewController::viewDidLoad(TRSpecialApplicationsView* view) {
    m_view = view;
    if (m_view) {
        m_view->selectPopupItemWithTag(m_userInfo.specialApplicationsAreBlacklist() ? kBlackListTag
                                                                                    : kWhiteListTag);
    }
    sortApplications();
    if (m_view) {
        m_view->reloadData();
    }
}

std::string TRSpecialApplicationsViewController::displayName(const std::string& identity) const {
    if (auto application = m_catalog.applicationForIdentity(identity);
        application && !application->name.empty()) {
        return application->name;
    }
    std::string path = identity;
    if (auto query = path.find_first_of("?#"); query != std::string::npos) {
        path.resize(query);
    }
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    // A name that is no percent-encoding (a "%" in a file name) is shown as it stands.
    const std::string last = path.substr(path.find_last_of('/') + 1);
    std::string name = TRUtils::stringByRemovingPercentEncoding(last).value_or(last);
    const std::string suffix = ".desktop";
    if (name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        name.resize(name.size() - suffix.size());
    }
    return name;
}

TRSpecialApplicationsViewController::Row TRSpecialApplicationsViewController::row(std::size_t index) const {
    if (index >= m_applications.size()) {
        return {};
    }
    const std::string& identity = m_applications[index];
    Row row;
    row.name = displayName(identity);
    if (auto application = m_catalog.applicationForIdentity(identity)) {
        row.installed = true;
        row.iconName = application->iconName;
    }
    if (row.iconName.empty()) {
        row.iconName = kGenericIconName;
    }
    return row;
}

void TRSpecialApplicationsViewController::sortApplications() {
    std::vector<std::pair<std::string, std::string>> keyed;
    for (const auto& identity : m_applications) {
        keyed.emplace_back(TRUtils::asciiLowercase(displayName(identity)), identity);
    }
    // Equal names keep an order of their own: by identity.
    std::sort(keyed.begin(), keyed.end());
    m_applications.clear();
    for (auto& [key, identity] : keyed) {
        m_applications.push_back(std::move(identity));
    }
}

void TRSpecialApplicationsViewController::refill() {
    auto stored = m_userInfo.specialApplications().value_or(TRUserInfo::StringSet{});
    m_applications.assign(stored.begin(), stored.end());
    sortApplications();
    if (m_view) {
        m_view->reloadData();
    }
}

void TRSpecialApplicationsViewController::addButtonPressed() {
    if (m_view) {
        if (auto chosen = m_view->runApplicationChooser()) {
            for (const auto& identity : *chosen) {
                m_userInfo.addSpecialApplicationsObject(identity);
            }
        }
    }
    refill();
}

void TRSpecialApplicationsViewController::removeButtonPressed() {
    std::set<std::size_t> selected;
    if (m_view) {
        auto rows = m_view->selectedRows();
        selected.insert(rows.begin(), rows.end());
    }
    std::vector<std::string> remaining;
    for (std::size_t i = 0; i < m_applications.size(); ++i) {
        if (!selected.count(i)) {
            remaining.push_back(m_applications[i]);
        }
    }
    m_applications = std::move(remaining);
    m_userInfo.setSpecialApplications(TRUserInfo::StringSet(m_applications.begin(), m_applications.end()));
    if (m_view) {
        m_view->reloadData();
    }
}

void TRSpecialApplicationsViewController::blacklistPopupSelected(int index) {
    m_userInfo.setSpecialApplicationsAreBlacklist(index != 0);
}

void TRSpecialApplicationsViewController::userInfoDidImportOrReset() {
    if (m_view) {
        m_view->selectPopupItemWithTag(m_userInfo.specialApplicationsAreBlacklist() ? kBlackListTag
                                                                                    : kWhiteListTag);
    }
    refill();
}

} // namespace tr
