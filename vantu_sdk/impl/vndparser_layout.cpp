// The "layout" key of node definitions: items, groups and references into base layouts.

#include "vantu_sdk/impl/vndparser.h"

#include "vantu_sdk/impl/layout.h"
#include "vantu_sdk/impl/node.h"
#include "vantu_sdk/interfaces/iinput.h"

#include <nlohmann/json.hpp>

namespace qx::vantu_sdk::impl {

namespace {

using json = VndParser::json;
using interfaces::IInput;

// The base's definition carries a "layout"; a base that this document does not define counts
// as one without.
const json *baseLayout(const json &document, const String &base)
{
    if (!document.is_object())
        return nullptr;
    const auto definition = document.find(base.buf());
    if (definition == document.end() || !VndParser::hasKey(*definition, "layout"))
        return nullptr;
    // The result is a pointer rather than a copy, so the caller may use it only while the document
    // is alive.
    return &VndParser::member(*definition, "layout");
}

// How each kind of container is named in messages and how it finds its inputs.
String placeOf(const Node *node)
{
    return node ? node->name() : String("(null)");
}

String placeOf(const IInput *input)
{
    return input ? input->path() : String("(null)");
}

// Both overloads turn a null container into a null input, so the layout parser needs only one
// check for "no such attribute". The node version asks hasInput before it fetches, while the input
// version fetches directly.
IInput *inputOf(const Node *node, const String &name)
{
    // Asked first so that a name the node lacks is reported once, by the layout parser.
    return node && node->hasInput(name, AttrType::Null) ? node->input(name) : nullptr;
}

IInput *inputOf(const IInput *input, const String &name)
{
    return input ? input->input(name) : nullptr;
}

// The container whose inputs an object group's items name: the object input itself, or the
// first element of an array of objects (null when it has none).
const IInput *groupContainer(IInput *input)
{
    // An array has no member names of its own, so its first element stands in when the names in a
    // group are looked up.
    if (!input->isObjectArray())
        return input;
    return input->inputCount() > 0 ? input->input(uint64_t(0)) : nullptr;
}

} // namespace

// Walks the items in order and adds each one to parent. Container is a Node at the top and an
// IInput inside object groups, and decides where attribute names are looked up. The first bad item
// ends the walk with false, while everything added before it stays in parent. Each enclosing level
// then adds its own message, so a nested failure is reported from the inside out.
template <class Container>
bool VndParser::parseLayout(const Container *container, Layout *parent, const json &layout,
                            const json &document, StringVector bases)
{
    // The pointer below refers to this string's buffer, so the string has to stay a named local
    // for as long as messages are formatted from it.
    const String place = placeOf(container);
    const char *at = place.buf();
    if (!layout.is_array()) {
        error("expected 'layout' to be array, found %s in '%s'", kindName(layout), at);
        return false;
    }
    for (const json &item : layout) {
        if (item.is_string()) {
            const String name = toString(item);
            // The prefix alone decides: "-", "---" and "-size" all give a separator, so an
            // attribute whose name starts with a dash cannot be listed as a string item.
            if (name.startsWith(String("-"))) {
                parent->addSeparator();
                continue;
            }
            IInput *input = inputOf(container, name);
            if (!input) {
                error("could not find attribute '%s' for layout in '%s'", name.buf(), at);
                return false;
            }
            if (!parent->addInput(input)) {
                error("failed to add input '%s' in '%s'", name.buf(), at);
                return false;
            }
            continue;
        }
        if (!item.is_object()) {
            error("expected 'layout' item to be string or object in '%s', found %s", at,
                  kindName(item));
            return false;
        }
        // One of the two keys is required. When both are present the object branch below runs
        // first and ends with continue, so the header is not looked at.
        if (!hasKey(item, "object") && !hasKey(item, "header")) {
            error("missing 'object' or 'header' element in layout for '%s'", at);
            return false;
        }
        // Groups start expanded unless a real boolean says otherwise; a value such as "no" or 0
        // leaves this true. A header reference may still replace it with the base's setting.
        bool expand = true;
        if (member(item, "expand").is_boolean())
            expand = member(item, "expand").get<bool>();
        // Copied instead of bound by reference, because the two reference lookups below overwrite
        // it with the items found in the base.
        json items = member(item, "layout");
        const json &baseName = member(item, "base");

        if (hasKey(item, "object")) {
            const json &object = member(item, "object");
            if (!object.is_string()) {
                error("expected string at '%s', found %s", at, kindName(object));
                return false;
            }
            const String name = toString(object);
            const char *failure = nullptr;
            // An item's own array wins over a base. With {"object": "a", "layout": ["x"], "base":
            // "B"} the group gets x, and B is not even checked.
            const bool inlineItems = items.is_array();
            if (inlineItems) {
                failure = "failed to parse 'object' layout at '%s'";
            } else if (baseName.is_string()) {
                const String base = toString(baseName);
                // Being defined in the document is not enough: the name must also be in the list
                // of bases handed to this parse.
                if (!bases.contains(base)) {
                    error("attempting to reference layout object for '%s' from '%s', but that is "
                          "not a base node",
                          base.buf(), at);
                    return false;
                }
                // Checked ahead of the base lookup, so a misspelt attribute is reported as such
                // and not as a missing layout in the base. The inline path skips this and relies
                // on the same check further down.
                if (!inputOf(container, name)) {
                    error("could not find attribute '%s' for layout in '%s'", name.buf(), at);
                    return false;
                }
                const json *referenced = baseLayout(document, base);
                if (!referenced) {
                    error("cannot reference layout object '%s' for '%s' from '%s', as it has no "
                          "layout",
                          name.buf(), base.buf(), at);
                    return false;
                }
                // On success this replaces items with the base's array, so from here on inline and
                // referenced groups follow the same path.
                if (!parseObjectReference(base, name, *referenced, place, items)) {
                    error("failed to find layout object reference '%s' for '%s' in '%s'",
                          name.buf(), base.buf(), at);
                    return false;
                }
                failure = "failed to parse base layout at '%s'";
            } else {
                error("expected array 'layout' or string 'base' at '%s', found %s", at, "string");
                return false;
            }
            IInput *input = inputOf(container, name);
            if (!input) {
                error("could not find attribute '%s' for layout in '%s'", name.buf(), at);
                return false;
            }
            Layout *group = parent->addInput(input);
            if (!group) {
                if (inlineItems)
                    error("failed to add layout header '%s' in '%s'", name.buf(), at);
                else
                    error("failed to add object '%s' in '%s'", input->label(String("auto")).buf(),
                          at);
                return false;
            }
            group->setExpand(expand);
            // Two things change for the nested call: names are resolved against members, and the
            // results are added to group. An object array without elements offers nothing to
            // resolve against, so parsing ends with false.
            const IInput *members = groupContainer(input);
            if (!members)
                return false;
            // Items taken from a base go through here too. They are resolved against this
            // container's inputs, and any "base" inside them is checked against the same list.
            if (!parseLayout(members, group, items, document, bases)) {
                error(failure, at);
                return false;
            }
            continue;
        }

        const json &header = member(item, "header");
        ds::HashMap<String, String> labels;
        // A string header names a header group in a base, which supplies labels, items and
        // possibly the expand flag; an array the item carries itself is overwritten. An object
        // header holds the labels directly and keeps the item's own items.
        if (header.is_string()) {
            const String title = toString(header);
            if (!baseName.is_string()) {
                error("expected string 'base' at layout header reference '%s', found '%s'", at,
                      kindName(baseName));
                return false;
            }
            const String base = toString(baseName);
            if (!bases.contains(base)) {
                error("attempting to reference layout header for '%s' from '%s', but that is not "
                      "a base node",
                      base.buf(), at);
                return false;
            }
            const json *referenced = baseLayout(document, base);
            if (!referenced) {
                error("cannot reference layout header '%s' for '%s' from '%s', as it has no layout",
                      title.buf(), base.buf(), at);
                return false;
            }
            if (!parseHeaderReference(base, title, *referenced, place, labels, expand, items)) {
                error("failed to find layout header reference '%s' for '%s' in '%s'", title.buf(),
                      base.buf(), at);
                return false;
            }
        } else if (header.is_object()) {
            if (!parseArrayHeader(header, place, labels)) {
                error("failed to parse layout header at '%s'", at);
                return false;
            }
        } else {
            error("expected object or string at '%s', found %s", at, kindName(header));
            return false;
        }
        const String english("en");
        // The lookup relies on an "en" entry. Both branches above fill labels through
        // parseArrayHeader, which adds one when the header has none.
        Layout *group = parent->addHeader(labels.at(english), labels);
        group->setExpand(expand);
        // The container stays the same, since a header only groups attributes for display and
        // opens no new naming scope. If items is not an array, the type check at the top of the
        // nested call reports it.
        if (!parseLayout(container, group, items, document, bases)) {
            error("failed to parse layout at '%s'", at);
            return false;
        }
    }
    return true;
}

// The template body lives in this source file, so other source files can link only against the
// instantiations listed here. A further container type needs its own entry as well as placeOf and
// inputOf overloads.
template bool VndParser::parseLayout<Node>(const Node *container, Layout *parent,
                                           const json &layout, const json &document,
                                           StringVector bases);
template bool VndParser::parseLayout<IInput>(const IInput *container, Layout *parent,
                                             const json &layout, const json &document,
                                             StringVector bases);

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
    // The header search passes the same map for one candidate after another, so labels of a
    // rejected header must not leak into the next.
    labels.clear();
    for (const auto &[language, text] : header.items()) {
        if (!text.is_string()) {
            error("expected string in header at '%s', found %s", place.buf(), kindName(text));
            return false;
        }
        labels.set(String(language.c_str()), toString(text));
    }
    // Guarantees an "en" label on success. {"de": "Farbe"} ends up with "Farbe" under both "de"
    // and "en". Taking the first key is valid because an empty header was refused above.
    const String english("en");
    if (!labels.contains(english))
        labels.set(english, labels.at(labels.keys()[0]));
    return true;
}

