#include "vantu_sdk/impl/scene.h"

#include "foundation/file.h"
#include "foundation/logging.h"
#include "foundation/os.h"
#include "foundation/path.h"
#include "vantu_sdk/impl/attrinfo.h"
#include "vantu_sdk/impl/libinfo.h"
#include "vantu_sdk/impl/node.h"
#include "vantu_sdk/impl/nodeiterator.h"
#include "vantu_sdk/impl/vantunodedefs.h"
#include "vantu_sdk/impl/vndparser.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/vantusvg.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace qx::vantu_sdk::impl {

namespace {

// The definition categories of the node panels: a definition falls in the first category
// whose list holds its type or one of its ancestors, and in "misc." when none does.
struct Category {
    String name;
    StringVector types;
};

const ds::Vector<Category> &categories()
{
    static const ds::Vector<Category> s_categories = [] {
        const std::initializer_list<std::initializer_list<const char *>> table = {
            {"environment", "environment", "location", "dateTime", "groundPlane"},
            {"camera", "camera", "lens", "region", "sensor", "lensFilter", "tonemapping"},
            {"light", "light"},
            {"geometry", "xform", "geometry", "renderFlags"},
            {"material", "material", "layer", "thinFilm", "scattering", "filterCaustics",
             "emitterProjector", "spectrum"},
            {"texture", "texture"},
            {"math", "maths", "texform"},
            {"path", "path", "dir"},
            {"pass", "renderPass"},
        };
        ds::Vector<Category> list;
        for (const std::initializer_list<const char *> &row : table) {
            Category category;
            category.name = String(*row.begin());
            for (auto type = row.begin() + 1; type != row.end(); ++type)
                category.types.push_back(String(*type));
            list.push_back(category);
        }
        return list;
    }();
    return s_categories;
}

const String &miscCategory()
{
    static const String s_misc("misc.");
    return s_misc;
}

uint64_t categoryIndex(const interfaces::INode *definition)
{
    const ds::Vector<Category> &list = categories();
    for (uint64_t i = 0; i < list.size(); ++i)
        if (definition->isTypeOf(list[i].types))
            return i;
    return list.size();
}

// Byte order of signed characters; a name that is a prefix of another comes first.
bool nameBefore(const interfaces::INode *a, const interfaces::INode *b)
{
    const String nameA = a->name();
    const String nameB = b->name();
    const uint64_t common = std::min(nameA.length(), nameB.length());
    for (uint64_t i = 0; i < common; ++i) {
        const signed char ca = static_cast<signed char>(nameA.buf()[i]);
        const signed char cb = static_cast<signed char>(nameB.buf()[i]);
        if (ca != cb)
            return ca < cb;
    }
    return nameA.length() < nameB.length();
}

// Init, Eval and Free together make a type work on its own, and so does Modify alone.
bool complete(const NodeProcs &procs)
{
    return (procs.init && procs.eval && procs.free) || procs.modify;
}

} // namespace

interfaces::INodeIterator *Scene::defs(const String &category) const
{
    if (!category.isEmpty())
        return new NodeIterator(categoryDefs(category), false, false);
    std::lock_guard lock(m_defsMutex);
    return new NodeIterator(topoSortNodes(m_defList, StringVector()), false, false);
}

uint64_t Scene::defCount() const
{
    std::lock_guard lock(m_defsMutex);
    return m_defList.size();
}

StringVector Scene::defCategories() const
{
    StringVector names;
    for (const Category &category : categories())
        names.push_back(category.name);
    names.push_back(miscCategory());
    return names;
}

uint64_t Scene::clearDefs()
{
    std::lock_guard lock(m_defsMutex);
    const uint64_t count = m_defList.size();
    // Pointers handed out before stay valid: the prototypes live on until the scene goes.
    for (interfaces::INode *node : m_defList)
        m_clearedDefs.push_back(node);
    m_defList = ds::Vector<interfaces::INode *>();
    m_defMap.clear();
    m_defTexts = StringVector();
    return count;
}

bool Scene::parseDefs(const String &text)
{
    void *program = os::dlOpen(String(""));
    return parseDefs(text, program ? program : RTLD_DEFAULT);
}

bool Scene::parseDefs(const String &text, void *library)
{
    KeepAlive keepAlive(this);
    const bool wasDefining = m_definingTypes;
    m_definingTypes = true;
    const uint64_t before = defCount();
    const bool ok = parseDefsImpl(this, text, library);
    m_definingTypes = wasDefining;
    if (defCount() > before) {
        std::lock_guard lock(m_defsMutex);
        m_defTexts.push_back(text);
    }
    if (!ok)
        logError("Failed to parse json.");
    return ok;
}

StringVector Scene::definitionTexts() const
{
    std::lock_guard lock(m_defsMutex);
    return m_defTexts.dup();
}

