#pragma once

#include "foundation/vector.h"
#include "vantu_sdk/interfaces/ipath.h"
#include "vantu_sdk/valuetypes.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace qx::vantu_sdk::impl {

// One motion step of a transform: a time in the shutter interval and the matrix at it.
struct Step {
    double time = 0.0;
    Mat4d xform = Mat4d::identity;
};
using Steps = ds::Vector<Step>;

// The interpolation of two transforms by scale, rotation (quaternion slerp, the shorter way)
// and translation; f = 0 gives a, f = 1 gives b.
Mat4d interpolateXform(const Mat4d &a, const Mat4d &b, double f);

// An instance path. It holds a reference on each of its nodes and copies the motion steps of
// every transform when it is appended, so later edits need a new path. A path is its parent
// path (shared, counted) and one node more: the paths of a walk share their common part, so a
// chain of transforms costs one record per level, not one copy of every level above.
class Path final : public interfaces::IPath {
public:
    Path() = default;
    ~Path() override;
    Path(const Path &) = delete;
    Path &operator=(const Path &) = delete;

    void incRef() override;
    void decRef() override;

    uint64_t count() const override { return m_count; }
    bool contains(const interfaces::INode *node) const override;
    String path() const override;
    uint64_t hash() const override;
    bool dirty() const override;
    interfaces::INode *first() override;
    interfaces::INode *last() override;
    interfaces::INode *next() override;
    interfaces::INode *prev() override;
    interfaces::INode *root() const override;
    interfaces::INode *leaf() const override;
    interfaces::INode *parent(uint64_t n) const override;
    Mat4d xform(double time) const override;
    bool visible() const override;
    interfaces::INode *material() const override;

    void append(interfaces::INode *node);
    // A new path (one reference, the caller's) with the same nodes, steps, cursor and hash.
    Path *dup() const;
    // A new path (one reference, the caller's): this one with node appended, sharing this one.
    Path *extended(interfaces::INode *node) const;

private:
    // The records from the root down to this one.
    std::vector<const Path *> chain() const;
    // The nodes from the root down, made when the cursor is first used.
    const std::vector<interfaces::INode *> &nodes();
    void setLeaf(interfaces::INode *node);

    std::atomic<int32_t> m_refCount{1};
    // The path without the leaf, or null when the leaf is the root (or the path is empty).
    Path *m_parent = nullptr;
    interfaces::INode *m_root = nullptr;
    interfaces::INode *m_leaf = nullptr;
    uint64_t m_count = 0;
    // The leaf's motion steps, when it is a transform.
    bool m_isXform = false;
    Steps m_steps;
    std::vector<interfaces::INode *> m_flat;
    int64_t m_cursor = -1;
    // Written by const readers of shared parents, possibly on two threads at once.
    mutable std::atomic<uint64_t> m_hashCache{0};
};

} // namespace qx::vantu_sdk::impl
