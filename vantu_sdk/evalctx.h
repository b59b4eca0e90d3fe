#pragma once

#include "vantu_sdk/valuetypes.h"

#include <cstdint>

namespace qx::vantu_sdk {

namespace impl {
class Output;
}

namespace interfaces {
class INode;
class IOutput;
class IScene;
} // namespace interfaces

// The stack that one chain of nested evaluations (an output whose node reads a connected input,
// whose feeding node reads another, ...) may take on the calling thread; an evaluation deeper
// than that fails, where it would overflow the thread's stack. A thread that does not say has
// DefaultEvaluationStack, which a thread with the usual 8 MiB stack can spare.
constexpr uint64_t DefaultEvaluationStack = uint64_t(4) << 20;
void setEvaluationStack(uint64_t bytes);

// The node that asked for a refused evaluation goes on with the value it was prepared with,
// which nothing in an image shows. The refused node's scene keeps the first refusal, without
// allocating, locking or logging where it happens (the renderer's per-sample evaluations among
// others), and reportEvaluationCut logs it as one warning that names the nodes, the first time
// it is asked after it: true then. resetEvaluationCut begins a new render or evaluation, whose
// first refusal is kept and reported in turn; not while the scene's nodes are being evaluated.
// Both do nothing for a null scene.
bool reportEvaluationCut(interfaces::IScene *scene);
void resetEvaluationCut(interfaces::IScene *scene);

// Texture coordinates as the renderer hands them to node procedures.
using UV = math::VecT<2, float>;

// Travels with every pull evaluation: names the output being evaluated and carries its node's
// data record. The renderer and the texture preview derive from it to describe the shading
// point; outside rendering every query answers its neutral value. Contexts live on the stack
// of whoever evaluates and are used by one thread at a time; they are never deleted through
// this base, so it has no virtual destructor.
class EvalCtx {
public:
    virtual bool hasXform() const { return false; }
    // The node the renderer associates with the instance under evaluation.
    virtual interfaces::INode *xform() const { return nullptr; }
    virtual Mat4d pathTransform() const { return Mat4d::identity; }
    virtual bool hasOutput() const { return m_output != nullptr; }
    virtual interfaces::IOutput *output() const { return m_output; }
    // Identifies the instance under evaluation.
    virtual uint64_t hash() const { return 0; }
    virtual bool hasData() const { return m_data != nullptr; }
    // Asks hasData through the table, so a derived context decides whether data is handed out.
    virtual void *data() const { return hasData() ? m_data : nullptr; }
    virtual bool isForScalar() const { return false; }
    virtual bool isForNormal() const { return false; }
    virtual uint64_t numUVs() const { return 0; }
    // numUVs coordinate sets of the shading point, or null.
    virtual const UV *uvs() const { return nullptr; }
    virtual void setUVs(const UV *uvs) {}
    virtual Mat3d tangentFrame() const { return Mat3d::identity; }
    virtual Pos2d barycentricCoord() const { return Pos2d::zero; }
    virtual Pos3d sampleWorldPos() const { return Pos3d::zero; }
    virtual uint64_t primIdx() const { return 0; }
    virtual uint64_t vtx0Idx() const { return 0; }
    virtual uint64_t vtx1Idx() const { return 0; }
    virtual uint64_t vtx2Idx() const { return 0; }

protected:
    // Written by Output::eval for the length of one evaluation, then restored.
    interfaces::IOutput *m_output = nullptr;
    void *m_data = nullptr;

    friend class impl::Output;
};

} // namespace qx::vantu_sdk
