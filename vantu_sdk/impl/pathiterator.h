#pragma once

#include "foundation/stringvector.h"
#include "foundation/vector.h"
#include "vantu_sdk/interfaces/ipathiterator.h"

#include <atomic>
#include <cstdint>

namespace qx::vantu_sdk {
namespace interfaces {
class INode;
class IScene;
} // namespace interfaces

namespace impl {

class Path;

// Whether the node's own "visibility" reads "hidden" (any case).
bool isHidden(interfaces::INode *node);

// The instance paths of a scene, collected once by a depth-first walk of the transform
// hierarchy from the world node (made when missing); the world node itself is never listed.
// skipHidden leaves out hidden transforms and everything below them; firstOnly stops at the
// first path found.
class PathIterator final : public interfaces::IPathIterator {
public:
    // The paths to every node of (or derived from) one of the types.
    PathIterator(const interfaces::IScene *scene, const StringVector &types, bool skipHidden,
                 bool firstOnly);
    // The paths that end at target; empty for null.
    PathIterator(const interfaces::IScene *scene, const interfaces::INode *target, bool skipHidden,
                 bool firstOnly);
    ~PathIterator() override;
    PathIterator(const PathIterator &) = delete;
    PathIterator &operator=(const PathIterator &) = delete;

    void incRef() override;
    void decRef() override;

    uint64_t count() const override { return m_paths.size(); }
    bool contains(const interfaces::IPath *path) const override;
    bool contains(const interfaces::INode *node) const override;
    interfaces::IPath *first() override;
    interfaces::IPath *next() override;

private:
    void start(const interfaces::IScene *scene);
    void walk(interfaces::INode *node, Path *path);
    bool matches(const interfaces::INode *node) const;

    std::atomic<int32_t> m_refCount{1};
    StringVector m_types;
    const interfaces::INode *m_target = nullptr;
    bool m_byTarget = false;
    bool m_skipHidden = false;
    bool m_firstOnly = false;
    ds::Vector<Path *> m_paths;
    int64_t m_cursor = -1;
};

} // namespace impl
} // namespace qx::vantu_sdk