bool Scene::loadDefs(const String &path)
{
    KeepAlive keepAlive(this);
    const bool undoWasOn = m_undo.enabled();
    m_undo.setEnabled(false);
    disableEvents();

    const auto load = [this](String p) {
        if (!p.isEmpty() && defCount() == 0) {
            logError("You must load default nodes before attempting to load '%s'.", p.buf());
            return false;
        }
        String text;
        if (p.isEmpty()) {
            p = LibInfo::sdkVnd();
            text = vantuNodeDefsJson();
        } else {
            if (!fs::Path::isFile(p)) {
                logError("Node def file not found: %s.", p.buf());
                return false;
            }
            p = fs::Path::canonical(p);
            File file;
            if (!file.open(p, File::Mode::Read, File::Format::Text)) {
                logError("Node def file could not be opened: %s.", p.buf());
                return false;
            }
            text = file.read();
        }

        LibInfo *library = nullptr;
        if (LibInfo **known = m_libraries.tryGet(p)) {
            library = *known;
        } else {
            library = new LibInfo();
            library->incRef();
            m_libraries.set(p, library);
        }
        // A record that loaded answers at once; one whose library could not be opened tries
        // again rather than letting the types in without their procedures.
        if (!library->load(p)) {
            logError("Failed to load node lib for: %s.", p.buf());
            return false;
        }

        // Only the types this load adds are bound and given icons: earlier types keep the
        // procedures of the library that defined them, and their Init does not run again.
        const uint64_t first = defCount();
        if (!parseDefs(text, library->libModule())) {
            logError("Failed to parse node defs from %s.", p.buf());
            return false;
        }
        std::lock_guard lock(m_defsMutex);
        bindProcs(first, library);
        if (!loadIcons(first, library)) {
            logError("Failed to load node icons for %s.", p.buf());
            return false;
        }
        return true;
    };
    const bool ok = load(path);

    if (undoWasOn)
        m_undo.setEnabled(true);
    enableEvents();
    return ok;
}

void Scene::bindProcs(uint64_t first, LibInfo *library)
{
    for (uint64_t i = first; i < m_defList.size(); ++i)
        library->addType(m_defList[i]->type());
    // The procedures of a base come from the library that defined the base.
    const auto procsOf = [&](const String &type) {
        LibInfo *owner = library;
        if (interfaces::INode **base = m_defMap.tryGet(type)) {
            const vantu_sdk::LibInfo &baseLibrary = static_cast<Node *>(*base)->library();
            if (baseLibrary)
                owner = static_cast<LibInfo *>(baseLibrary.get());
        }
        return owner->procs(type);
    };
    for (uint64_t i = first; i < m_defList.size(); ++i) {
        Node *node = static_cast<Node *>(m_defList[i]);
        node->setLibrary(vantu_sdk::LibInfo(library));
        NodeProcs procs = library->procs(node->type());
        if (!complete(procs)) {
            bool found = false;
            for (const String &base : node->bases()) {
                procs = procsOf(base);
                if ((found = complete(procs)))
                    break;
            }
            if (!found)
                procs = library->procs(node->type());
        }
        node->setProcs(procs);
        node->nodeInit();
    }
}

bool Scene::loadIcons(uint64_t first, LibInfo *library)
{
    if (library->vndPath() == LibInfo::sdkVnd()) {
        // Only the names are settled here: the icons are inflated when first asked for.
        for (uint64_t i = first; i < m_defList.size(); ++i) {
            Node *node = static_cast<Node *>(m_defList[i]);
            String name = node->type();
            // A type without an icon of its own shows that of its nearest base that has one.
            const StringVector bases = node->bases();
            for (uint64_t b = bases.count(); !hasVantuSvg(name) && b-- > 0;)
                name = bases[b];
            if (hasVantuSvg(name))
                node->setBuiltInIcon(name);
        }
        return true;
    }
    const String vndPath = library->vndPath();
    const String folder =
        fs::Path::join(fs::Path::dir(vndPath, false), fs::Path::file(vndPath, false, false));
    if (!fs::Path::isDir(folder))
        return false;
    for (uint64_t i = first; i < m_defList.size(); ++i) {
        Node *node = static_cast<Node *>(m_defList[i]);
        const String iconPath = fs::Path::join(folder, node->type() + ".svg");
        File file;
        if (fs::Path::isFile(iconPath) && file.open(iconPath, File::Mode::Read, File::Format::Text))
            node->setIconSvg(file.read());
    }
    return true;
}

interfaces::INode *Scene::defineNode(const String &type)
{
    std::lock_guard lock(m_defsMutex);
    if (!VndParser::isIdentifier(type)) {
        logError("Cannot define node with illegal (not valid C identifier) type name: '%s'.",
                 type.buf());
        return nullptr;
    }
    if (m_defMap.contains(type)) {
        logError("Cannot redefine existing node type '%s'.", type.buf());
        return nullptr;
    }
    Node *node = new Node(this, type, type);
    StringVector bases;
    bases.push_back(String("node"));
    node->setBases(bases);
    // Defining a type changes no content of the scene: nobody hears of its first input.
    node->setMuted(true);
    if (interfaces::IInput *name = node->createInput(String("name"), AttrType::String))
        name->setInfo(new AttrInfo());
    node->setMuted(false);
    m_defList.push_back(node);
    m_defMap.set(type, node);
    return node;
}

interfaces::INode *Scene::findDef(const String &type) const
{
    std::lock_guard lock(m_defsMutex);
    interfaces::INode **node = m_defMap.tryGet(type);
    return node ? *node : nullptr;
}

interfaces::INode *Scene::findDefByID(int64_t id) const
{
    std::lock_guard lock(m_defsMutex);
    if (id < 0 || uint64_t(id) >= m_defList.size())
        return nullptr;
    return m_defList[uint64_t(id)];
}

StringVector Scene::nodeTypes() const
{
    std::lock_guard lock(m_defsMutex);
    StringVector types;
    for (const String &type : m_defMap.keys())
        types.push_back(type);
    return types;
}

ds::Vector<interfaces::INode *> Scene::categoryDefs(const String &category) const
{
    const ds::Vector<Category> &list = categories();
    uint64_t wanted = list.size();
    for (uint64_t i = 0; i < list.size(); ++i)
        if (list[i].name == category)
            wanted = i;
    ds::Vector<interfaces::INode *> members;
    {
        std::lock_guard lock(m_defsMutex);
        for (interfaces::INode *node : m_defList)
            if (categoryIndex(node) == wanted)
                members.push_back(node);
    }
    std::sort(members.begin(), members.end(), nameBefore);
    return members;
}

} // namespace qx::vantu_sdk::impl
