#pragma once

#include "vantu_sdk/input.h"
#include "vantu_sdk/node.h"
#include "vantu_sdk/progress.h"
#include "vantu_sdk/scene.h"

#include <QMetaType>

// The SDK handles that travel in the bridges' signals. A copy is a second handle on the same
// SDK object, so a queued signal keeps the object alive until it has been delivered.
Q_DECLARE_METATYPE(qx::vantu_sdk::Scene)
Q_DECLARE_METATYPE(qx::vantu_sdk::Node)
Q_DECLARE_METATYPE(qx::vantu_sdk::Input)
Q_DECLARE_METATYPE(qx::vantu_sdk::Progress)

namespace qx::gui {

// Registers T under name the first time it is called for T; Qt needs the registration to copy
// T into a queued call.
template <class T> void ensureMetaType(const char *name)
{
    static const int id = qRegisterMetaType<T>(name);
    Q_UNUSED(id);
}

inline void ensureSceneMetaType()
{
    ensureMetaType<vantu_sdk::Scene>("qx::vantu_sdk::Scene");
}
inline void ensureNodeMetaType()
{
    ensureMetaType<vantu_sdk::Node>("qx::vantu_sdk::Node");
}
inline void ensureInputMetaType()
{
    ensureMetaType<vantu_sdk::Input>("qx::vantu_sdk::Input");
}
inline void ensureProgressMetaType()
{
    ensureMetaType<vantu_sdk::Progress>("qx::vantu_sdk::Progress");
}

} // namespace qx::gui
