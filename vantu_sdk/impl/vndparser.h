#pragma once

#include "foundation/datatype.h"
#include "foundation/hashmap.h"
#include "foundation/string.h"
#include "foundation/stringvector.h"
#include "foundation/topomap.h"
#include "foundation/vector.h"
#include "vantu_sdk/attrtype.h"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <string>

namespace qx::vantu_sdk::interfaces {
class IInput;
class INode;
} // namespace qx::vantu_sdk::interfaces

namespace qx::vantu_sdk::impl {

struct AttrData;
class AttrInfo;
class Input;
class Layout;
class Node;
class Scene;

// The node-definition parser: static functions only. Errors are logged as "VND: %s." and
// end the parse that met them with false; warnings carry no prefix.
class VndParser {
public:
    using json = nlohmann::json;

    VndParser() = delete;

    // Helpers shared by every pass.

    // The text of a JSON string; the empty text for any other kind of value.
    static String toString(const json &value);
    // True when value is an object holding key with a non-null value.
    static bool hasKey(const json &value, const char *key);
    // The member's value, or a null value when value is not an object or lacks the key.
    static const json &member(const json &value, const char *key);
    // Stores the members of a language-string object ({"en": "Colour"}) into map. False when
    // value is not an object or a member is not a string; members stored before stay.
    static bool parseStrings(ds::HashMap<String, String> &map, const json &value);
    // Name lookups, byte for byte: buffer-element names ("vec3f"), attribute-type names
    // ("vec3"; Null for any unknown name).
    static bool isDataType(const String &name);
    static AttrType getAttrType(const String &name);
    static DataType getDataType(const String &name);
    // Names of types, inputs and outputs: a letter or "_", then letters, digits and "_" (ASCII).
    static bool isIdentifier(const String &name);
    // The keys inputs and outputs share: "units", "label" and "help".
    static bool isTextKey(const std::string &key);
    // Stores the value of such a key into info; path names the input or output in messages
    // and is asked for only when there is one.
    static bool parseTextKey(AttrInfo &info, const std::string &key, const json &value,
                             const std::function<String()> &path);
    // The kind of a JSON value as messages name it: "null", "object", "array", "string",
    // "boolean", "number" or "discarded".
    static const char *kindName(const json &value);
    // Logs the formatted message as "VND: <message>.".
    static void error(const char *format, ...) __attribute__((format(printf, 1, 2)));

    // Default values and limits.

    // Fills cell, already of the input's type, from the "value" of the input or output at
    // path. Types without a document form (matrices, nodes, buffers, containers) only warn.
    static bool parseValue(AttrData &cell, const String &path, const json &value);
    // Fills a limit cell from a number; direction +1 makes an exclusive minimum, -1 an
    // exclusive maximum, into the nearest inclusive value. False without a message when value
    // is not a number.
    static bool parseNumber(AttrData &cell, const json &value, int direction);
    // For the eight limit keys ("min", "minex", "max", "maxex", "smin", "sminex", "smax",
    // "smaxex") chooses the limit cell's type from the input's value cell; any other key is
    // left alone.
    static bool setAttrDataType(const AttrData &valueCell, AttrType &limitType, const String &key);
    // out becomes the number under key, or fallback when the member is absent or no number.
    template <class T>
    static bool parseNumber(const json &object, const char *key, T &out, T fallback);

    // Documents.

    // The text without its comments: "//" to the end of the line and "/*" to the next "*/"
    // (searched from the asterisk on). A double quote protects everything up to the next
    // double quote; a backslash does not escape it.
    static String stripComments(const String &text);
    // Applies one type definition to a prototype: its inputs, outputs, labels and help. The
    // English label becomes the title-cased type name unless the definition gives one.
    static bool parseNode(Node *node, const json &definition, void *library);
    // Appends to out every ancestor of node in the map, depth first, each name once.
    static void getDependencies(ds::TopoMap<String> &map, ds::TopoMap<String>::Node *node,
                                ds::Vector<String> &out);

    // Input and output definitions.

    // Creates the inputs an "inputs" object declares on container (a node-type prototype, or
    // an object input for nested inputs), or reuses those an earlier definition made, and
    // fills and completes their metadata. library is the node library's module handle, where
    // enum-value functions are looked up. The first failure ends the call; nothing is undone.
    template <class Container>
    static bool parseInputs(Container *container, const json &inputs, void *library);
    // Replaces the input's accepted node types with the names of an "accepts" array.
    static bool parseAccepts(Input *input, const json &value);
    // Makes value the default in the input's metadata and the input's current value.
    static bool parseValue(Input *input, const json &value);
    // Completes the input's metadata (limits, step, English label, "node" for node arrays)
    // and sets the input's value from the default.
    static bool checkInputInfo(Input *input);
    // Creates the outputs an "outputs" object declares on a node-type prototype, keeping
    // those an earlier definition made, and fills their metadata.
    static bool parseOutputs(interfaces::INode *node, const json &outputs);
    // Fills the input's enum items from an "enum" object; a "values" string names an
    // enum-value function exported by library.
    static bool parseEnum(Input *input, const json &value, void *library);

    // Layout definitions.

    // Appends the items of a "layout" array under parent. container is a node-type prototype
    // or an object input (the first element for an array of objects) whose inputs the items
    // name; document is the whole definition document, where groups referenced from the
    // types in bases are found.
    template <class Container>
    static bool parseLayout(const Container *container, Layout *parent, const json &layout,
                            const json &document, StringVector bases);

    // Reads an inline header ({"en": "Transform"}) into labels, replacing their content; a
    // header without English takes the text of the first language for it. place names the
    // container in messages.
    static bool parseArrayHeader(const json &header, const String &place,
                                 ds::HashMap<String, String> &labels);
    // Finds, anywhere in base's layout, the inline header whose English text is header;
    // labels, expand (when the header says) and items (its "layout") take what it declares.
    // False without a message of its own when there is no such header.
    static bool parseHeaderReference(const String &base, const String &header,
                                     const json &baseLayout, const String &place,
                                     ds::HashMap<String, String> &labels, bool &expand,
                                     json &items);
    // Finds the top-level object group of base's layout for the input name; items takes its
    // "layout". False without a message of its own when there is no such group.
    static bool parseObjectReference(const String &base, const String &name, const json &baseLayout,
                                     const String &place, json &items);

    // Name tables, filled before main and only read afterwards.
    static const ds::HashMap<String, AttrType> s_attrTypeMap;
    static const ds::HashMap<String, DataType> s_scalarBufferTypeMap;
    static const ds::HashMap<String, DataType> s_vectorBufferTypeMap;
};

// Parses a node-definition document (JSON with comments; one member per type) into types of
// scene: names, bases, dependency order, definition, inheritance, layouts and layout
// inheritance. library is the module in which the document's enum-value functions are found.
// Bases that the scene defined before (the built-in types, for a library's document) are
// inherited from the documents that defined them. Stops at the first error, keeping the types
// defined so far.
bool parseDefsImpl(Scene *scene, String text, void *library);

extern template bool VndParser::parseInputs<Node>(Node *, const json &, void *);
extern template bool VndParser::parseInputs<Input>(Input *, const json &, void *);
extern template bool VndParser::parseLayout<Node>(const Node *, Layout *, const json &,
                                                  const json &, StringVector);
extern template bool VndParser::parseLayout<interfaces::IInput>(const interfaces::IInput *,
                                                                Layout *, const json &,
                                                                const json &, StringVector);

template <>
bool VndParser::parseNumber<double>(const json &object, const char *key, double &out,
                                    double fallback);

} // namespace qx::vantu_sdk::impl
