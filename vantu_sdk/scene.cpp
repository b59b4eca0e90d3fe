#include "vantu_sdk/scene.h"

#include "vantu_sdk/impl/scene.h"
#include "vantu_sdk/impl/scenescopes.h"

namespace qx::vantu_sdk {

Scene::Scene() : RefersTo(new impl::Scene())
{
}

void Scene::popUndoGroup(const String &redoDesc, const String &undoDesc) const
{
    if (m_ptr)
        m_ptr->popUndoGroup(redoDesc, undoDesc);
}

Scene::UndoScope::UndoScope(Scene scene, String redoDesc, String undoDesc)
    : RefersTo(new impl::UndoScope(scene, redoDesc, undoDesc))
{
}

Scene::EventScope::EventScope(Scene scene) : RefersTo(new impl::EventScope(scene))
{
}

Scene::DisableEvents::DisableEvents(Scene scene) : RefersTo(new impl::DisableEvents(scene))
{
}

} // namespace qx::vantu_sdk
