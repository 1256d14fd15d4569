#pragma once
// An application bundle for tests at a path the test chooses; resources exist when added.
#include <map>
#include <string>

#include "core/TRVersion.h"
#include "platform/AppBundle.h"

namespace tr::fake {

class FakeAppBundle : public AppBundle {
public:
    explicit FakeAppBundle(std::string bundlePath = "/opt/orvella/Tavrin X")
        : m_bundlePath(std::move(bundlePath)) {}

    std::string bundlePath() const override { return m_bundlePath; }
    std::optional<std::string> pathForResource(const std::string& name, const std::string& type,
                                               const std::string& subdirectory) const override;
    std::string executableName() const override { return "tavrin-x"; }
    std::string shortVersion() const override { return m_shortVersion; }

    // Control surface.
    void setBundlePath(std::string path) { m_bundlePath = std::move(path); }
    void setShortVersion(std::string version) { m_shortVersion = std::move(version); }
    // Makes resources/<subdirectory>/<name>.<type> exist at `path`.
    void addResource(const std::string& name, const std::string& type, const std::string& subdirectory,
                     const std::string& path);
    // Makes it exist where a bundle keeps it: <bundlePath>/resources/<subdirectory>/<name>.<type>.
    void addResource(const std::string& name, const std::string& type, const std::string& subdirectory);
    void removeResource(const std::string& name, const std::string& type, const std::string& subdirectory);

private:
    std::string m_bundlePath;
    std::string m_shortVersion = kTRVersion;
    std::map<std::string, std::string> m_resources;
};

} // namespace tr::fake
