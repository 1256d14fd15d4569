#include "settings/TRSettingsViewController.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/TRLog.h"
#include "core/TRNotificationCenter.h"
#include "core/TRNotificationNames.h"
#include "core/TRURIReference.h"
#include "core/TRUtils.h"
#include "platform/LoginItem.h"
#include "settings/TRUserInfo.h"

namespace tr {

namespace {

std::string replacingPlaceholder(const std::string& text, const std::string& value) {
    const auto at = text.find("%@");
    return at == std::string::npos ? text : text.substr(0, at) + value + text.substr(at + 2);
}

} // namespace

TRSettingsViewController::TRSettingsViewController(TRUserInfo& userInfo, TRNotificationCenter& notifications,
                                                   std::function<bool()> serverReachable,
                                                   LoginItem& loginItem)
    : m_userInfo(userInfo), m_notifications(notifications), m_serverReachable(std::move(serverReachable)),
      m_loginItem(loginItem) {
    auto update = [this](const TRNotification&) { updateServerStatusImage(); };
    m_reachableObserver = m_notifications.addObserver(kServerReachableNotification, update);
    m_unreachableObserver = m_notifications.addObserver(kServerUnreachableNotification, update);
}

TRSettingsViewController::~TRSettingsViewController() {
    m_notifications.removeObserver(m_reachableObserver);
    m_notifications.removeObserver(m_unreachableObserver);
}

void TRSettingsViewController::viewDidLoad(TRSettingsView* view) {
    m_view = view;
    if (!m_view) {
        return; // detached
    }
    m_knownServerReachabilityURL = m_userInfo.serverAddress().value_or("");
    updateUI();
}

void TRSettingsViewController::textFieldDidReturn(TextField field) {
    if (!m_view) {
        return;
    }
    const std::string text = m_view->text(field);
    switch (field) {
    case TextField::UserName:
        if (m_userInfo.userID() != text) {
            m_userInfo.setUserID(text);
        }
        break;
    case TextField::DeviceName:
        if (m_userInfo.deviceID() != text) {
            m_userInfo.setDeviceID(text);
        }
        break;
    case TextField::ServerAddress:
        // "not a url" would only grey the light and be saved: an address that cannot work stays in
        // the field for mending and is not stored.
        if (m_userInfo.serverAddress() != text && !TRURIReference::httpURLProblem(text)) {
            m_userInfo.setServerAddress(text);
        }
        updateServerStatusImage();
        updateServerAddressNote();
        break;
    }
}

void TRSettingsViewController::minimumIdleTimeSliderChanged(long long minutes) {
    m_userInfo.setMinimumIdleTime(static_cast<double>(minutes) * 60);
    if (m_view) {
        m_view->setMinimumIdleTimeMinutes(minutes);
    }
}

void TRSettingsViewController::screenshotQualitySliderChanged(long long level) {
    // Cut to 32 bits.
    m_userInfo.setScreenshotQuality(static_cast<std::int32_t>(static_cast<std::uint32_t>(level)));
}

void TRSettingsViewController::recordScreenshotsValueChanged(bool on) {
    m_userInfo.setShouldRecordScreenshots(on);
}

void TRSettingsViewController::startAtLoginValueChanged(bool on) {
    std::string error;
    if (!m_loginItem.setEnabled(on, &error)) {
        TRLog("Other", kTRLogError, "Start at login could not be changed: %@", error.c_str());
        if (m_view) {
            m_view->runAlert(kStartAtLoginFailedMessage, error);
        }
    }
    if (m_view) {
        m_view->setStartAtLogin(m_loginItem.isEnabled());
    }
}

void TRSettingsViewController::importSettingsButtonClicked() {
    if (!m_view) {
        return;
    }
    auto path = m_view->runImportPanel();
    if (!path) {
        return;
    }
    if (!m_userInfo.loadUserInfoFromPath(*path)) {
        m_view->runAlert(kImportFailedMessage, kImportFailedInformative);
    }
    updateUI();
}

void TRSettingsViewController::exportSettingsButtonClicked() {
    if (!m_view) {
        return;
    }
    auto choice = m_view->runExportPanel();
    if (!choice) {
        return;
    }
    if (!m_userInfo.saveUserInfoToPath(choice->path, choice->exportPersonalData)) {
        m_view->runAlert(kExportFailedMessage,
                         replacingPlaceholder(kExportFailedInformative, TRUtils::fileURLForPath(choice->path)));
    }
}

void TRSettingsViewController::serverAddressEdited() {
    updateServerAddressNote();
}

void TRSettingsViewController::updateServerAddressNote() {
    if (!m_view) {
        return;
    }
    const std::string text = m_view->text(TextField::ServerAddress);
    if (auto problem = TRURIReference::httpURLProblem(text)) {
        m_view->setServerAddressNote(TRSettingsView::ServerAddressNote::NotAnAddress, *problem);
    } else if (text != m_knownServerReachabilityURL) {
        m_view->setServerAddressNote(TRSettingsView::ServerAddressNote::AfterRestart, "");
    } else {
        m_view->setServerAddressNote(TRSettingsView::ServerAddressNote::None, "");
    }
}

void TRSettingsViewController::resetToDefaultsButtonClicked() {
    // Names, the application list and the URL mappings go too: only after the user agreed.
    if (!m_view || !m_view->confirmResetToDefaults()) {
        return;
    }
    m_userInfo.resetToDefaults();
    updateUI();
}

void TRSettingsViewController::screenshotsRefusedByDesktop() {
    m_screenshotsRefused = true;
    updateUI();
}

void TRSettingsViewController::updateUI() {
    if (!m_view) {
        return;
    }
    m_view->setText(TextField::UserName, m_userInfo.userID().value_or(""));
    m_view->setText(TextField::ServerAddress, m_userInfo.serverAddress().value_or(""));
    m_view->setText(TextField::DeviceName, m_userInfo.deviceID().value_or(""));
    // Whole minutes, truncated towards zero; a value no slider can hold shows as its nearest end.
    double minutes = std::trunc(m_userInfo.minimumIdleTime() / 60);
    if (!std::isfinite(minutes)) {
        minutes = minutes > 0 ? static_cast<double>(std::numeric_limits<long long>::max()) : 0;
    }
    minutes = std::clamp(minutes, -9.0e18, 9.0e18);
    m_view->setMinimumIdleTimeMinutes(static_cast<long long>(minutes));
    m_view->setShouldRecordScreenshots(m_userInfo.shouldRecordScreenshots() && !m_screenshotsRefused);
    m_view->setScreenshotsAvailable(!m_screenshotsRefused);
    m_view->setScreenshotQuality(m_userInfo.screenshotQuality());
    m_view->setStartAtLogin(m_loginItem.isEnabled());
    updateServerStatusImage();
    updateServerAddressNote();
}

void TRSettingsViewController::updateServerStatusImage() {
    if (!m_view) {
        return;
    }
    if (m_view->text(TextField::ServerAddress) != m_knownServerReachabilityURL) {
        m_view->setServerStatus(ServerStatus::None);
        return;
    }
    const bool reachable = m_serverReachable && m_serverReachable();
    m_view->setServerStatus(reachable ? ServerStatus::Available : ServerStatus::Unavailable);
}

} // namespace tr
