/*
 * Pairs an undo group's push with its pop across a scope; a null m_scene tells the destructor
 * there is nothing to close.
 */
#include "vantu_sdk/impl/nodechangescope.h"

#include "foundation/string.h"
#include "vantu_sdk/interfaces/iscene.h"

namespace qx::vantu_sdk::impl {

NodeChangeScope::NodeChangeScope(interfaces::IScene *scene)
{
    if (!scene || !scene->undoEnabled() || scene->inUndoGroup())
        return;
    m_scene = scene;
    // Keeps the scene alive until the destructor's pop.
    m_scene->incRef();
    m_scene->pushUndoGroup();
}

NodeChangeScope::~NodeChangeScope()
{
    if (!m_scene)
        return;
    m_scene->popUndoGroup(String(""), String(""));
    // Must follow the pop, since this may drop the last reference.
    m_scene->decRef();
}

} // namespace qx::vantu_sdk::impl
