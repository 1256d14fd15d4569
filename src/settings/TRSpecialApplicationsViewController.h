#pragma once
// The special applications pane: the list of applications that is a black list (not recorded) or
// a white list (only these recorded), shown by name and icon, sorted by name without regard to
// letter case. An application is stored under the identity the focus sensor reports for its
// windows (the file URL of its desktop entry, else of its executable), so the list matches.
//
// Threads: main thread only.
#include <string>
#include <vector>

#include "platform/ApplicationCatalog.h"
#include "platform/Types.h"
#include "settings/TRSpecialApplicationsView.h"

namespace tr {

class TRNotificationCenter;
class TRUserInfo;

class TRSpecialApplicationsViewController {
public:
    static constexpr int kWhiteListTag = 0;
    static constexpr int kBlackListTag = 1;
    static constexpr const char* kGenericIconName = "application-x-executable";

    struct Row {
        std::string name;
        std::string iconName; // the generic icon when the application is gone
        bool installed = false;
    };

    // Copies the store's list and registers for "UserInfoDidImport" and
    // "UserInfoDidReset" for the controller's life.
    TRSpecialApplicationsViewController(TRUserInfo& userInfo, TRNotificationCenter& notifications,
                                        ApplicationCatalog& catalog);
    ~TRSpecialApplicationsViewController();
    TRSpecialApplicationsViewController(const TRSpecialApplicationsViewController&) = delete;
    TRSpecialApplicationsViewController& operator=(const TRSpecialApplicationsViewController&) = delete;

    // The view was loaded: selects the pop-up item from the store's flag and sorts the list.
    void viewDidLoad(TRSpecialApplicationsView* view);

    void addButtonPressed();
    void removeButtonPressed();
    // The pop-up's selected index: 0 white list, anything else black list.
    void blacklistPopupSelected(int index);
    void userInfoDidImportOrReset();

    std::size_t numberOfRows() const { return m_applications.size(); }
    Row row(std::size_t index) const;
    // The pane's copy of the list, in display order.
    const std::vector<std::string>& applications() const { return m_applications; }

    // For the chooser.
    std::vector<InstalledApplication> installedApplications() { return m_catalog.installedApplications(); }
    std::optional<std::string> identityForExecutable(const std::string& path) {
        return m_catalog.identityForExecutable(path);
    }

    // The name a row shows for an identity: the application's name, else the file name from the
    // URL without its ".desktop".
    std::string displayName(const std::string& identity) const;

private:
    void refill();
    void sortApplications();

    TRUserInfo& m_userInfo;
    TRNotificationCenter& m_notifications;
    ApplicationCatalog& m_catalog;
    TRSpecialApplicationsView* m_view = nullptr;
    std::vector<std::string> m_applications;
    ObserverId m_importObserver = 0;
    ObserverId m_resetObserver = 0;
};

} // namespace tr
