#pragma once

namespace qx::vantu_sdk::interfaces {
class IScene;
}

namespace qx::vantu_sdk::impl {

// Makes one reported change of a node one undo step: opens an undo group on the node's scene
// when the scene records undo and no group is open yet, and closes it at the end of the
// scope. Nested reports inside an open group open nothing.
class NodeChangeScope {
public:
    explicit NodeChangeScope(interfaces::IScene *scene);
    ~NodeChangeScope();
    NodeChangeScope(const NodeChangeScope &) = delete;
    NodeChangeScope &operator=(const NodeChangeScope &) = delete;

private:
    // Set, and counted, only when this scope opened the group.
    interfaces::IScene *m_scene = nullptr;
};

} // namespace qx::vantu_sdk::impl
