/*
 * Ties paired calls on a scene to an object's lifetime: the constructor opens an undo group, opens
 * an event group or disables events, and the destructor makes the closing call, on early returns
 * too.
 */
#include "vantu_sdk/impl/scenescopes.h"

#include <utility>

namespace qx::vantu_sdk::impl {

UndoScope::UndoScope(vantu_sdk::Scene scene, String redoDesc, String undoDesc)
    : m_redoDesc(std::move(redoDesc)), m_undoDesc(std::move(undoDesc)), m_scene(std::move(scene))
{
    // Tests the member, since the parameter has already been moved from.
    if (m_scene)
        m_scene->pushUndoGroup();
}

UndoScope::~UndoScope()
{
    // The descriptions are needed only here, when the group closes, so the object keeps them until
    // then.
    m_scene.popUndoGroup(m_redoDesc, m_undoDesc);
}

EventScope::EventScope(vantu_sdk::Scene scene) : m_scene(std::move(scene))
{
    if (m_scene)
        m_scene->pushEventGroup();
}

EventScope::~EventScope()
{
    if (m_scene)
        m_scene->popEventGroup();
}

DisableEvents::DisableEvents(vantu_sdk::Scene scene) : m_scene(std::move(scene))
{
    if (m_scene)
        m_scene->disableEvents();
}

DisableEvents::~DisableEvents()
{
    // The body runs before m_scene is destroyed, so the handle still holds the scene during this
    // call.
    if (m_scene)
        m_scene->enableEvents();
}

} // namespace qx::vantu_sdk::impl
