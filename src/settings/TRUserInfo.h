#pragma once
// The settings store: every setting the program uses, read from the user defaults at creation,
// defaulted, and written back on every change.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "core/TRPlatform.h"

namespace tr {

class TRNotificationCenter;

class TRUserInfo {
public:
    using StringSet = std::set<std::string>;
    using StringMap = std::map<std::string, std::string>;

    static constexpr const char* kDefaultServerAddress = "http://127.0.0.1:8182";
    // The user defaults key of the certificate file a self-signed https:// server is checked
    // against (a PEM file of its certificate or its authority's); absent: the system's
    // authorities. Read once, when the program starts.
    static constexpr const char* kServerCertificateFileKey = "ServerCertificateFile";

    // The shared instance over the installed platform; created (and loaded) on the first call,
    // exactly once also under concurrent first calls.
    static TRUserInfo& sharedUserInfo();

    // Tests build their own over fakes. Runs loadValuesFromUserDefaults(). Without `propertyLists`
    // the settings file cannot be written or read (save and load answer false).
    TRUserInfo(UserDefaults& defaults, Workspace& workspace, TRNotificationCenter& notifications,
               PropertyListFile* propertyLists = nullptr);

    // Reads are safe from any thread (the focus sensor's queue, the event buffer's queue); they
    // return copies taken under the store's lock.
    std::optional<std::string> deviceID() const;
    std::optional<std::string> userID() const;
    std::optional<std::string> serverAddress() const;
    std::optional<StringSet> specialApplications() const;
    bool specialApplicationsAreBlacklist() const;
    StringMap URLMappings() const;
    double minimumIdleTime() const;
    bool shouldRecordScreenshots() const;
    std::int32_t screenshotQuality() const;

    // Writers (main thread). Each writes its key through to the user defaults before returning.
    void setUserID(const std::optional<std::string>& value);
    void setDeviceID(const std::optional<std::string>& value);
    void setServerAddress(const std::optional<std::string>& value);
    void setSpecialApplications(const std::optional<StringSet>& value);
    void addSpecialApplicationsObject(const std::string& application);
    void removeSpecialApplicationsObject(const std::string& application);
    void setSpecialApplicationsAreBlacklist(bool value);
    void setURLMappings(const StringMap& value);
    void addOrReplaceURLMapping(const std::string& mappedName, const std::string& url);
    void removeURLMappingWithURL(const std::string& url);
    void setMinimumIdleTime(double seconds); // posts "IdleTimeChanged"
    void setShouldRecordScreenshots(bool value);
    void setScreenshotQuality(std::int32_t value);

    void resetToDefaults(); // posts "UserInfoDidReset"
    // Settings file (XML property list). An absent device, user name or server address is left out
    // of the file.
    bool saveUserInfoToPath(const std::string& path, bool includeUserData) const;
    // A file in which a known key holds a value of the wrong kind (a number under "UserName", a
    // text under "URLMappings") is refused as a whole: false, nothing changes, nothing is posted.
    bool loadUserInfoFromPath(const std::string& path); // posts "UserInfoDidImport"

    static StringMap defaultURLMappings();

private:
    void loadValuesFromUserDefaults();
    // implementation-defined members follow (owned by the settings code)
    UserDefaults& m_defaults;
    Workspace& m_workspace;
    TRNotificationCenter& m_notifications;
    PropertyListFile* m_propertyLists;
    mutable std::mutex m_mutex;
    std::optional<std::string> m_deviceID, m_userID, m_serverAddress;
    std::optional<StringSet> m_specialApplications;
    bool m_specialApplicationsAreBlacklist = false;
    StringMap m_URLMappings;
    double m_minimumIdleTime = 600;
    bool m_shouldRecordScreenshots = false;
    std::int32_t m_screenshotQuality = 0;
};

} // namespace tr
