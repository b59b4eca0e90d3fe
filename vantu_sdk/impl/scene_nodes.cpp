// The scene's nodes: creation and naming, lookup by name, position, input path and type.

#include "vantu_sdk/impl/scene.h"

#include "foundation/logging.h"
#include "foundation/os.h"
#include "vantu_sdk/impl/node.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/pathparser.h"

namespace qx::vantu_sdk::impl {

namespace {

// Types whose nodes the program makes and names by itself; their automatic names are not
// worth a developer log line.
bool isInternalNodeType(const String &type)
{
    static const String s_internalNodeTypes[] = {String("impactInfo"), String("defaultUVs"),
                                                 String("namedUV")};
    for (const String &internal : s_internalNodeTypes)
        if (type == internal)
            return true;
    return false;
}

} // namespace

String Scene::createNodeName(const String &name, const String &type, bool &illegal)
{
    illegal = false;
    String result = name.isEmpty() ? type : name;
    // Names in a file were valid and unique when it was written; they are honoured as they are.
    if (m_reading)
        return result;

    const String identifier = result.toSimpleCID(String("unnamed"));
    if (identifier != result) {
        logWarning("Cannot create node with illegal name '%s', using '%s' instead.", result.buf(),
                   identifier.buf());
        result = identifier;
        illegal = true;
    }
    const String requested = result;

    String stem;
    unsigned long long number = 0;
    result.splitSeq(stem, number);
    ds::HashMap<uint64_t, String> &taken = m_nameNumbers[stem];
    if (taken.contains(number)) {
        // Unsigned on purpose: a name without digits (all bits set) moves on to 0.
        do
            ++number;
        while (taken.contains(number));
        if (number != ~0ull)
            result = stem + String(number);
    }
    taken.set(number, result);

    if (os::devMode() && result != requested && !isInternalNodeType(type))
        logWarning("Scene %llu: create '%s' (auto-named from '%s').",
                   static_cast<unsigned long long>(m_sceneId), result.buf(), requested.buf());
    return result;
}

interfaces::INode *Scene::findNode(int64_t index) const
{
    if (index < 0 || uint64_t(index) >= m_nodeList.size())
        return nullptr;
    return m_nodeList[uint64_t(index)];
}

interfaces::IInput *Scene::parseInputPath(const String &path)
{
    const ds::Vector<PathParser::Token> tokens = PathParser::parsePath(path);
    if (tokens.empty())
        return nullptr;
    interfaces::INode *node = findNode(tokens[0].text);
    if (!node)
        return nullptr;
    // The node resolves the whole list: its first token names the node itself.
    return static_cast<impl::Node *>(node)->parseInputPath(tokens);
}

StringVector Scene::nodeNames(const String &type) const
{
    StringVector types;
    if (!type.isEmpty())
        types.push_back(type);
    return nodeNames(types);
}

StringVector Scene::nodeNames(const StringVector &types) const
{
    StringVector names;
    for (const interfaces::INode *node : m_nodeList)
        if (types.isEmpty() || node->isTypeOf(types))
            names.push_back(node->name());
    return names;
}

} // namespace qx::vantu_sdk::impl
