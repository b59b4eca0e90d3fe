// The "layout" key of node definitions: items, groups and references into base layouts.

#include "vantu_sdk/impl/vndparser.h"

#include "vantu_sdk/impl/layout.h"

#include <nlohmann/json.hpp>

namespace qx::vantu_sdk::impl {

bool VndParser::parseArrayHeader(const json &header, const String &place,
                                 ds::HashMap<String, String> &labels)
{
    if (!header.is_object()) {
        error("expected 'header' to be an object at '%s', found %s", place.buf(), kindName(header));
        return false;
    }
    if (header.empty()) {
        error("'header' cannot be empty at '%s'", place.buf());
        return false;
    }
    labels.clear();
    for (const auto &[language, text] : header.items()) {
        if (!text.is_string()) {
            error("expected string in header at '%s', found %s", place.buf(), kindName(text));
            return false;
        }
        labels.set(String(language.c_str()), toString(text));
    }
    const String english("en");
    if (!labels.contains(english))
        labels.set(english, labels.at(labels.keys()[0]));
    return true;
}

bool VndParser::parseHeaderReference(const String &base, const String &header,
                                     const json &baseLayout, const String &place,
                                     ds::HashMap<String, String> &labels, bool &expand, json &items)
{
    if (!baseLayout.is_array()) {
        error("expected 'layout' to be array, found %s in '%s' header '%s', referenced from '%s'",
              kindName(baseLayout), base.buf(), header.buf(), place.buf());
        return false;
    }
    for (const json &item : baseLayout) {
        if (!item.is_object())
            continue;
        if (!hasKey(item, "object") && !hasKey(item, "header")) {
            error("missing 'object' or 'header' element in layout for '%s' header '%s', "
                  "referenced from '%s'",
                  base.buf(), header.buf(), place.buf());
            return false;
        }
        const json &title = member(item, "header");
        if (hasKey(item, "header") && title.is_object() && parseArrayHeader(title, place, labels) &&
            labels.at(String("en")) == header) {
            if (member(item, "expand").is_boolean())
                expand = member(item, "expand").get<bool>();
            if (!hasKey(item, "layout")) {
                error("missing 'layout' for '%s' header '%s', referenced from '%s'", base.buf(),
                      header.buf(), place.buf());
                return false;
            }
            const json &layout = member(item, "layout");
            if (!layout.is_array()) {
                error("expected 'layout' to be array, found %s in '%s' header '%s', referenced "
                      "from '%s'",
                      kindName(layout), base.buf(), header.buf(), place.buf());
                return false;
            }
            items = layout;
            return true;
        }
        // Headers may sit inside other groups of the base's layout.
        if (hasKey(item, "layout") && parseHeaderReference(base, header, member(item, "layout"),
                                                           place, labels, expand, items))
            return true;
    }
    return false;
}

bool VndParser::parseObjectReference(const String &base, const String &name, const json &baseLayout,
                                     const String &place, json &items)
{
    if (!baseLayout.is_array()) {
        error("expected 'layout' to be array, found %s in '%s' object '%s', referenced from '%s'",
              kindName(baseLayout), base.buf(), name.buf(), place.buf());
        return false;
    }
    for (const json &item : baseLayout) {
        if (!item.is_object())
            continue;
        const bool isObject = hasKey(item, "object");
        if (!isObject && hasKey(item, "header"))
            continue;
        if (!isObject) {
            error("missing 'object' or 'header' element in layout for '%s' header '%s', "
                  "referenced from '%s'",
                  base.buf(), name.buf(), place.buf());
            return false;
        }
        if (!hasKey(item, "layout")) {
            error("missing 'layout' for '%s' header '%s', referenced from '%s'", base.buf(),
                  name.buf(), place.buf());
            return false;
        }
        const json &layout = member(item, "layout");
        if (!layout.is_array()) {
            error("expected 'layout' to be array, found %s in '%s' header '%s', referenced from "
                  "'%s'",
                  kindName(layout), base.buf(), name.buf(), place.buf());
            return false;
        }
        if (toString(member(item, "object")) == name) {
            items = layout;
            return true;
        }
    }
    return false;
}

} // namespace qx::vantu_sdk::impl
