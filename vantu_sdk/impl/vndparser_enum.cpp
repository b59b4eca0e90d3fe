// The "enum" key of input definitions: the choices of an input, from the document or from
// an enum-value function of the node library.

#include "vantu_sdk/impl/vndparser.h"

#include "foundation/logging.h"
#include "foundation/os.h"
#include "foundation/stringvector.h"
#include "vantu_sdk/nodeprocs.h"
#include "vantu_sdk/impl/attrinfo.h"
#include "vantu_sdk/impl/enumitem.h"
#include "vantu_sdk/impl/input.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace qx::vantu_sdk::impl {

namespace {

using json = VndParser::json;

// Takes signed and unsigned literals, as is_number_integer accepts both. 18446744073709551615
// gives 9223372036854775807, and -3 comes back unchanged.
int64_t integerValue(const json &value)
{
    // A literal beyond the signed range saturates rather than wrapping to a negative choice.
    if (value.is_number_unsigned() &&
        value.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
        return std::numeric_limits<int64_t>::max();
    return value.get<int64_t>();
}

// A string takes its position as its number, while a number stands for itself. Both kinds move the
// position on, so ["a", 7, "b"] gives the numbers 0, 7 and 2.
bool addListedItems(AttrInfo &info, const String &place, const json &values)
{
    int64_t position = 0;
    for (const json &element : values) {
        if (element.is_string()) {
            info.addEnumItem(position, double(position), VndParser::toString(element));
        } else if (element.is_number_integer()) {
            const int64_t number = integerValue(element);
            info.addEnumItem(number, double(number), String(number));
        } else if (element.is_number_float()) {
            // Choices with a fraction are kept in single precision.
            const float number = element.get<float>();
            // The integer value is cut towards zero: 2.75 gives 2 beside the real value 2.75, and
            // -0.5 gives 0.
            info.addEnumItem(static_cast<long long>(std::trunc(number)), double(number),
                             String(double(number)));
        } else {
            // Booleans, null and nested values end up here. The caller has cleared the old list by
            // then, so a failure does not bring the earlier choices back.
            VndParser::error("expected string or number at %s.enum.values, found %s", place.buf(),
                             VndParser::kindName(element));
            return false;
        }
        ++position;
    }
    return true;
}

// Calls the library's function for the list; false when the list could not be had that way.
bool addFunctionItems(AttrInfo &info, const String &place, const String &function, void *library)
{
    // A missing library or function is only a warning, because parseEnumItems then falls back on
    // the function's name.
    if (!library) {
        logWarning("no node lib module found, cannot use '%s' to define %s.enum.values",
                   function.buf(), place.buf());
        return false;
    }
    void *address = os::dlSym(function, library);
    if (!address) {
        logWarning("no '%s' function found in the node lib, cannot define %s.enum.values [err: %s]",
                   function.buf(), place.buf(), os::currentErrorMessage().buf());
        return false;
    }
    StringVector choices;
    // The symbol carries no type, so the library's function must really have the
    // EnumValuesFunction signature; the cast cannot check it. The function fills choices, whose
    // order gives the numbers from 0 up.
    reinterpret_cast<EnumValuesFunction *>(address)(&choices);
    int64_t position = 0;
    for (const String &choice : choices) {
        EnumItem *item = info.addEnumItem(position, double(position), choice);
        // The label is the choice's text as it stands, unlike the title-cased ones made in
        // parseEnumItems.
        item->labels().set(String("en"), choice);
        ++position;
    }
    return true;
}

// The value of a "labels" or "help" language member read as a list of texts.
ds::Vector<const json *> textsOf(const json &value)
{
    // The pointers lead into value and hold only while it lives. A single text counts as a list of
    // one, null as an empty list, and an object gives its values without their keys.
    ds::Vector<const json *> texts;
    if (value.is_array() || value.is_object())
        for (const json &text : value)
            texts.push_back(&text);
    else if (!value.is_null())
        texts.push_back(&value);
    return texts;
}

// Texts per language and position: "labels" (help false) or "help" (help true).
bool parseItemTexts(AttrInfo &info, const String &place, const json &value, bool help)
{
    const char *key = help ? "help" : "labels";
    if (!value.is_object()) {
        VndParser::error("expected object at %s.enum.%s, found %s", place.buf(), key,
                         VndParser::kindName(value));
        return false;
    }
    const String english("en");
    const uint64_t count = info.numEnumItems();
    // Returns a reference to the item's own map, so that set() below changes the item and not a
    // copy. The flag picks the map, which lets one function serve both keys.
    auto textsOfItem = [&](uint64_t i) -> ds::HashMap<String, String> & {
        EnumItem *item = static_cast<EnumItem *>(info.enumItemAt(i));
        return help ? item->helps() : item->labels();
    };
    // English texts are made from the item's value before the given languages are read, and only
    // where the item has none. If the definition brings "en", its list is taken as it is and
    // nothing is filled in.
    if (!VndParser::hasKey(value, "en"))
        for (uint64_t i = 0; i < count; ++i)
            if (!textsOfItem(i).contains(english))
                textsOfItem(i).set(english, info.enumItemAt(i)->strValue().titleCased());
    for (const auto &[language, list] : value.items()) {
        const ds::Vector<const json *> texts = textsOf(list);
        for (uint64_t j = 0; j < texts.size(); ++j) {
            // With three items the indices 0 to 2 fit, and a fourth text fails here. Fewer texts
            // than items are allowed; the remaining items get nothing from that list.
            if (j >= count) {
                if (help)
                    VndParser::error("too many help items for language '%s' in enum %s",
                                     language.c_str(), place.buf());
                else
                    VndParser::error("too many labels for language '%s' in enum %s",
                                     language.c_str(), place.buf());
                return false;
            }
            if (!texts[j]->is_string()) {
                VndParser::error("expected string at %s.enum.%s[%llu], found %s", place.buf(), key,
                                 static_cast<unsigned long long>(j),
                                 VndParser::kindName(*texts[j]));
                return false;
            }
            textsOfItem(j).set(String(language.c_str()), VndParser::toString(*texts[j]));
        }
    }
    return true;
}

bool parseEnumItems(AttrInfo &info, const String &place, const json &value, void *library)
{
    if (!value.is_object()) {
        VndParser::error("expected object at %s.enum, found %s", place.buf(),
                         VndParser::kindName(value));
        return false;
    }
    // Tested before the list is cleared, so a definition without 'values' fails with the earlier
    // items still in place.
    if (!VndParser::hasKey(value, "values")) {
        VndParser::error("missing expected 'values' array at %s.enum", place.buf());
        return false;
    }
    // The definition applied last decides the whole list.
    info.clearEnumItems();
    const json &values = VndParser::member(value, "values");
    if (values.is_array()) {
        if (!addListedItems(info, place, values))
            return false;
    } else if (values.is_string()) {
        const String function = VndParser::toString(values);
        // A list from the function is final: 'labels' and 'help' are not looked at in that case.
        // With the fallback below they are.
        if (addFunctionItems(info, place, function, library))
            return true;
        // Without the function its name stands as the only choice.
        info.addEnumItem(0, 0.0, function);
    } else {
        VndParser::error("expected array at %s.enum.values, found %s", place.buf(),
                         VndParser::kindName(values));
        return false;
    }

    if (!VndParser::hasKey(value, "labels")) {
        // Applies to listed items and to the function name kept as a fallback, whose labels nobody
        // has set yet.
        for (uint64_t i = 0; i < info.numEnumItems(); ++i) {
            auto *item = static_cast<EnumItem *>(info.enumItemAt(i));
            item->labels().set(String("en"), item->strValue().titleCased());
        }
    } else if (!parseItemTexts(info, place, VndParser::member(value, "labels"), false)) {
        return false;
    }
    // Unlike labels, help gets no default when its key is missing. It is read last because its
    // texts are matched to the finished items by position.
    if (VndParser::hasKey(value, "help") &&
        !parseItemTexts(info, place, VndParser::member(value, "help"), true))
        return false;
    return true;
}

} // namespace

// Runs once for each definition that has 'enum', so the choices a base gave are replaced when the
// type's own definition is applied after it. The library may be null.
bool VndParser::parseEnum(Input *input, const json &value, void *library)
{
    if (!input) {
        error("input null at parseEnum");
        return false;
    }
    auto *info = static_cast<AttrInfo *>(input->info());
    if (!info) {
        error("inputInfo is null for '%s'", input->path().buf());
        return false;
    }
    return parseEnumItems(*info, input->path(), value, library);
}

} // namespace qx::vantu_sdk::impl