// Searches depth first and stops at the first match. False covers both "not found" and
// "malformed", and a nested group that returns false does not stop the search of the items after
// it. The labels may have been overwritten even when the result is false.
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
        // Plain strings are attributes or separators and cannot hold a header.
        if (!item.is_object())
            continue;
        if (!hasKey(item, "object") && !hasKey(item, "header")) {
            error("missing 'object' or 'header' element in layout for '%s' header '%s', "
                  "referenced from '%s'",
                  base.buf(), header.buf(), place.buf());
            return false;
        }
        const json &title = member(item, "header");
        // The order matters: parsing the title fills labels and ensures "en" exists before it is
        // compared. The match uses the label after that fallback, so a header with only {"de":
        // "Farbe"} is found as "Farbe".
        if (hasKey(item, "header") && title.is_object() && parseArrayHeader(title, place, labels) &&
            labels.at(String("en")) == header) {
            // Without a boolean in the base, the value chosen by the referring item survives.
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

// Looks only at the items of this one level and does not descend into header groups or other
// objects. The base's "expand" is not passed back, so the referring item's own setting applies.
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
        // An item with both keys counts as an object, as it does in parseLayout.
        if (!isObject && hasKey(item, "header"))
            continue;
        if (!isObject) {
            error("missing 'object' or 'header' element in layout for '%s' header '%s', "
                  "referenced from '%s'",
                  base.buf(), name.buf(), place.buf());
            return false;
        }
        // These checks run before the name is compared, so every object up to the match must carry
        // an array. Looking up "b" in [{"object": "a"}, {"object": "b", "layout": []}] ends at
        // "a".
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
    // No message is issued here for a name that was not found; parseLayout reports it.
    return false;
}

} // namespace qx::vantu_sdk::impl
