#include "platform/linux/system/PropertyListCoding.h"

#include <plist/plist.h>

#include <cstdlib>
#include <limits>
#include <memory>

namespace tr::linux_platform {

namespace {

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

PropertyListValue fromNode(plist_t node) {
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        std::uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return PropertyListValue(b != 0);
    }
    case PLIST_UINT: {
        std::uint64_t u = 0;
        plist_get_uint_val(node, &u);
        // Negative integers come back in two's complement.
        return PropertyListValue(static_cast<std::int64_t>(u));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return PropertyListValue(d);
    }
    case PLIST_STRING: {
        std::uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        return PropertyListValue(std::string(text ? text : "", text ? length : 0));
    }
    case PLIST_ARRAY: {
        PropertyListArray array;
        std::uint32_t count = plist_array_get_size(node);
        array.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            array.push_back(fromNode(plist_array_get_item(node, i)));
        }
        return PropertyListValue(std::move(array));
    }
    case PLIST_DICT: {
        PropertyListDictionary dict;
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(node, &iter);
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, iter, &key, &item);
            if (!item) {
                std::free(key);
                break;
            }
            dict.insert_or_assign(std::string(key ? key : ""), fromNode(item));
            std::free(key);
        }
        std::free(iter);
        return PropertyListValue(std::move(dict));
    }
    case PLIST_DATA:
        return PropertyListValue(PropertyListOther{"data"});
    case PLIST_DATE:
        return PropertyListValue(PropertyListOther{"date"});
    case PLIST_UID:
        return PropertyListValue(PropertyListOther{"uid"});
    default:
        return PropertyListValue(PropertyListOther{"unknown"});
    }
}

// Nothing for values that have no property-list form (PropertyListOther).
plist_t toNode(const PropertyListValue& value) {
    struct Visitor {
        plist_t operator()(const std::string& s) const { return plist_new_string(s.c_str()); }
        plist_t operator()(bool b) const { return plist_new_bool(b ? 1 : 0); }
        plist_t operator()(std::int64_t i) const { return plist_new_uint(static_cast<std::uint64_t>(i)); }
        plist_t operator()(double d) const { return plist_new_real(d); }
        plist_t operator()(const PropertyListArray& a) const {
            plist_t node = plist_new_array();
            for (const auto& item : a) {
                plist_t child = toNode(item);
                if (!child) {
                    plist_free(node);
                    return nullptr;
                }
                plist_array_append_item(node, child);
            }
            return node;
        }
        plist_t operator()(const PropertyListDictionary& d) const {
            plist_t node = plist_new_dict();
            for (const auto& [key, item] : d) {
                plist_t child = toNode(item);
                if (!child) {
                    plist_free(node);
                    return nullptr;
                }
                plist_dict_set_item(node, key.c_str(), child);
            }
            return node;
        }
        plist_t operator()(const PropertyListOther&) const { return nullptr; }
    };
    return std::visit(Visitor{}, value.value);
}

} // namespace

std::optional<PropertyListValue> parsePropertyList(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
    if (!root) {
        return std::nullopt;
    }
    PlistPtr owner(root);
    return fromNode(root);
}

std::optional<std::string> propertyListXML(const PropertyListValue& value) {
    PlistPtr root(toNode(value));
    if (!root) {
        return std::nullopt;
    }
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(root.get(), &xml, &length);
    if (!xml) {
        return std::nullopt;
    }
    std::string text(xml, length);
    plist_to_xml_free(xml);
    return text;
}

} // namespace tr::linux_platform
