#pragma once

#include "foundation/mathtypes.h"
#include "foundation/refcounted.h"
#include "foundation/string.h"
#include "foundation/stringvector.h"
#include "vantu_sdk/interfaces/iscene.h"
#include "vantu_sdk/node.h"
#include "vantu_sdk/nodevector.h"
#include "vantu_sdk/nullobjects.h"
#include "vantu_sdk/path.h"

#include <cstdint>

namespace qx::vantu_sdk {

// Counted handle of a scene. The default constructor makes a new, empty scene; a handle
// made from a null pointer is empty, and its operations do nothing and answer false, 0 or an
// empty handle or list.
class Scene : public RefersTo<interfaces::IScene> {
public:
    // Never null: an empty handle reaches an object that does nothing and answers neutral
    // values.
    interfaces::IScene *operator->() const { return m_ptr ? m_ptr : nullobjects::scene(); }
    Scene();
    explicit Scene(interfaces::IScene *scene) : RefersTo(scene) {}
    Scene(const Scene &other) = default;
    Scene &operator=(const Scene &other) = default;
    ~Scene() override = default;

    // The definition prototypes of a category sorted by name, or all of them in dependency
    // order for the empty category.
    NodeVector defs(const String &category) const;
    // Loads the built-in node definitions (empty path) or a definition file; false for an
    // empty handle.
    bool loadDefs(const String &path) const;
    // The prototype of a type; empty when the type is unknown or the handle is empty.
    Node findDef(const String &type) const;
    Node createNode(const String &type, const String &name, const String &displayName);
    Node findNode(const String &name) const;
    // The content hash without the post-process names and those of ignore; 0 for an empty
    // handle.
    uint64_t hash(const StringVector &ignore) const;
    // Removes the node of that name, keeping it for undo; false, logged by the scene, when it
    // is refused.
    bool removeNode(const String &name) const;
    Node restoreNode(const String &name) const;
    // The names of the nodes removed, as one undoable step.
    StringVector removeNodes(const StringVector &names) const;
    // The nodes of the type or types (or derived from them; an empty type or list gives
    // all), in the scene's table order, or in dependency order when sorted.
    NodeVector nodes(const String &type, bool sorted) const;
    NodeVector nodes(const StringVector &types, bool sorted) const;
    // What the current render state reaches, then the global and the state node.
    NodeVector stateDependencies(const StringVector &types, bool sorted) const;
    // The nodes the current render state does not reach, in creation order.
    NodeVector unreferencedNodes(const StringVector &types) const;
    void popUndoGroup(const String &redoDesc, const String &undoDesc) const;
    // Scene text into the scene (see IScene::parse); false when the text was refused.
    bool parse(const String &text) const;
    // Stores the scene (see IScene::write); false for a null handle.
    bool write(const String &path) const;
    // The first instance path to the scene's camera; null without a camera or a path to it.
    Path cameraPath() const;
    // The instance paths to nodes of the types, depth first from the world node.
    PathVector paths(const StringVector &types, bool skipHidden) const;
    // Every instance path to the node.
    PathVector pathsTo(const Node &node, bool skipHidden) const;

    // A camera's render frame. ipr applies the interactive preview scale of the camera's
    // scene settings; fullSize lifts the limit of 1280 x 720 pixels (kept as a pixel count,
    // not a shape); clip holds the region to the image.
    struct Region {
        math::VecT<2, int32_t> size;
        // From the image's top-left corner.
        math::VecT<2, int32_t> offset;
    };
    // The preview scale in [0.1, 1]; 1 without a camera or without ipr.
    static double resolutionScale(const Node &camera, bool ipr);
    // Width and height in pixels, each at least 32; (0, 0) without a camera.
    static math::VecT<2, uint32_t> resolution(const Node &camera, bool ipr, bool fullSize);
    // All zero without a camera or without a region node; a size of zero area means that no
    // region is set.
    static Region region(const Node &camera, bool ipr, bool fullSize, bool clip);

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
