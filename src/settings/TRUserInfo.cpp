#include "settings/TRUserInfo.h"

#include <limits>

#include "core/TRNotificationCenter.h"
#include "core/TRNotificationNames.h"
#include "core/TRUtils.h"

namespace tr {

namespace {

constexpr const char* kDeviceName = "DeviceName";
constexpr const char* kUserName = "UserName";
constexpr const char* kServerAddress = "ServerAddress";
constexpr const char* kSpecialApplications = "SpecialApplications";
constexpr const char* kIsBlacklist = "isBlacklist";
constexpr const char* kShouldRecordScreenshots = "shouldRecordScreenshots";
constexpr const char* kScreenshotQuality = "screenshotQuality";
constexpr const char* kURLMappings = "URLMappings";
constexpr const char* kMinimumIdleTime = "MinimumIdleTime";

constexpr double kDefaultMinimumIdleTime = 600;

std::vector<std::string> toArray(const TRUserInfo::StringSet& set) {
    return {set.begin(), set.end()};
}

// --- Reading a settings file. Each reader answers nothing when the value has the wrong kind.

std::optional<std::string> readString(const PropertyListValue& v) {
    if (auto* s = v.get<std::string>()) {
        return *s;
    }
    return std::nullopt;
}

std::optional<double> readNumber(const PropertyListValue& v) {
    if (auto* d = v.get<double>()) {
        return *d;
    }
    if (auto* i = v.get<std::int64_t>()) {
        return static_cast<double>(*i);
    }
    return std::nullopt;
}

std::optional<bool> readBool(const PropertyListValue& v) {
    if (auto* b = v.get<bool>()) {
        return *b;
    }
    if (auto* i = v.get<std::int64_t>()) {
        return *i != 0;
    }
    return std::nullopt;
}

std::optional<std::int32_t> readInt32(const PropertyListValue& v) {
    std::int64_t value;
    if (auto* i = v.get<std::int64_t>()) {
        value = *i;
    } else if (auto* d = v.get<double>()) {
        if (!(*d > -9.2e18 && *d < 9.2e18)) {
            return std::nullopt;
        }
        value = static_cast<std::int64_t>(*d);
    } else {
        return std::nullopt;
    }
    // Cut to 32 bits: the file holds the quality as an unsigned 32-bit number.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

std::optional<TRUserInfo::StringSet> readStringSet(const PropertyListValue& v) {
    auto* array = v.get<PropertyListArray>();
    if (!array) {
        return std::nullopt;
    }
    TRUserInfo::StringSet set;
    for (const auto& item : *array) {
        auto* s = item.get<std::string>();
        if (!s) {
            return std::nullopt;
        }
        set.insert(*s);
    }
    return set;
}

std::optional<TRUserInfo::StringMap> readStringMap(const PropertyListValue& v) {
    auto* dict = v.get<PropertyListDictionary>();
    if (!dict) {
        return std::nullopt;
    }
    TRUserInfo::StringMap map;
    for (const auto& [key, item] : *dict) {
        auto* s = item.get<std::string>();
        if (!s) {
            return std::nullopt;
        }
        map.emplace(key, *s);
    }
    return map;
}

} // namespace

TRUserInfo& TRUserInfo::sharedUserInfo() {
    // A function-local static is built once, also when two threads ask at the same moment.
    static TRUserInfo* shared = [] {
        const TRPlatform& platform = TRPlatform::current();
        TRNotificationCenter& center =
            platform.notifications ? *platform.notifications : TRNotificationCenter::defaultCenter();
        return new TRUserInfo(*platform.defaults, *platform.workspace, center, platform.propertyLists);
    }();
    return *shared;
}

TRUserInfo::TRUserInfo(UserDefaults& defaults, Workspace& workspace, TRNotificationCenter& notifications,
                       PropertyListFile* propertyLists)
    : m_defaults(defaults), m_workspace(workspace), m_notifications(notifications),
      m_propertyLists(propertyLists) {
    loadValuesFromUserDefaults();
}

TRUserInfo::StringMap TRUserInfo::defaultURLMappings() {
    return {
        {"127.0.0.1:8182", "Dunmere Web App"},
        {"http://127.0.0.1:8182/?showobservations=1", "Dunmere Diary"},
        // Google's search under any country domain (google.de, google.co.uk, google.com.au).
        {R"(^https?://(www\.)?google\.([a-z]{2,3}\.)?[a-z]{2,}(/|$))", "Google Search"},
    };
}

void TRUserInfo::loadValuesFromUserDefaults() {
    auto deviceID = m_defaults.stringForKey(kDeviceName);
    if (!deviceID) {
        deviceID = m_workspace.computerName();
        if (deviceID) {
            m_defaults.setObject(kDeviceName, *deviceID);
        }
    }
    auto userID = m_defaults.stringForKey(kUserName);
    if (!userID) {
        userID = m_workspace.fullUserName();
        m_defaults.setObject(kUserName, *userID);
    }
    auto serverAddress = m_defaults.stringForKey(kServerAddress);
    if (!serverAddress) {
        serverAddress = kDefaultServerAddress;
        m_defaults.setObject(kServerAddress, *serverAddress);
    }
    auto applications = m_defaults.arrayForKey(kSpecialApplications).value_or(std::vector<std::string>{});
    {
        std::lock_guard lock(m_mutex);
        m_deviceID = deviceID;
        m_userID = userID;
        m_serverAddress = serverAddress;
        m_specialApplications = StringSet(applications.begin(), applications.end());
        m_specialApplicationsAreBlacklist = m_defaults.boolForKey(kIsBlacklist).value_or(false);
        m_shouldRecordScreenshots = m_defaults.boolForKey(kShouldRecordScreenshots).value_or(false);
        m_screenshotQuality =
            static_cast<std::int32_t>(m_defaults.integerForKey(kScreenshotQuality).value_or(0));
    }
    if (TRUtils::isFirstStart(m_defaults)) {
        setSpecialApplicationsAreBlacklist(true);
        setShouldRecordScreenshots(true);
        setScreenshotQuality(1);
    }
    auto mappings = m_defaults.dictionaryForKey(kURLMappings);
    double idle = m_defaults.floatForKey(kMinimumIdleTime).value_or(0.0f);
    // Below one second (or not a number) the idle sensor could not work: use the default.
    if (!(idle >= 1)) {
        idle = kDefaultMinimumIdleTime;
    }
    std::lock_guard lock(m_mutex);
    m_URLMappings = mappings ? *mappings : defaultURLMappings();
    m_minimumIdleTime = idle;
}

// --- Reads

std::optional<std::string> TRUserInfo::deviceID() const {
    std::lock_guard lock(m_mutex);
    return m_deviceID;
}

std::optional<std::string> TRUserInfo::userID() const {
    std::lock_guard lock(m_mutex);
    return m_userID;
}

std::optional<std::string> TRUserInfo::serverAddress() const {
    std::lock_guard lock(m_mutex);
    return m_serverAddress;
}

std::optional<TRUserInfo::StringSet> TRUserInfo::specialApplications() const {
    std::lock_guard lock(m_mutex);
    return m_specialApplications;
}

bool TRUserInfo::specialApplicationsAreBlacklist() const {
    std::lock_guard lock(m_mutex);
    return m_specialApplicationsAreBlacklist;
}

TRUserInfo::StringMap TRUserInfo::URLMappings() const {
    std::lock_guard lock(m_mutex);
    return m_URLMappings;
}

double TRUserInfo::minimumIdleTime() const {
    std::lock_guard lock(m_mutex);
    return m_minimumIdleTime;
}

bool TRUserInfo::shouldRecordScreenshots() const {
    std::lock_guard lock(m_mutex);
    return m_shouldRecordScreenshots;
}

std::int32_t TRUserInfo::screenshotQuality() const {
    std::lock_guard lock(m_mutex);
    return m_screenshotQuality;
}

// --- Writers: the field changes under the lock, then the key is written through.

namespace {

void writeOptionalString(UserDefaults& defaults, const char* key, const std::optional<std::string>& value) {
    if (value) {
        defaults.setObject(key, *value);
    } else {
        defaults.removeObjectForKey(key);
    }
}

} // namespace

void TRUserInfo::setUserID(const std::optional<std::string>& value) {
    {
        std::lock_guard lock(m_mutex);
        m_userID = value;
    }
    writeOptionalString(m_defaults, kUserName, value);
}

void TRUserInfo::setDeviceID(const std::optional<std::string>& value) {
    {
        std::lock_guard lock(m_mutex);
        m_deviceID = value;
    }
    writeOptionalString(m_defaults, kDeviceName, value);
}

void TRUserInfo::setServerAddress(const std::optional<std::string>& value) {
    {
        std::lock_guard lock(m_mutex);
        m_serverAddress = value;
    }
    writeOptionalString(m_defaults, kServerAddress, value);
}

void TRUserInfo::setSpecialApplications(const std::optional<StringSet>& value) {
    {
        std::lock_guard lock(m_mutex);
        m_specialApplications = value;
    }
    if (value) {
        m_defaults.setObject(kSpecialApplications, toArray(*value));
    } else {
        m_defaults.removeObjectForKey(kSpecialApplications);
    }
}

void TRUserInfo::addSpecialApplicationsObject(const std::string& application) {
    StringSet copy;
    {
        std::lock_guard lock(m_mutex);
        if (!m_specialApplications) {
            m_specialApplications.emplace();
        }
        m_specialApplications->insert(application);
        copy = *m_specialApplications;
    }
    m_defaults.setObject(kSpecialApplications, toArray(copy));
}

void TRUserInfo::removeSpecialApplicationsObject(const std::string& application) {
    StringSet copy;
    {
        std::lock_guard lock(m_mutex);
        if (!m_specialApplications) {
            m_specialApplications.emplace();
        }
        m_specialApplications->erase(application);
        copy = *m_specialApplications;
    }
    m_defaults.setObject(kSpecialApplications, toArray(copy));
}

void TRUserInfo::setSpecialApplicationsAreBlacklist(bool value) {
    {
        std::lock_guard lock(m_mutex);
        m_specialApplicationsAreBlacklist = value;
    }
    m_defaults.setObject(kIsBlacklist, value);
}

void TRUserInfo::setURLMappings(const StringMap& value) {
    {
        std::lock_guard lock(m_mutex);
        m_URLMappings = value;
    }
    m_defaults.setObject(kURLMappings, value);
}

void TRUserInfo::addOrReplaceURLMapping(const std::string& mappedName, const std::string& url) {
    StringMap copy;
    {
        std::lock_guard lock(m_mutex);
        m_URLMappings.insert_or_assign(url, mappedName);
        copy = m_URLMappings;
    }
    m_defaults.setObject(kURLMappings, copy);
}

void TRUserInfo::removeURLMappingWithURL(const std::string& url) {
    StringMap copy;
    {
        std::lock_guard lock(m_mutex);
        m_URLMappings.erase(url);
        copy = m_URLMappings;
    }
    m_defaults.setObject(kURLMappings, copy);
}

void TRUserInfo::setMinimumIdleTime(double seconds) {
    {
        std::lock_guard lock(m_mutex);
        m_minimumIdleTime = seconds;
    }
    m_defaults.setObject(kMinimumIdleTime, static_cast<float>(seconds));
    m_notifications.post(kIdleTimeChangedNotification, {{kNewIdleTimeKey, seconds}});
}

void TRUserInfo::setShouldRecordScreenshots(bool value) {
    {
        std::lock_guard lock(m_mutex);
        m_shouldRecordScreenshots = value;
    }
    m_defaults.setObject(kShouldRecordScreenshots, value);
}

void TRUserInfo::setScreenshotQuality(std::int32_t value) {
    {
        std::lock_guard lock(m_mutex);
        m_screenshotQuality = value;
    }
    m_defaults.setObject(kScreenshotQuality, static_cast<std::int64_t>(value));
}

void TRUserInfo::resetToDefaults() {
    setServerAddress(std::string(kDefaultServerAddress));
    setUserID(m_workspace.fullUserName());
    setDeviceID(m_workspace.computerName());
    setSpecialApplications(StringSet{});
    setSpecialApplicationsAreBlacklist(true);
    setURLMappings(defaultURLMappings());
    setShouldRecordScreenshots(true);
    setMinimumIdleTime(kDefaultMinimumIdleTime);
    setScreenshotQuality(1);
    // Panes that keep a copy of a list refill it, so a later edit cannot write the old list back.
    m_notifications.post(kUserInfoDidResetNotification);
}

// --- Settings file

bool TRUserInfo::saveUserInfoToPath(const std::string& path, bool includeUserData) const {
    if (!m_propertyLists) {
        return false;
    }
    PropertyListDictionary file;
    {
        std::lock_guard lock(m_mutex);
        if (includeUserData && m_deviceID) {
            file.emplace(kDeviceName, *m_deviceID);
        }
        if (includeUserData && m_userID) {
            file.emplace(kUserName, *m_userID);
        }
        if (m_serverAddress) {
            file.emplace(kServerAddress, *m_serverAddress);
        }
        file.emplace(kMinimumIdleTime, m_minimumIdleTime);
        file.emplace(kIsBlacklist, m_specialApplicationsAreBlacklist);
        file.emplace(kShouldRecordScreenshots, m_shouldRecordScreenshots);
        file.emplace(kScreenshotQuality,
                     static_cast<std::int64_t>(static_cast<std::uint32_t>(m_screenshotQuality)));
        PropertyListArray applications;
        if (m_specialApplications) {
            applications.assign(m_specialApplications->begin(), m_specialApplications->end());
        }
        file.emplace(kSpecialApplications, std::move(applications));
        PropertyListDictionary mappings;
        for (const auto& [pattern, name] : m_URLMappings) {
            mappings.emplace(pattern, name);
        }
        file.emplace(kURLMappings, std::move(mappings));
    }
    return m_propertyLists->writePropertyList(path, PropertyListValue(std::move(file)));
}

namespace {

// The known keys of a settings file; a key the file does not hold stays empty.
struct SettingsFileValues {
    std::optional<std::string> userName, serverAddress, deviceName;
    std::optional<double> minimumIdleTime;
    std::optional<bool> isBlacklist, shouldRecordScreenshots;
    std::optional<TRUserInfo::StringSet> specialApplications;
    std::optional<TRUserInfo::StringMap> urlMappings;
    std::optional<std::int32_t> screenshotQuality;
};

// Reads every known key; nothing when one holds a value of the wrong kind, so an import never
// applies half a file.
std::optional<SettingsFileValues> readSettingsFile(const PropertyListDictionary& file) {
    bool wrongKind = false;
    auto take = [&](const char* key, auto reader) {
        decltype(reader(std::declval<const PropertyListValue&>())) result;
        if (auto it = file.find(key); it != file.end()) {
            result = reader(it->second);
            wrongKind = wrongKind || !result;
        }
        return result;
    };
    SettingsFileValues values{
        .userName = take(kUserName, readString),
        .serverAddress = take(kServerAddress, readString),
        .deviceName = take(kDeviceName, readString),
        .minimumIdleTime = take(kMinimumIdleTime, readNumber),
        .isBlacklist = take(kIsBlacklist, readBool),
        .shouldRecordScreenshots = take(kShouldRecordScreenshots, readBool),
        .specialApplications = take(kSpecialApplications, readStringSet),
        .urlMappings = take(kURLMappings, readStringMap),
        .screenshotQuality = take(kScreenshotQuality, readInt32),
    };
    if (wrongKind) {
        return std::nullopt;
    }
    return values;
}

} // namespace

bool TRUserInfo::loadUserInfoFromPath(const std::string& path) {
    if (!m_propertyLists) {
        return false;
    }
    auto root = m_propertyLists->readPropertyList(path);
    if (!root || !root->get<PropertyListDictionary>()) {
        return false;
    }
    auto values = readSettingsFile(*root->get<PropertyListDictionary>());
    if (!values) {
        return false;
    }
    if (values->userName) {
        setUserID(values->userName);
    }
    if (values->serverAddress) {
        setServerAddress(values->serverAddress);
    }
    if (values->deviceName) {
        setDeviceID(values->deviceName);
    }
    if (values->minimumIdleTime) {
        // Read as a single-precision number, then widened.
        setMinimumIdleTime(static_cast<double>(static_cast<float>(*values->minimumIdleTime)));
    }
    if (values->isBlacklist) {
        setSpecialApplicationsAreBlacklist(*values->isBlacklist);
    }
    if (values->specialApplications) {
        setSpecialApplications(values->specialApplications);
    }
    if (values->urlMappings) {
        setURLMappings(*values->urlMappings);
    }
    if (values->shouldRecordScreenshots) {
        setShouldRecordScreenshots(*values->shouldRecordScreenshots);
    }
    if (values->screenshotQuality) {
        setScreenshotQuality(*values->screenshotQuality);
    }
    m_notifications.post(kUserInfoDidImportNotification);
    return true;
}

} // namespace tr
