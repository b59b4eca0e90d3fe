/*
 * Reads a JSON document of node type definitions, in which comments are allowed, and defines its
 * types in a scene. parseDefsImpl makes a DocumentParse for the text, and its run() goes through
 * fixed passes that share the parsed document, the dependency map and the order worked out from
 * it. The first passes only read the scene; the later ones add types to it and then fill in
 * inherited inputs and layouts. The order puts bases before the types built on them, so a base is
 * finished when a type needs it. Definitions of types the scene already has are read back from its
 * stored texts on demand.
 */
#include "vantu_sdk/impl/vndparser.h"

#include "vantu_sdk/impl/layout.h"
#include "vantu_sdk/impl/node.h"
#include "vantu_sdk/impl/scene.h"
#include "vantu_sdk/interfaces/ilayout.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <exception>
#include <string>
#include <string_view>

namespace qx::vantu_sdk::impl {

namespace {

using json = VndParser::json;
using TopoMap = ds::TopoMap<String>;

// Built from pointer and length, so the lookup key has exactly the name's bytes, just as readNames
// builds a String from a member key by pointer and size.
std::string key(const String &name)
{
    return std::string(name.buf(), name.length());
}

json parseJson(const String &text)
{
    // The view given to the parser points into plain, which must live until json::parse returns.
    // Malformed text leaves here as json::parse_error: run() reports it, while
    // readSceneDefinitions skips that text.
    const String plain = VndParser::stripComments(text);
    return json::parse(std::string_view(plain.buf(), plain.length()));
}

// The working state of one parse.
class DocumentParse {
public:
    DocumentParse(Scene *scene, void *library) : m_scene(scene), m_library(library) {}

    bool run(const String &text);

private:
    // The passes stand in the order run() needs. Those returning bool report an error before they
    // return false, and run() then skips the rest.
    bool readNames();
    bool readBases();
    bool defineTypes();
    bool inheritDefinitions();
    bool buildLayouts();
    void inheritLayouts();

    bool isDocumentType(const String &name) const { return m_names.contains(name); }
    // Throws when the document has no such member, so callers test isDocumentType first. The
    // reference points into m_document.
    const json &ownDefinition(const String &name) const { return m_document.at(key(name)); }
    // A base's definition: this document's, else that of the document that defined the
    // scene's type of that name, else (a scene type defined without a document) an empty one.
    const json &baseDefinition(const String &name);
    // This document with the definitions of the scene's types beside it, for layout groups
    // taken by reference from a base.
    const json &layoutDocument();
    // A dependency-map entry for a base that only the scene defines. Its ancestors come from
    // its prototype's base list, so that a type based on it gets them all.
    void addSceneBase(const String &name);
    void readSceneDefinitions();

