// The scene's content hash and dirty state, both cached until the next change.

#include "vantu_sdk/impl/scene.h"

#include "vantu_sdk/impl/node.h"

#include "foundation/parallel.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/inodeiterator.h"

#include <algorithm>
#include <vector>

namespace qx::vantu_sdk::impl {

namespace {

uint64_t combineHash(uint64_t h, uint64_t v)
{
    return h ^ (v + 0x9e3779b9ULL + (h << 6) + (h >> 2));
}

// Post-process settings act on a finished image and must not invalidate it; "settings" and
// "renderPass" take the settings node and the passes out as whole nodes.
const char *const s_hashSkipNames[] = {
    "settings",     "renderPass",  "tonemapping", "lensFilter",
    "colorSpace",   "iprDenoise",  "denoise",     "denoiserTextureStrength",
    "bloom",        "diffraction", "iso",         "ev",
    "exposureMode", "sharpness",   "filters"};

uint64_t listHash(const StringVector &list)
{
    uint64_t h = 0;
    for (uint64_t i = 0; i < list.count(); ++i)
        h = combineHash(h, list[i].hash());
    return h;
}

} // namespace

uint64_t Scene::hash(StringVector ignore) const
{
    // An observer told of a core node made below may drop the last handle; the scene must
    // outlive the call (and its lock).
    KeepAlive keepAlive(const_cast<Scene *>(this));
    // The hash reads the nodes and may make the core nodes, which takes the definitions and
    // nodes mutexes; they come before the hash mutex, the order of every change that ends in
    // markChanged while holding them (createNode, removal).
    SceneLock sceneLock(*this);
    std::lock_guard lock(m_hashMutex);
    const uint64_t key = listHash(ignore);
    if (key == m_ignoreHash && m_cachedHash != m_noHash)
        return m_cachedHash;
    m_ignoreHash = key;

    for (const char *name : s_hashSkipNames)
        if (!ignore.contains(String(name), Comparison::Exact))
            ignore.push_back(String(name));

    // The core nodes are made before anything is accumulated: making one marks the scene
    // changed, and the same content must hash the same whether they existed or not.
    interfaces::INode *current = state(true);
    interfaces::INode *config = settings(true);

    uint64_t h = 0;
    if (current) {
        ds::Vector<interfaces::INode *> counted;
        interfaces::INodeIterator *reached = current->dependencies(false, true);
        for (interfaces::INode *node = reached->first(); node; node = reached->next())
            if (!node->isAbstract() && !node->isInternal())
                counted.push_back(node);
        // Each node's hash only reads that node and the names it refers to, so the nodes are
        // hashed side by side (a scene of tens of thousands of nodes is hashed on every open);
        // the combination keeps the dependency order, so the value is the same.
        std::vector<uint64_t> nodeHashes(counted.count, 0);
        constexpr uint64_t NodesPerPart = 512;
        const uint64_t parts = (counted.count + NodesPerPart - 1) / NodesPerPart;
        runInParallel(parts, [&](uint64_t part) {
            const uint64_t end = std::min(counted.count, (part + 1) * NodesPerPart);
            for (uint64_t i = part * NodesPerPart; i < end; ++i)
                nodeHashes[i] = counted[i]->hash(ignore);
        });
        for (uint64_t i = 0; i < counted.count; ++i)
            if (nodeHashes[i])
                h = combineHash(h, nodeHashes[i]);
        reached->decRef();
    }
    if (config) {
        for (const char *name : {"camera", "environment", "defaultMaterial", "overrideMaterial"}) {
            const interfaces::IInput *input = config->input(String(name));
            h = combineHash(h, input ? input->hash(ignore) : 0);
        }
    }
    m_cachedHash = h;
    return h;
}

bool Scene::isDirty() const
{
    // The same order as hash: the walk over the nodes runs under the dirty mutex.
    SceneLock sceneLock(*this);
    std::lock_guard hashLock(m_hashMutex);
    std::lock_guard dirtyLock(m_dirtyMutex);
    if (m_dirtyKnown)
        return m_dirty;
    m_dirty = false;
    interfaces::INodeIterator *reached = stateDependencies(StringVector(), false);
    ds::Vector<interfaces::INode *> nodes;
    for (interfaces::INode *node = reached->first(); node; node = reached->next())
        nodes.push_back(node);
    m_dirty = Node::spreadDirty(nodes);
    reached->decRef();
    m_cachedHash = m_noHash;
    hash(StringVector());
    m_dirtyKnown = true;
    return m_dirty;
}

} // namespace qx::vantu_sdk::impl
