/*
 * Shortens transform chains in a scene and drops empty transforms. simplifyNodes first counts how
 * often nodes are referred to, then lets mergeElement fold a child transform into its sole
 * grandchild where both have one referrer and their settings agree, updating the counts with each
 * merge. A second loop removes child transforms that hold no children. inputsEqual decides whether
 * settings agree, recursing through nodes, arrays and objects, and simplifyWorld runs the whole on
 * a list of nodes taken from the scene.
 */
#include "vantu_gui/windows/simplifynodes.h"

#include "foundation/bufref.h"
#include "foundation/mathtypes.h"
#include "vantu_sdk/valuetypes.h"

#include <cmath>
#include <cstring>
#include <unordered_map>

namespace qx::gui {

namespace {

using vantu_sdk::AttrType;
using vantu_sdk::INodePtr;
using vantu_sdk::Input;
using vantu_sdk::Node;
using vantu_sdk::interfaces::IInput;
using vantu_sdk::interfaces::INode;

// Serves two purposes: the type name of a transform node and the name of the matrix input inside a
// motion step.
const String s_xform("xform");
const String s_children("children");
const String s_steps("steps");

template <class T> T read(const Input &input, const T &fallback)
{
    T value = fallback;
    if (!input->get(value, false, nullptr))
        value = fallback;
    return value;
}

// The value types compared here are plain records of doubles.
template <class T> bool componentsClose(const Input &a, const Input &b, const T &fallback)
{
    // A 24-byte type, for example, becomes three doubles below. A type whose size is no multiple
    // of a double fails to build here rather than being compared in part.
    static_assert(sizeof(T) % sizeof(double) == 0);
    const T va = read(a, fallback);
    const T vb = read(b, fallback);
    double ca[sizeof(T) / sizeof(double)];
    double cb[sizeof(T) / sizeof(double)];
    std::memcpy(ca, &va, sizeof(T));
    std::memcpy(cb, &vb, sizeof(T));
    // Written as not-less-than so that a NaN difference counts as unequal, which also makes two
    // equal infinities unequal. The tolerance holds per component: 1.0 and 1.0 + 1e-13 are close,
    // 1.0 and 1.0 + 1e-9 are not.
    for (size_t i = 0; i < sizeof(T) / sizeof(double); ++i)
        if (!(std::fabs(ca[i] - cb[i]) < 1e-12))
            return false;
    return true;
}

// Item by item: per-face material indices that differ must keep their transforms apart.
bool buffersEqual(const Input &a, const Input &b)
{
    const BufRef va = read(a, BufRef());
    const BufRef vb = read(b, BufRef());
    if (va.type != vb.type || va.count != vb.count)
        return false;
    const uint64_t size = typeSize(va.type);
    for (uint64_t i = 0; i < va.count; ++i)
        if (std::memcmp(va.item(i), vb.item(i), size) != 0)
            return false;
    return true;
}

bool childrenEqual(const IInput *a, const IInput *b)
{
    // A null side counts as having no children, so it equals an empty one, and the loop is never
    // entered with a null pointer.
    const uint64_t count = a ? a->inputCount() : 0;
    if (count != (b ? b->inputCount() : 0))
        return false;
    for (uint64_t i = 0; i < count; ++i)
        if (!inputsEqual(Input(a->input(i)), Input(b->input(i))))
            return false;
    return true;
}

bool nodesEqual(INode *a, INode *b)
{
    if (a == b)
        return true;
    if (!a || !b)
        return false;
    // Two nodes of different types are different things, however alike their inputs.
    if (a->type() != b->type())
        return false;
    const uint64_t count = a->inputCount();
    if (count != b->inputCount())
        return false;
    for (uint64_t i = 0; i < count; ++i)
        if (!inputsEqual(Input(a->input(i)), Input(b->input(i))))
            return false;
    return true;
}

INode *nodeValue(const Input &input)
{
    // Null stands alike for no input, an input of another type and an unset node, so callers need
    // a single test.
    return input && input.type() == AttrType::Node ? read<INodePtr>(input, nullptr) : nullptr;
}

Input member(const Node &node, const String &name)
{
    return static_cast<const Node &>(node).input(name);
}

Input member(const Input &input, const String &name)
{
    return static_cast<const Input &>(input)[name];
}

uint64_t childCount(const Node &node)
{
    const Input children = member(node, s_children);
    return children ? children->inputCount() : 0;
}

// The first motion step's matrix input of a transform with exactly one step, else empty.
Input singleStepMatrix(const Node &node)
{
    const Input steps = member(node, s_steps);
    if (!steps || steps->inputCount() != 1)
        return Input();
    const Input matrix = member(Input(steps->input(uint64_t(0))), s_xform);
    return matrix && matrix.type() == AttrType::Mat4 ? matrix : Input();
}

// How many Node values of the live scene refer to each node. A transform with more than one
// referrer is shared: merging would move or rematerialise it under its other parents too.
class Referrers {
public:
    explicit Referrers(const vantu_sdk::Scene &scene)
    {
        // Counts references, not referring nodes: a transform listed twice in one children array
        // has a count of 2 and won't be merged.
        for (const Node &node : scene.nodes(String(), false))
            forEachReference(node.get(), [this](INode *target) { ++m_counts[target]; });
    }