    Scene *m_scene;
    void *m_library;
    // Once parsed, it is changed only by readBases; after that ownDefinition hands out references
    // into it.
    json m_document;
    StringVector m_names;
    // Taken before this document defines anything, so it tells the scene's earlier types from the
    // new ones for the whole parse.
    StringVector m_sceneTypes;
    // Holds an entry for each type of the document and for the scene types reached through their
    // bases. The edges of an entry name its bases.
    TopoMap m_map;
    ds::Vector<String> m_order;
    bool m_sceneDefinitionsRead = false;
    // Starts as an empty object, not null, so that it can be searched even when the scene has no
    // definition texts.
    json m_sceneDefinitions = json::object();
    bool m_layoutDocumentBuilt = false;
    json m_layoutDocument;
};

bool DocumentParse::run(const String &text)
{
    try {
        // Only syntax errors are caught here. Other exceptions, such as a failed type conversion
        // further down, go up to parseDefsImpl.
        m_document = parseJson(text);
    } catch (const json::parse_error &error) {
        VndParser::error("%s", error.what());
        return false;
    }
    if (!m_document.is_object()) {
        VndParser::error("json input is invalid (not an object)");
        return false;
    }
    // The names have to be known before the first base is checked, because a type may name a base
    // that comes later in the document.
    if (!readNames() || !readBases())
        return false;
    // With a based on b and b on a, no order puts each base first, so the parse ends here. The
    // scene has only been read so far, so no type of the document is in it yet.
    if (!m_map.order(m_order)) {
        VndParser::error("dependency cycle detected");
        return false;
    }
    // Each pass runs over the whole order before the next starts: inheritDefinitions needs the
    // types that defineTypes made, and layouts need inputs that may come from a base.
    if (!defineTypes() || !inheritDefinitions() || !buildLayouts())
        return false;
    inheritLayouts();
    return true;
}

bool DocumentParse::readNames()
{
    m_sceneTypes = m_scene->nodeTypes();
    for (const auto &member : m_document.items()) {
        const String name(member.key().c_str(), member.key().size());
        if (isDocumentType(name)) {
            VndParser::error("duplicate definition of type '%s'", name.buf());
            return false;
        }
        // A document can build on a scene type but cannot define it anew.
        if (m_sceneTypes.contains(name)) {
            VndParser::error("duplicate definition of type '%s' in scene", name.buf());
            return false;
        }
        m_names.push_back(name);
        // The entry has no edges yet; readBases adds them. Since every name of the document gets
        // an entry here, a base without one must come from the scene.
        TopoMap::Node node;
        node.key = name;
        m_map.nodes.push_back(node);
    }
    return true;
}

bool DocumentParse::readBases()
{
    for (const String &name : m_names) {
        // A mutable reference, because the lookup of 'bases' below may add that member to the
        // document.
        json &definition = m_document[key(name)];
        if (!definition.is_object() && !definition.is_null()) {
            VndParser::error("definition of node type '%s' must be an object, not %s", name.buf(),
                             VndParser::kindName(definition));
            return false;
        }
        // The lookup makes a definition given as null an empty object.
        json bases = definition["bases"];
        // Without 'bases' a type is based on "node", and "node" itself on nothing, which keeps it
        // from depending on itself. An explicit empty array is not null and so gives a type no
        // base at all.
        if (bases.is_null())
            bases = name == String("node") ? json::array() : json::array({"node"});
        if (!bases.is_array()) {
            VndParser::error("expected array for bases element, found %s",
                             VndParser::kindName(bases));
            return false;
        }
        for (const json &element : bases) {
            if (!element.is_string()) {
                VndParser::error("expected string for bases child-element, found %s",
                                 VndParser::kindName(element));
                return false;
            }
            const String base = VndParser::toString(element);
            // An empty name is passed over, not reported as an unknown base.
            if (base.isEmpty())
                continue;
            if (base == name) {
                VndParser::error("type '%s' cannot have itself as a base", name.buf());
                return false;
            }
            // This also covers the default base: a document holding only {"a": {}} fails here in a
            // scene without a "node" type, since a was given that base above.
            if (!isDocumentType(base) && !m_sceneTypes.contains(base)) {
                VndParser::error("unknown base node type '%s'", base.buf());
                return false;
            }
            if (!m_map.find(base))
                addSceneBase(base);
            // Looked up after addSceneBase and afresh for each base: that call appends to
            // m_map.nodes, and a pointer taken earlier might not survive it.
            TopoMap::Node *node = m_map.find(name);
            if (node->edges.find(base) >= 0) {
                VndParser::error("node base '%s' specified more than once", base.buf());
                return false;
            }
            node->edges.push_back(base);
        }
    }
    return true;
}

void DocumentParse::addSceneBase(const String &name)
{
    TopoMap::Node entry;
    entry.key = name;
    // A scene name without a prototype still gets its entry, with no edges.
    if (const interfaces::INode *prototype = m_scene->findDef(name)) {
        // Listed nearest first, as the ancestors of a document type are collected.
        const StringVector bases = prototype->bases();
        // Counts down on an unsigned index: with three bases it visits 2, 1 and 0, and with none
        // the body is not entered. The type's own name is left out, as it would make the entry
        // depend on itself.
        for (uint64_t i = bases.count(); i-- > 0;)
            if (bases[i] != name && entry.edges.find(bases[i]) < 0)
                entry.edges.push_back(bases[i]);
    }
    // Added before the recursion, so that a base leading back to this type finds the entry and the
    // recursion ends.
    m_map.nodes.push_back(entry);
    // The edges are read from the local entry, which stays put while the nested calls append to
    // m_map.nodes.
    for (const String &base : entry.edges)
        if (!m_map.find(base))
            addSceneBase(base);
}

bool DocumentParse::defineTypes()
{
    for (const String &name : m_order) {
        // Bases that the scene defined before are in the order too; they are not redefined.
        if (!isDocumentType(name))
            continue;
        if (!VndParser::isIdentifier(name)) {
            VndParser::error("'%s' is not a valid node type name", name.buf());
            return false;
        }
        if (m_scene->findDef(name)) {
            VndParser::error("attempt to define node '%s' more than once", name.buf());
            return false;
        }
        Node *node = static_cast<Node *>(m_scene->defineNode(name));
        if (!node) {
            VndParser::error("failed to define node type '%s'", name.buf());
            return false;
        }
        const json &definition = ownDefinition(name);
        // A first round with the type's own definition. inheritDefinitions applies it again after
        // those of the bases, so parseNode must stand being run repeatedly on one node.
        if (!VndParser::parseNode(node, definition, m_library)) {
            VndParser::error("failed to parse node type '%s'", name.buf());
            return false;
        }
        // Read here and not in parseNode, which inheritDefinitions also runs with the bases'
        // definitions. An abstract base therefore does not make the types built on it abstract.
        for (const char *flag : {"abstract", "internal"}) {
            if (!VndParser::hasKey(definition, flag))
                continue;
            const json &value = VndParser::member(definition, flag);
            if (!value.is_boolean()) {
                VndParser::error("'%s' of node type '%s' must be a boolean, not %s", flag,
                                 name.buf(), VndParser::kindName(value));
                return false;
            }
            if (std::strcmp(flag, "abstract") == 0)
                node->setAbstract(value.get<bool>());
            else
                node->setInternal(value.get<bool>());
        }
        ds::Vector<String> ancestors;
        // For a based on b and b on c this lists b, c. The loop below walks that backwards, so c
        // comes before b: inheritDefinitions goes through a node's bases front to back, and the
        // nearer one has to come later to win.
        VndParser::getDependencies(m_map, m_map.find(name), ancestors);
        StringVector bases = node->bases();
        for (uint64_t i = ancestors.size(); i-- > 0;)
            if (!bases.contains(ancestors[i]))
                bases.push_back(ancestors[i]);
    }
    return true;
}

bool DocumentParse::inheritDefinitions()
{
    for (const String &name : m_order) {
        if (!isDocumentType(name))
            continue;
        Node *node = static_cast<Node *>(m_scene->findDef(name));
        const StringVector bases = node->bases();
        for (const String &base : bases) {
            // The type's own name may be in the list; its definition is applied last, below.
            if (base == name)
                continue;
            // Applies the base's definition to this node as if it were its own, reusing inputs the
            // node already has.
            if (!VndParser::parseNode(node, baseDefinition(base), m_library)) {
                VndParser::error("failed to extend node '%s' with definition '%s'", name.buf(),
                                 base.buf());
                return false;
            }
        }
        // The type's own definition has to win, so it goes last. If an input's value is 1 in the
        // base and 2 here, defineTypes sets 2, the base's round sets 1, and this round sets 2
        // again.
        if (!VndParser::parseNode(node, ownDefinition(name), m_library)) {
            VndParser::error("failed final round parsing");
            return false;
        }
    }
    return true;
}

bool DocumentParse::buildLayouts()
{
    for (const String &name : m_order) {
        if (!isDocumentType(name))
            continue;
        const json &definition = ownDefinition(name);
        // Types without a layout of their own are left to inheritLayouts.
        if (!VndParser::hasKey(definition, "layout"))
            continue;
        Node *node = static_cast<Node *>(m_scene->findDef(name));
        Layout *root =
            Layout::createItem(LayoutType::Layout, String("layout"), ds::HashMap<String, String>(),
                               AttrType::Null, AttrType::Null);
        node->setLayout(root);
        // Gives up the reference that came with createItem. The root is still used below, so the
        // node must hold it by now, and setLayout has to come first.
        root->decRef();
        // A layout built here begins with the 'name' input. The type has to own or inherit one,
        // which is why inheritDefinitions runs earlier.
        if (!root->addInput(node->findInput(String("name")))) {
            VndParser::error("failed to find 'name' for node type '%s'", name.buf());
            return false;
        }
        if (!VndParser::parseLayout(static_cast<const Node *>(node), root,
                                    VndParser::member(definition, "layout"), layoutDocument(),
                                    node->bases())) {
            VndParser::error("failed to parse 'layout' for node type '%s'", name.buf());
            return false;
        }
    }
    return true;
}

void DocumentParse::inheritLayouts()
{
    for (const String &name : m_order) {
        if (!isDocumentType(name))
            continue;
        Node *node = static_cast<Node *>(m_scene->findDef(name));
        if (node->layout())
            continue;
        // Bases come first in the order, so a base that inherited its layout passes it on.
        for (const String &base : node->bases()) {
            // The loop does not stop at the first hit: the last base in the list that has a layout
            // decides. With the bases listed c, b, the type takes b's layout if there is one, else
            // c's.
            const interfaces::INode *prototype = m_scene->findDef(base);
            if (prototype && prototype->layout())
                node->setLayout(prototype->layout());
        }
    }
}

const json &DocumentParse::baseDefinition(const String &name)
{
    // Static, so that the returned references outlive the call.
    static const json s_empty = json::object();
    static const json s_null;
    if (isDocumentType(name))
        return ownDefinition(name);
    // Null is not an object, so parseNode rejects it and inheritDefinitions reports the failure.
    if (!m_sceneTypes.contains(name))
        return s_null;
    readSceneDefinitions();
    const auto found = m_sceneDefinitions.find(key(name));
    return found == m_sceneDefinitions.end() ? s_empty : *found;
}

const json &DocumentParse::layoutDocument()
{
    // With no earlier types in the scene there is nothing to put beside the document, and the copy
    // is saved.
    if (m_sceneTypes.isEmpty())
        return m_document;
    if (!m_layoutDocumentBuilt) {
        readSceneDefinitions();
        m_layoutDocument = m_sceneDefinitions;
        // The two sets of names cannot clash: m_sceneDefinitions holds only scene types, and
        // readNames refused a document that defines one of those.
        for (const auto &member : m_document.items())
            m_layoutDocument[member.key()] = member.value();
        m_layoutDocumentBuilt = true;
    }
    return m_layoutDocument;
}

void DocumentParse::readSceneDefinitions()
{
    if (m_sceneDefinitionsRead)
        return;
    // Set before the work, so that texts which do not parse are not tried again on the next call.
    m_sceneDefinitionsRead = true;
    for (const String &text : m_scene->definitionTexts()) {
        json document;
        try {
            document = parseJson(text);
        } catch (const json::parse_error &) {
            continue;
        }
        if (!document.is_object())
            continue;
        for (auto &member : document.items()) {
            const String name(member.key().c_str(), member.key().size());
            // The first text that defines a type counts and later ones are passed over. Members
            // the scene has no type for are ignored.
            if (!m_sceneTypes.contains(name) || m_sceneDefinitions.contains(member.key()))
                continue;
            json &definition = m_sceneDefinitions[member.key()];
            // Moved out of the local document, which is dropped after this text. A null definition
            // then becomes an empty object, because parseNode accepts only objects.
            definition = std::move(member.value());
            if (definition.is_null())
                definition = json::object();
        }
    }
}

} // namespace

String VndParser::stripComments(const String &text)
{
    // Runs between quotes and slashes are copied whole: the built-in document is large and
    // this is on the way to every first image.
    const char *at = text.buf();
    // The text is read up to its first null byte, whatever its stored length.
    const char *const end = at + std::strlen(at);
    std::string out;
    out.reserve(uint64_t(end - at));
    while (at < end) {
        const char *run = at + std::strcspn(at, "\"/");
        out.append(at, run);
        at = run;
        if (at == end)
            break;
        if (*at == '"') {
            const void *close = std::memchr(at + 1, '"', uint64_t(end - at - 1));
            const char *stop = close ? static_cast<const char *>(close) + 1 : end;
            out.append(at, stop);
            at = stop;
        } else if (at[1] == '/') {
            // Stops before the line break, which stays in the output and keeps the tokens on both
            // sides apart.
            at += std::strcspn(at, "\n\r");
        } else if (at[1] == '*') {
            const char *close = std::strstr(at + 1, "*/");
            at = close ? close + 2 : end;
        } else {
            // A slash on its own is kept and left to the JSON parser to judge.
            out.push_back(*at++);
        }
    }
    return String(out.data(), out.size());
}

// Can be run for a base's definition and then for the type's own, adding to what the node has.
// Keys it does not read, 'layout' and 'abstract' among them, pass without a message.
bool VndParser::parseNode(Node *node, const json &definition, void *library)
{
    if (!definition.is_object()) {
        error("malformed json, expected object, found %s", kindName(definition));
        return false;
    }
    const String type = node->type();
    if (hasKey(definition, "inputs")) {
        const json &inputs = member(definition, "inputs");
        if (!inputs.is_object()) {
            error("'inputs' must be an obejct, not %s", kindName(inputs));
            return false;
        }
        if (!parseInputs(node, inputs, library)) {
            error("failed to parse 'inputs' for node type '%s'", type.buf());
            return false;
        }
    }
    if (hasKey(definition, "outputs")) {
        const json &outputs = member(definition, "outputs");
        if (!outputs.is_object()) {
            error("'outputs' must be an obejct, not %s", kindName(outputs));
            return false;
        }
        if (!parseOutputs(node, outputs)) {
            error("failed to parse 'outputs' for node type '%s'", type.buf());
            return false;
        }
    }
    // Reset on each call, before 'label' is read. An English label from a base thus gives way, in
    // the last round, to the type's own title unless its definition brings one.
    node->labels().set(String("en"), type.titleCased());
    if (hasKey(definition, "label") && !parseStrings(node->labels(), member(definition, "label"))) {
        error("failed to parse ''label' for node type '%s'", type.buf());
        return false;
    }
    if (hasKey(definition, "help") && !parseStrings(node->helps(), member(definition, "help"))) {
        error("failed to parse 'help' for node type '%s'", type.buf());
        return false;
    }
    return true;
}

// Collects the ancestors depth first, without the starting node. For a based on b and d, and b on
// c, the result is b, c, d. A name without an entry in the map ends its branch.
void VndParser::getDependencies(TopoMap &map, TopoMap::Node *node, ds::Vector<String> &out)
{
    if (!node)
        return;
    for (const String &dependency : node->edges) {
        // A name already listed had all of its ancestors listed right after it, so walking
        // it again would add nothing.
        if (out.find(dependency) >= 0)
            continue;
        out.push_back(dependency);
        getDependencies(map, map.find(dependency), out);
    }
}

bool parseDefsImpl(Scene *scene, String text, void *library)
{
    if (!scene) {
        VndParser::error("input scene null");
        return false;
    }
    try {
        // Each parse needs a fresh object, since readNames and readBases append to the names and
        // the map without clearing them.
        DocumentParse parse(scene, library);
        return parse.run(text);
    } catch (const std::exception &exception) {
        // Type errors of values deep inside a definition, or memory.
        VndParser::error("%s", exception.what());
        return false;
    }
}

} // namespace qx::vantu_sdk::impl
