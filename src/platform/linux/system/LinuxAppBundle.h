#pragma once
#include "platform/AppBundle.h"

namespace tr::linux_platform {

// The bundle is the directory that holds the running executable (/proc/self/exe).
class LinuxAppBundle : public AppBundle {
public:
    explicit LinuxAppBundle(std::string shortVersion);
    // A bundle at a given executable path (tests).
    LinuxAppBundle(std::string executablePath, std::string shortVersion);

    std::string bundlePath() const override;
    std::optional<std::string> pathForResource(const std::string& name, const std::string& type,
                                               const std::string& subdirectory) const override;
    std::string executableName() const override;
    std::string shortVersion() const override { return m_shortVersion; }

private:
    std::string m_executablePath;
    std::string m_shortVersion;
};

} // namespace tr::linux_platform
