#pragma once

#include "foundation/refcounted.h"
#include "foundation/string.h"
#include "vantu_sdk/scene.h"

namespace qx::vantu_sdk::impl {

// Bodies shared by the copies of a scope handle: each opens its bracket on the scene when it
// is made and closes it when the last copy goes. The kept scene handle keeps the scene alive
// for as long as the bracket is open; an empty handle makes a scope that does nothing.

class UndoScope : public RefCounted {
public:
    UndoScope(vantu_sdk::Scene scene, String redoDesc, String undoDesc);
    ~UndoScope() override;

private:
    String m_redoDesc;
    String m_undoDesc;
    vantu_sdk::Scene m_scene;
};

class EventScope : public RefCounted {
public:
    explicit EventScope(vantu_sdk::Scene scene);
    ~EventScope() override;

private:
    vantu_sdk::Scene m_scene;
};

class DisableEvents : public RefCounted {
public:
    explicit DisableEvents(vantu_sdk::Scene scene);
    ~DisableEvents() override;

private:
    vantu_sdk::Scene m_scene;
};

} // namespace qx::vantu_sdk::impl
