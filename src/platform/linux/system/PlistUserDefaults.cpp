#include "platform/linux/system/PlistUserDefaults.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/TRLog.h"
#include "platform/linux/paths/UserPaths.h"
#include "platform/linux/system/AtomicFile.h"
#include "platform/linux/system/PropertyListCoding.h"

namespace tr::linux_platform {

namespace {

PropertyListValue toPropertyList(const DefaultsValue& value) {
    struct Visitor {
        PropertyListValue operator()(const std::string& s) const { return s; }
        PropertyListValue operator()(bool b) const { return b; }
        PropertyListValue operator()(std::int64_t i) const { return i; }
        // A float is kept as the double that equals it, so it reads back unchanged.
        PropertyListValue operator()(float f) const { return static_cast<double>(f); }
        PropertyListValue operator()(double d) const { return d; }
        PropertyListValue operator()(const std::vector<std::string>& a) const {
            PropertyListArray array(a.begin(), a.end());
            return array;
        }
        PropertyListValue operator()(const std::map<std::string, std::string>& d) const {
            PropertyListDictionary dict;
            for (const auto& [k, v] : d) {
                dict.emplace(k, v);
            }
            return dict;
        }
    };
    return std::visit(Visitor{}, value);
}

// Nothing for kinds the defaults do not hold (nested collections, data, dates).
std::optional<DefaultsValue> toDefaultsValue(const PropertyListValue& value) {
    if (auto* s = value.get<std::string>()) {
        return *s;
    }
    if (auto* b = value.get<bool>()) {
        return *b;
    }
    if (auto* i = value.get<std::int64_t>()) {
        return *i;
    }
    if (auto* d = value.get<double>()) {
        return *d;
    }
    if (auto* a = value.get<PropertyListArray>()) {
        std::vector<std::string> out;
        for (const auto& item : *a) {
            auto* s = item.get<std::string>();
            if (!s) {
                return std::nullopt;
            }
            out.push_back(*s);
        }
        return out;
    }
    if (auto* d = value.get<PropertyListDictionary>()) {
        std::map<std::string, std::string> out;
        for (const auto& [k, item] : *d) {
            auto* s = item.get<std::string>();
            if (!s) {
                return std::nullopt;
            }
            out.emplace(k, *s);
        }
        return out;
    }
    return std::nullopt;
}

// True when the value has no form the file can be written in (dates, data and the like).
bool hasOther(const PropertyListValue& value) {
    if (value.get<PropertyListOther>()) {
        return true;
    }
    if (auto* a = value.get<PropertyListArray>()) {
        return std::any_of(a->begin(), a->end(), hasOther);
    }
    if (auto* d = value.get<PropertyListDictionary>()) {
        return std::any_of(d->begin(), d->end(), [](const auto& entry) { return hasOther(entry.second); });
    }
    return false;
}

std::string utcStamp() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
    return buf;
}

} // namespace

std::string PlistUserDefaults::defaultPath() {
    // Without any home folder the file goes where the system keeps temporary files.
    return UserPaths::current().clientConfigFolder().value_or("/tmp/.config/tavrin-x") + "/defaults.plist";
}

PlistUserDefaults::PlistUserDefaults(std::string path) : m_path(std::move(path)) {
    makeDirectories(directoryOf(m_path), 0700);
    load();
}

void PlistUserDefaults::load() {
    struct stat st {};
    if (::stat(m_path.c_str(), &st) != 0 && errno == ENOENT) {
        return; // a fresh account
    }
    std::string bytes;
    std::string error;
    if (readWholeFile(m_path, bytes, &error)) {
        auto value = parsePropertyList(bytes);
        if (value && value->get<PropertyListDictionary>()) {
            m_values = *value->get<PropertyListDictionary>();
            // Keys the program never writes could hold dates or data, which would make every
            // later write fail; they are dropped.
            std::erase_if(m_values, [this](const auto& entry) {
                if (!hasOther(entry.second)) {
                    return false;
                }
                TRLog(
                    "Other", kTRLogError,
                    "The user defaults file %@ holds a value of an unsupported kind under %@; it is ignored.",
                    m_path, entry.first);
                return true;
            });
            return;
        }
        error = value ? "its root is not a dictionary" : "it is not a property list";
    }
    // Keep the user's file: move it aside, never overwrite it.
    std::string aside = m_path + ".broken-" + utcStamp();
    for (int n = 1; ::lstat(aside.c_str(), &st) == 0; ++n) {
        aside = m_path + ".broken-" + utcStamp() + "-" + std::to_string(n);
    }
    if (::rename(m_path.c_str(), aside.c_str()) == 0) {
        m_brokenFileMovedTo = aside;
        TRLog(
            "Other", kTRLogError,
            "The user defaults file %@ could not be read (%@); it was moved to %@ and the defaults are used.",
            m_path, error, aside);
    } else {
        TRLog("Other", kTRLogError,
              "The user defaults file %@ could not be read (%@) and could not be moved aside (%@); the "
              "defaults are "
              "used and the file is left as it is until a setting changes.",
              m_path, error, std::strerror(errno));
    }
}

std::optional<DefaultsValue> PlistUserDefaults::objectForKey(const std::string& key) const {
    std::lock_guard lock(m_mutex);
    auto it = m_values.find(key);
    if (it == m_values.end()) {
        return std::nullopt;
    }
    return toDefaultsValue(it->second);
}

void PlistUserDefaults::setObject(const std::string& key, const DefaultsValue& value) {
    std::lock_guard lock(m_mutex);
    m_values.insert_or_assign(key, toPropertyList(value));
    writeLocked();
}

void PlistUserDefaults::removeObjectForKey(const std::string& key) {
    std::lock_guard lock(m_mutex);
    m_values.erase(key);
    writeLocked();
}

bool PlistUserDefaults::writeLocked() {
    auto xml = propertyListXML(PropertyListValue(m_values));
    std::string error = "the values have no property-list form";
    if (xml && writeFileAtomically(m_path, *xml, 0600, &error)) {
        m_unsaved.store(false);
        return true;
    }
    if (!m_unsaved.exchange(true)) {
        TRLog("Other", kTRLogError, "Could not write the user defaults to %@: %@", m_path, error);
    }
    return false;
}

bool PlistUserDefaults::synchronize() {
    std::lock_guard lock(m_mutex);
    if (!m_unsaved.load()) {
        return true;
    }
    return writeLocked();
}

bool PlistUserDefaults::synchronizeFromSignalHandler() noexcept {
    return !m_unsaved.load();
}

} // namespace tr::linux_platform
