// The scene's copy for rendering: definitions, removed nodes and nodes cloned into a new scene.

#include "vantu_sdk/impl/scene.h"

#include "vantu_sdk/impl/node.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/inodeiterator.h"

namespace qx::vantu_sdk::impl {

interfaces::IScene *Scene::clone() const
{
    std::lock_guard defsLock(m_defsMutex);
    std::lock_guard nodesLock(m_nodesMutex);
    auto *copy = new Scene;
    copy->m_fileTime = m_fileTime;
    copy->m_fileVersion = m_fileVersion;
    copy->m_fileComments = m_fileComments.dup();
    copy->m_location = m_location;
    // One copy of the whole map: entry by entry, each stem's map of numbers (one entry per node
    // named after it) was copied twice.
    copy->m_nameNumbers = m_nameNumbers;
    {
        std::lock_guard hashLock(copy->m_hashMutex);
        std::lock_guard dirtyLock(copy->m_dirtyMutex);
        copy->m_dirty = true;
        copy->m_dirtyKnown = false;
    }

    for (interfaces::INode *prototype : m_defList) {
        impl::Node *node =
            static_cast<const impl::Node *>(prototype)->clone(copy, prototype->name());
        copy->m_defList.push_back(node);
        copy->m_defMap.set(node->type(), node);
    }
    // Removed nodes go first, into a scene without live nodes: what they still refer to cannot
    // be found and is dropped (and logged) by the input clones.
    for (const ds::Vector<interfaces::INode *> &list : m_removedNodes.values())
        for (interfaces::INode *removed : list) {
            impl::Node *node =
                static_cast<const impl::Node *>(removed)->clone(copy, removed->name());
            copy->m_removedNodes[node->name()].push_back(node);
        }
    // Dependency order puts every node after those it refers to, so each reference and
    // connection finds its target's clone already in place.
    interfaces::INodeIterator *sorted = nodes(String(), true);
    for (interfaces::INode *source = sorted->first(); source; source = sorted->next()) {
        impl::Node *node = static_cast<const impl::Node *>(source)->clone(copy, source->name());
        copy->m_nodeList.push_back(node);
        copy->m_nodeMap.set(node->name(), node);
    }
    sorted->decRef();
    return copy;
}

} // namespace qx::vantu_sdk::impl
