#pragma once
// Conversion between libplist trees and PropertyListValue, and the XML text of a property list.
// Internal to this library: the rest of the program never sees libplist.
#include <optional>
#include <string>
#include <string_view>

#include "platform/PropertyListFile.h"

namespace tr::linux_platform {

// Parses XML or binary property-list bytes; nothing when they are no property list.
std::optional<PropertyListValue> parsePropertyList(std::string_view bytes);
// The XML property list (version 1.0) of `value`; nothing when libplist could not produce it.
std::optional<std::string> propertyListXML(const PropertyListValue& value);

} // namespace tr::linux_platform
