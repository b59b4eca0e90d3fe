#pragma once

#include "foundation/refcounted.h"
#include "foundation/string.h"
#include "vantu_sdk/interfaces/iscene.h"

namespace qx::vantu_sdk {

// Counted handle of a scene. The default constructor makes a new, empty scene; a handle
// made from a null pointer is empty, and its operations do nothing.
class Scene : public RefersTo<interfaces::IScene> {
public:
    Scene();
    explicit Scene(interfaces::IScene *scene) : RefersTo(scene) {}
    Scene(const Scene &other) = default;
    Scene &operator=(const Scene &other) = default;
    ~Scene() override = default;

    void popUndoGroup(const String &redoDesc, const String &undoDesc) const;

    // Makes the changes made while any copy of it lives one undo step, described by the two
    // texts (unless an outer step is open, which then takes the changes).
    class UndoScope : public RefersTo<RefCounted> {
    public:
        UndoScope(Scene scene, String redoDesc, String undoDesc);
    };

    // Makes the changes made while any copy of it lives one event group for the observers.
    class EventScope : public RefersTo<RefCounted> {
    public:
        explicit EventScope(Scene scene);
    };

    // Keeps the changes made while any copy of it lives from the observers and out of the
    // undo history.
    class DisableEvents : public RefersTo<RefCounted> {
    public:
        explicit DisableEvents(Scene scene);
    };
};

} // namespace qx::vantu_sdk