    int count(const INode *node) const
    {
        const auto found = m_counts.find(node);
        return found == m_counts.end() ? 0 : found->second;
    }

    // A slot that referred to from now refers to to. A node nothing refers to any more has
    // left the hierarchy, so its own references no longer share anything.
    void move(INode *from, INode *to)
    {
        // In a merge both nodes start at 1. The grandchild rises to 2 for its new reference, the
        // child falls to 0, and visiting the child's own references takes the grandchild back to
        // 1. This needs the child's inputs to be unchanged still.
        ++m_counts[to];
        if (--m_counts[from] == 0)
            forEachReference(from, [this](INode *target) { --m_counts[target]; });
    }

private:
    template <class F> static void forEachReference(const INode *node, const F &visit)
    {
        for (uint64_t i = 0; i < node->inputCount(); ++i)
            forEachReference(Input(node->input(i)), visit);
    }
    template <class F> static void forEachReference(const Input &input, const F &visit)
    {
        // Arrays and objects are opened to reach references nested inside them, but a referred
        // node isn't entered; its inputs are counted when the constructor's loop comes to it.
        const AttrType type = input.type();
        if (type == AttrType::Node) {
            if (INode *target = nodeValue(input))
                visit(target);
        } else if (type == AttrType::Array || type == AttrType::Object) {
            for (uint64_t i = 0; i < input->inputCount(); ++i)
                forEachReference(Input(input->input(i)), visit);
        }
    }

