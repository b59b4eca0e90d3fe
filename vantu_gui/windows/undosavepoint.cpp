#include "vantu_gui/windows/undosavepoint.h"

#include "foundation/stringvector.h"
#include "vantu_sdk/interfaces/iscene.h"

namespace qx::gui {

namespace {

// The steps that can be undone; an open undo group counts as one.
uint64_t undoDepth(const vantu_sdk::Scene &scene)
{
    return scene ? scene->undoList().count() : 0;
}

} // namespace

void UndoSavePoint::mark(const vantu_sdk::Scene &scene)
{
    m_depth = undoDepth(scene);
    m_reachable = true;
}

void UndoSavePoint::edited(const vantu_sdk::Scene &scene)
{
    // A new step lands just above the current one and drops everything that was undone: when
    // it is not above the saved step, the saved step was undone and is gone. An edit that
    // records no step at the saved step leaves a state no undo returns from either.
    if (undoDepth(scene) <= m_depth)
        m_reachable = false;
}

bool UndoSavePoint::reached(const vantu_sdk::Scene &scene) const
{
    return m_reachable && undoDepth(scene) == m_depth;
}

} // namespace qx::gui
