#pragma once

#include "foundation/vector.h"
#include "vantu_sdk/interfaces/ipath.h"
#include "vantu_sdk/valuetypes.h"

#include <atomic>
#include <cstdint>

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
// every transform when it is appended, so later edits need a new path.
class Path final : public interfaces::IPath {
public:
    Path() = default;
    ~Path() override;
    Path(const Path &) = delete;
    Path &operator=(const Path &) = delete;

    void incRef() override;
    void decRef() override;

    uint64_t count() const override { return m_nodes.size(); }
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

private:
    std::atomic<int32_t> m_refCount{1};
    ds::Vector<interfaces::INode *> m_nodes;
    ds::Vector<Steps> m_steps;
    int64_t m_cursor = -1;
    mutable uint64_t m_hashCache = 0;
};

} // namespace qx::vantu_sdk::impl