    std::unordered_map<const INode *, int> m_counts;
};

// The child drops out in a merge and the grandchild stays, so the child may not carry a setting
// the grandchild lacks. For material the test is one-sided: a child without one accepts whatever
// the grandchild has, while a child with one needs an equal one there.
bool sameSettings(const Node &child, const Node &grandchild)
{
    const Input childMaterial = member(child, String("material"));
    const Input grandchildMaterial = member(grandchild, String("material"));
    const bool childHasMaterial = nodeValue(childMaterial) != nullptr;
    const bool grandchildHasMaterial = nodeValue(grandchildMaterial) != nullptr;
    if (childHasMaterial && !grandchildHasMaterial)
        return false;
    if (childHasMaterial && grandchildHasMaterial &&
        !inputsEqual(childMaterial, grandchildMaterial))
        return false;
    for (const char *name : {"materials"})
        if (!inputsEqual(member(grandchild, String(name)), member(child, String(name))))
            return false;
    if (member(child, String("visibility")).asString(false, nullptr) !=
        member(grandchild, String("visibility")).asString(false, nullptr))
        return false;
    for (const char *name : {"renderFlags", "channels"})
        if (!inputsEqual(member(grandchild, String(name)), member(child, String(name))))
            return false;
    return true;
}

// Merges the transform that element refers to into its only child transform when nothing
// else would notice.
void mergeElement(const Input &element, Referrers &referrers)
{
    const Node child(nodeValue(element));
    if (!child.isTypeOf(s_xform) || childCount(child) != 1)
        return;
    const Input link(member(child, s_children)->input(uint64_t(0)));
    const Node grandchild(nodeValue(link));
    if (!grandchild.isTypeOf(s_xform) || !sameSettings(child, grandchild))
        return;
    if (referrers.count(child.get()) != 1 || referrers.count(grandchild.get()) != 1)
        return;
    // Matrices of several motion steps would need combining step by step; a grandchild
    // without a step has nowhere to keep the product.
    const Input target = singleStepMatrix(grandchild);
    if (!target)
        return;
    // A child without steps is accepted and counts as the identity, which leaves the grandchild's
    // matrix as it is; two or more steps refuse the merge.
    const Input steps = member(child, s_steps);
    if (steps && steps->inputCount() > 1)
        return;
    const Input source = singleStepMatrix(child);
    const vantu_sdk::Mat4d childMatrix =
        source ? read(source, vantu_sdk::Mat4d::identity) : vantu_sdk::Mat4d::identity;
    const vantu_sdk::Mat4d grandchildMatrix = read(target, vantu_sdk::Mat4d::identity);

    // The tests that can refuse lie above this line, so an element is either left alone or carried
    // through whole. The slot is rewritten in place, and the parent's child count that
    // simplifyNodes loops over stays the same.
    element->set(link.get());
    referrers.move(child.get(), grandchild.get());
    // The order of the factors matters, as matrix products don't commute: with a rotation in one
    // and a shift in the other, swapping them gives another placement.
    target->setMat4(math::multiply(grandchildMatrix, childMatrix));

    // The transform editor derives position, rotation and scale from the new matrix.
    const vantu_sdk::Scene::DisableEvents quiet(vantu_sdk::Scene(element.node()->scene()));
    Input meta = target.meta(String(), AttrType::Null);
    for (const char *name : {"pos", "rot", "sca"})
        meta.removeInput(String(name));
}

} // namespace

bool inputsEqual(const Input &a, const Input &b)
{
    // A missing input has type Null and so equals a present input of that type. Int 1 and Real 1.0
    // are unequal, because the types are compared before the values.
    const AttrType type = a ? a.type() : AttrType::Null;
    if (type != (b ? b.type() : AttrType::Null))
        return false;
    if (!a)
        return true;
    switch (type) {
    case AttrType::Bool: return read(a, false) == read(b, false);
    case AttrType::Int: return read<long long>(a, 0) == read<long long>(b, 0);
    case AttrType::UInt: return read<unsigned long long>(a, 0) == read<unsigned long long>(b, 0);
    case AttrType::Real: return read(a, 0.0) == read(b, 0.0);
    case AttrType::Vec2: return componentsClose(a, b, vantu_sdk::Vec2d::zero);
    case AttrType::Vec3: return componentsClose(a, b, vantu_sdk::Vec3d::zero);
    case AttrType::Vec4: return componentsClose(a, b, vantu_sdk::Vec4d::zero);
    case AttrType::Pos2: return componentsClose(a, b, vantu_sdk::Pos2d::zero);
    case AttrType::Pos3: return componentsClose(a, b, vantu_sdk::Pos3d::zero);
    case AttrType::Quat: return componentsClose(a, b, vantu_sdk::Quatd::identity);
    case AttrType::Rgba: return componentsClose(a, b, vantu_sdk::Rgbad::black);
    case AttrType::Mat3: return componentsClose(a, b, vantu_sdk::Mat3d::identity);
    case AttrType::Mat4: return componentsClose(a, b, vantu_sdk::Mat4d::identity);
    case AttrType::String: return a.asString(false, nullptr) == b.asString(false, nullptr);
    case AttrType::Node: return nodesEqual(nodeValue(a), nodeValue(b));
    case AttrType::Array:
    case AttrType::Object: return childrenEqual(a.get(), b.get());
    case AttrType::Buffer: return buffersEqual(a, b);
    default: return true;
    }
}

void simplifyNodes(vantu_sdk::NodeVector nodes)
{
    if (nodes.empty())
        return;
    // The scene comes from the first node, so the list must start with a valid node and belong to
    // one scene.
    const vantu_sdk::Scene scene(nodes[0]->scene());
    const vantu_sdk::Scene::UndoScope undo(scene, String("Redo simplify nodes"),
                                           String("Undo simplify nodes"));
    const vantu_sdk::Scene::EventScope events(scene);
    // Counts over the live scene, not just the given nodes, because a referrer outside the list
    // forbids a merge too.
    Referrers referrers(scene);

    for (const Node &node : nodes) {
        if (!node.isTypeOf(s_xform))
            continue;
        const Input children = member(node, s_children);
        for (uint64_t i = 0; children && i < children->inputCount(); ++i)
            mergeElement(Input(children->input(i)), referrers);
    }

    for (const Node &node : nodes) {
        if (!node.isTypeOf(s_xform))
            continue;
        const Input children = member(node, s_children);
        // Removing an entry moves the next one into the same index, so i advances only when the
        // entry stays. With three children of which the first two are empty transforms, i stays at
        // 0 twice and then steps to 1. The referrer counts aren't consulted any more, so they
        // aren't updated here.
        for (uint64_t i = 0; children && i < children->inputCount();) {
            const Node child(nodeValue(Input(children->input(i))));
            if (child.isTypeOf(s_xform) && childCount(child) == 0)
                children->removeInput(i);
            else
                ++i;
        }
    }
}

void simplifyWorld(vantu_sdk::Scene scene)
{
    if (!scene)
        return;
    const vantu_sdk::Scene::UndoScope undo(scene, String("Redo simplify nodes"),
                                           String("Undo simplify nodes"));
    const vantu_sdk::Scene::EventScope events(scene);
    StringVector types;
    types.push_back(s_xform);
    // Geometry nodes in the resulting list are skipped by both loops of simplifyNodes, which work
    // on transforms.
    types.push_back(String("geometry"));
    simplifyNodes(scene.stateDependencies(types, true));
}

} // namespace qx::gui
