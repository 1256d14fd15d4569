#include "platform/linux/system/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tr::linux_platform {

namespace {

void setError(std::string* error, const std::string& what, int code) {
    if (error) {
        *error = what + ": " + std::strerror(code);
    }
}

} // namespace

std::string directoryOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    if (slash == 0) {
        return "/";
    }
    return path.substr(0, slash);
}

bool makeDirectories(const std::string& path, mode_t mode) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        return S_ISDIR(st.st_mode);
    }
    std::string parent = directoryOf(path);
    if (parent != path && parent != "." && parent != "/" && !makeDirectories(parent, mode)) {
        return false;
    }
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
        return false;
    }
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode, std::string* error) {
    std::string folder = directoryOf(path);
    std::string name =
        path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    std::string tmpl = folder + "/." + name + ".XXXXXX";
    std::vector<char> tmpPath(tmpl.begin(), tmpl.end());
    tmpPath.push_back('\0');
    int fd = ::mkostemp(tmpPath.data(), O_CLOEXEC);
    if (fd < 0) {
        setError(error, "cannot create a temporary file in " + folder, errno);
        return false;
    }
    auto fail = [&](const std::string& what) {
        int code = errno;
        ::close(fd);
        ::unlink(tmpPath.data());
        setError(error, what, code);
        return false;
    };
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail("cannot write " + std::string(tmpPath.data()));
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fchmod(fd, mode) != 0) {
        return fail("cannot set the permissions of " + std::string(tmpPath.data()));
    }
    if (::fsync(fd) != 0) {
        return fail("cannot flush " + std::string(tmpPath.data()));
    }
    if (::close(fd) != 0) {
        int code = errno;
        ::unlink(tmpPath.data());
        setError(error, "cannot close " + std::string(tmpPath.data()), code);
        return false;
    }
    if (::rename(tmpPath.data(), path.c_str()) != 0) {
        int code = errno;
        ::unlink(tmpPath.data());
        setError(error, "cannot replace " + path, code);
        return false;
    }
    int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

bool readWholeFile(const std::string& path, std::string& contents, std::string* error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        setError(error, "cannot open " + path, errno);
        return false;
    }
    contents.clear();
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            int code = errno;
            ::close(fd);
            setError(error, "cannot read " + path, code);
            return false;
        }
        if (n == 0) {
            break;
        }
        contents.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

} // namespace tr::linux_platform
