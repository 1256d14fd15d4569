#pragma once
#include "platform/PropertyListFile.h"

namespace tr::linux_platform {

// Property-list files through libplist. New files get mode 0644; a replaced file keeps its mode.
class LibplistPropertyListFile : public PropertyListFile {
public:
    std::optional<PropertyListValue> readPropertyList(const std::string& path,
                                                      std::string* error = nullptr) override;
    bool writePropertyList(const std::string& path, const PropertyListValue& value) override;
};

} // namespace tr::linux_platform
