#include "platform/linux/system/LibplistPropertyListFile.h"

#include <sys/stat.h>

#include "platform/linux/system/AtomicFile.h"
#include "platform/linux/system/PropertyListCoding.h"

namespace tr::linux_platform {

std::optional<PropertyListValue> LibplistPropertyListFile::readPropertyList(const std::string& path,
                                                                            std::string* error) {
    std::string bytes;
    if (!readWholeFile(path, bytes, error)) {
        return std::nullopt;
    }
    auto value = parsePropertyList(bytes);
    if (!value && error) {
        *error = path + " is no property list";
    }
    return value;
}

bool LibplistPropertyListFile::writePropertyList(const std::string& path, const PropertyListValue& value) {
    auto xml = propertyListXML(value);
    if (!xml) {
        return false;
    }
    // A new file is the user's alone, as the settings it is made from (names, addresses); one
    // that is there keeps the mode its owner gave it.
    mode_t mode = 0600;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        mode = st.st_mode & 07777;
    }
    return writeFileAtomically(path, *xml, mode);
}

} // namespace tr::linux_platform
