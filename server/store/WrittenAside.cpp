#include "store/WrittenAside.h"

#include <filesystem>
#include <system_error>

namespace dunmere {

std::string writeAside(const std::string& target, const std::function<std::string(const std::string& part)>& write) {
    namespace fs = std::filesystem;
    std::error_code error;
    const std::string part = target + ".part";
    fs::remove(part, error);
    std::string problem = write(part);
    if (problem.empty()) {
        fs::rename(part, target, error);
        if (error) {
            problem = "cannot move the copy to " + target + ": " + error.message();
        }
    }
    if (!problem.empty()) {
        fs::remove(part, error);
    }
    return problem;
}

} // namespace dunmere
