#pragma once
#include <optional>
#include <string>

namespace tr {

// The application bundle: the directory that holds the running executable and its resources/.
class AppBundle {
public:
    virtual ~AppBundle() = default;
    // Absolute path of the bundle directory, without a trailing slash.
    virtual std::string bundlePath() const = 0;
    // The path of resources/<subdirectory>/<name>.<type> when that file exists.
    virtual std::optional<std::string> pathForResource(const std::string& name, const std::string& type,
                                                       const std::string& subdirectory) const = 0;
    virtual std::string executableName() const = 0;
    virtual std::string shortVersion() const = 0;
};

} // namespace tr
