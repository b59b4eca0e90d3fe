/*
 * Represents a route from a root node down to a leaf as a linked chain of counted records, each
 * holding one node and pointing to the record above it. Paths with a common upper part share those
 * records: extended puts a new record below an existing path, dup copies the last record, and
 * append changes a path in place. Queries walk the chain, either upwards from the leaf or root
 * first through chain(). The steps of an xform node are read once, in setLeaf, and xform later
 * combines those stored values for a given time.
 */
#include "vantu_sdk/impl/path.h"

#include "foundation/logging.h"
#include "vantu_sdk/impl/node.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"

#include <cmath>

namespace qx::vantu_sdk::impl {

namespace {

// Elements are stored row by row, so row 3 starts at index 12, where the translation is kept.
double at(const Mat4d &m, int row, int column)
{
    return m.m[row * 4 + column];
}

struct Decomposed {
    double scale[3];
    double quat[4]; // w, x, y, z
    double translation[3];
};

// Splits a matrix into scale, rotation and translation so that interpolateXform can blend each in
// its own way.
Decomposed decompose(const Mat4d &m)
{
    Decomposed d{};
    for (int i = 0; i < 3; ++i) {
        // The length of a row is its scale: a row (0, 2, 0) gives 2.
        const double length = std::sqrt(at(m, i, 0) * at(m, i, 0) + at(m, i, 1) * at(m, i, 1) +
                                        at(m, i, 2) * at(m, i, 2));
        const double product = at(m, i, 0) * at(m, i, 1) * at(m, i, 2) * at(m, i, 3);
        d.scale[i] = (product < 0.0 ? -1.0 : 1.0) * at(m, 3, 3) * length;
    }
    // Stays the identity when a scale is practically zero, since dividing by it would give
    // infinities or NaN; such a matrix counts as unrotated.
    double r[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    if (std::fabs(d.scale[0]) >= 1e-12 && std::fabs(d.scale[1]) >= 1e-12 &&
        std::fabs(d.scale[2]) >= 1e-12)
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                r[i][j] = at(m, i, j) / d.scale[i];

    double w, x, y, z;
    // The four cases pick the largest available term for the square root, so the division never
    // uses a value near zero. The identity has trace 3, hence t = 4, k = 0.25 and w = 1. A half
    // turn about z, with diagonal (-1, -1, 1), has trace -1 and reaches the last case: t = 4 and z
    // = 1.
    const double trace = r[0][0] + r[1][1] + r[2][2];
    if (trace > 0.0) {
        const double t = trace + 1.0, k = 0.5 / std::sqrt(t);
        w = t * k, x = k * (r[1][2] - r[2][1]), y = k * (r[2][0] - r[0][2]),
        z = k * (r[0][1] - r[1][0]);
    } else if (r[0][0] > r[1][1] && r[0][0] > r[2][2]) {
        const double t = 1.0 + r[0][0] - r[1][1] - r[2][2], k = 0.5 / std::sqrt(t);
        w = k * (r[1][2] - r[2][1]), x = t * k, y = k * (r[0][1] + r[1][0]),
        z = k * (r[0][2] + r[2][0]);
    } else if (r[1][1] > r[2][2]) {
        const double t = 1.0 - r[0][0] + r[1][1] - r[2][2], k = 0.5 / std::sqrt(t);
        w = k * (r[2][0] - r[0][2]), x = k * (r[0][1] + r[1][0]), y = t * k,
        z = k * (r[1][2] + r[2][1]);
    } else {
        const double t = 1.0 - r[0][0] - r[1][1] + r[2][2], k = 0.5 / std::sqrt(t);
        w = k * (r[0][1] - r[1][0]), x = k * (r[0][2] + r[2][0]), y = k * (r[1][2] + r[2][1]),
        z = t * k;
    }
    // Removes the length error left by rounding or by rows that are not quite perpendicular; the
    // blend below expects unit quaternions.
    const double length = std::sqrt(w * w + x * x + y * y + z * z);
    d.quat[0] = w / length, d.quat[1] = x / length, d.quat[2] = y / length, d.quat[3] = z / length;
    for (int i = 0; i < 3; ++i)
        d.translation[i] = at(m, 3, i);
    return d;
}

// Reads a "visibility" text with evaluation; false when it cannot be read.
bool readText(const interfaces::IInput *input, String &text)
{
    return input && input->get(text, true, nullptr);
}

} // namespace

// f = 0 stands for first and f = 1 for second. Scale and translation are blended linearly and the
// rotation along an arc, because blending matrix elements directly would distort a turning object.
// The upper rows are rebuilt from scale and rotation alone, so shear is not carried over.
Mat4d interpolateXform(const Mat4d &first, const Mat4d &second, double f)
{
    const Decomposed a = decompose(first), b = decompose(second);
    const double g = 1.0 - f;
    double scale[3], translation[3];
    for (int i = 0; i < 3; ++i) {
        scale[i] = f * b.scale[i] + g * a.scale[i];
        translation[i] = f * b.translation[i] + g * a.translation[i];
    }
    double d = 0.0;
    for (int i = 0; i < 4; ++i)
        d += a.quat[i] * b.quat[i];
    // Linear weights serve when the rotations nearly coincide: sin(theta) would approach zero and
    // the division lose its meaning. Otherwise, with d = 0 and f = 0.5, theta is a quarter turn
    // and both weights are about 0.707.
    double wa = g, wb = f;
    if (std::fabs(d) < 0.99999) {
        const double theta = std::acos(d);
        wa = std::sin(g * theta) / std::sin(theta);
        wb = std::sin(f * theta) / std::sin(theta);
    }
    // The shorter way round.
    if (d < 0.0)
        wb = -wb;
    double q[4], length = 0.0;
    for (int i = 0; i < 4; ++i) {
        q[i] = wa * a.quat[i] + wb * b.quat[i];
        length += q[i] * q[i];
    }
    // The linear weights do not keep unit length, and the matrix formula below requires it.
    length = std::sqrt(length);
    for (double &component : q)
        component /= length;
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    // Uses the same sign convention as decompose: rows[1][2] - rows[2][1] is 4wx, the term from
    // which x is recovered there. Changing one without the other would reverse rotations.
    const double rows[3][3] = {
        {1 - 2 * y * y - 2 * z * z, 2 * x * y + 2 * w * z, 2 * x * z - 2 * w * y},
        {2 * x * y - 2 * w * z, 1 - 2 * x * x - 2 * z * z, 2 * y * z + 2 * w * x},
        {2 * x * z + 2 * w * y, 2 * y * z - 2 * w * x, 1 - 2 * x * x - 2 * y * y}};
    Mat4d result;
    for (int i = 0; i < 3; ++i) {
        // Scales by row, mirroring the division by row in decompose.
        for (int j = 0; j < 3; ++j)
            result.m[i * 4 + j] = scale[i] * rows[i][j];
        result.m[i * 4 + 3] = 0.0;
        result.m[12 + i] = translation[i];
    }
    result.m[15] = 1.0;
    return result;
}

// Releases the leaf only. The parent is left to decRef, which is why a path has to be given up
// through decRef and not deleted directly.
Path::~Path()
{
    if (m_leaf)
        m_leaf->decRef();
}

void Path::incRef()
{
    ++m_refCount;
}

void Path::decRef()
{
    // A parent whose last holder goes is released here, not by its child's destructor: a deep
    // chain would otherwise be destroyed one call deeper per level.
    Path *path = this;
    while (path && path->m_refCount.fetch_sub(1) == 1) {
        // Read before the delete, as the record is gone afterwards. The loop ends at the first
        // record that someone else still holds.
        Path *parent = path->m_parent;
        delete path;
        path = parent;
    }
}

std::vector<const Path *> Path::chain() const
{
    // Filled from the back while walking up, so the root comes first: with three records the leaf
    // goes to slot 2 and the root to slot 0. This relies on m_count matching the number of linked
    // records; an empty path gives an empty list.
    std::vector<const Path *> records(m_count);
    uint64_t i = m_count;
    for (const Path *path = this; path && path->m_leaf; path = path->m_parent)
        records[--i] = path;
    return records;
}

const std::vector<interfaces::INode *> &Path::nodes()
{
    // The flat list is built on demand and rebuilt when its size no longer matches, which is how a
    // node added by append is noticed. A rebuild invalidates iterators and element references
    // taken earlier.
    if (m_flat.size() != m_count) {
        m_flat.clear();
        for (const Path *record : chain())
            m_flat.push_back(record->m_leaf);
    }
    return m_flat;
}

bool Path::contains(const interfaces::INode *node) const
{
    // Null is rejected up front; the walk then goes from the leaf upwards and stops at the first
    // match.
    if (!node)
        return false;
    for (const Path *path = this; path && path->m_leaf; path = path->m_parent)
        if (path->m_leaf == node)
            return true;
    return false;
}

String Path::path() const
{
    // Three nodes named a, b and c give "a|b|c"; an empty path gives an empty string.
    std::string text;
    for (const Path *record : chain()) {
        if (!text.empty())
            text += '|';
        const String name = record->m_leaf->name();
        text.append(name.buf(), name.length());
    }
    return String(text.data(), text.size());
}

uint64_t Path::hash() const
{
    // 0 means not computed yet. Relaxed access is enough because the value carries no other data
    // with it: threads that meet here compute the same number and store it twice.
    const uint64_t cached = m_hashCache.load(std::memory_order_relaxed);
    if (cached != 0 || m_count == 0)
        return cached;
    // From the nearest record that knows its hash down, each record keeping its own.
    std::vector<const Path *> pending;
    const Path *path = this;
    uint64_t h = 0;
    for (; path && path->m_leaf; path = path->m_parent) {
        // A known hash higher up becomes the seed, so extending a path whose hash is cached costs
        // one step.
        h = path->m_hashCache.load(std::memory_order_relaxed);
        if (h != 0)
            break;
        pending.push_back(path);
    }
    // Pending records were collected leaf first, so they are taken in reverse: each hash builds on
    // its parent's. The root's is simply the hash of its name.
    for (auto record = pending.rbegin(); record != pending.rend(); ++record) {
        const uint64_t name = (*record)->m_leaf->name().hash();
        h = (*record)->m_parent ? h ^ (name + 0x9e3779b9ULL + (h << 6) + (h >> 2)) : name;
        (*record)->m_hashCache.store(h, std::memory_order_relaxed);
    }
    return h;
}

bool Path::dirty() const
{
    // The world node is not asked.
    const std::vector<const Path *> records = chain();
    std::vector<const interfaces::INode *> asked;
    // Starts at 1 to leave out the root; a path of one node therefore passes an empty list.
    for (uint64_t i = 1; i < records.size(); ++i)
        asked.push_back(records[i]->m_leaf);
    return Node::dirtyAlong(asked);
}

interfaces::INode *Path::first()
{
    if (m_count == 0)
        return nullptr;
    // Places the cursor that next and prev move; the node itself is returned without taking a
    // reference.
    m_cursor = 0;
    return nodes()[0];
}

interfaces::INode *Path::last()
{
    if (m_count == 0)
        return nullptr;
    m_cursor = int64_t(m_count) - 1;
    return nodes()[uint64_t(m_cursor)];
}

interfaces::INode *Path::next()
{
    // At the end the cursor stays on the last node, so a following prev returns the one before it.
    if (m_cursor + 1 >= int64_t(m_count))
        return nullptr;
    return nodes()[uint64_t(++m_cursor)];
}

interfaces::INode *Path::prev()
{
    // Stops at the first node without moving, so a following next returns the second.
    if (m_cursor <= 0)
        return nullptr;
    return nodes()[uint64_t(--m_cursor)];
}

interfaces::INode *Path::root() const
{
    return m_root;
}

interfaces::INode *Path::leaf() const
{
    return m_leaf;
}

interfaces::INode *Path::parent(uint64_t n) const
{
    // n = 0 is the node directly above the leaf. With three nodes, parent(1) is the root and
    // parent(2) is null, since 3 < 4.
    if (m_count < n + 2)
        return nullptr;
    const Path *path = m_parent;
    for (uint64_t i = 0; i < n; ++i)
        path = path->m_parent;
    return path->m_leaf;
}

Mat4d Path::xform(double time) const
{
    Mat4d result = Mat4d::identity;
    // Runs from the root down, each lower record's matrix becoming the left operand of the product
    // so far. Records that are not xforms, or have no steps, leave the result as it is.
    for (const Path *record : chain()) {
        if (!record->m_isXform)
            continue;
        const Steps &steps = record->m_steps;
        if (steps.empty())
            continue;
        // A single step holds for all times, so the time is not looked at.
        if (steps.size() == 1) {
            result = multiply(steps[0].xform, result);
            continue;
        }
        const Step *lower = nullptr;
        const Step *upper = nullptr;
        // Finds the steps around the time, relying on them being listed in time order. With steps
        // at 0, 1 and 2 and time 1.5, lower ends at 1 and upper at 2, giving f = 0.5 below.
        for (const Step &step : steps) {
            if (step.time <= time)
                lower = &step;
            if (step.time >= time)
                upper = &step;
            if (lower && upper)
                break;
        }
        if (lower && upper) {
            const double span = upper->time - lower->time;
            // A step exactly at the time serves as both ends; f is then 0, which avoids dividing
            // zero by zero.
            const double f = lower == upper || span == 0.0 ? 0.0 : (time - lower->time) / span;
            result = multiply(interpolateXform(lower->xform, upper->xform, f), result);
            continue;
        }
        // A time outside the steps takes the nearest step rather than dropping the transform,
        // which would put the object at the origin.
        const Step *nearest = &steps[0];
        // If upper is set, all steps lie after the time and the earliest is wanted; otherwise all
        // lie before it and the latest is. Steps at 1 and 2 give 1 for time 0 and 2 for time 5.
        for (const Step &step : steps)
            if (upper ? step.time < nearest->time : step.time > nearest->time)
                nearest = &step;
        result = multiply(nearest->xform, result);
    }
    return result;
}

bool Path::visible() const
{
    bool visible = true;
    // Goes from the root down and lets each readable setting replace the one above, so "visible"
    // below "hidden" shows the object again. Empty or unknown text inherits.
    for (const Path *record : chain()) {
        const interfaces::INode *node = record->m_leaf;
        // The first node that is not an xform ends the walk, and nothing below it is consulted.
        if (!node->isTypeOf(String("xform")))
            break;
        if (!node->hasInput(String("visibility"), AttrType::String)) {
            logWarning("Missing 'visibility' input on '%s' node '%s'.", node->type().buf(),
                       node->name().buf());
            continue;
        }
        String text;
        if (!readText(node->input(String("visibility")), text) || text.isEmpty())
            continue;
        if (text.compareNoCase(String("visible")) == 0)
            visible = true;
        else if (text.compareNoCase(String("hidden")) == 0)
            visible = false;
    }
    return visible;
}

interfaces::INode *Path::material() const
{
    interfaces::INode *result = nullptr;
    // Same walk as in visible: the valid assignment nearest the leaf wins. No reference is added
    // for the returned node.
    for (const Path *record : chain()) {
        const interfaces::INode *node = record->m_leaf;
        if (!node->isTypeOf(String("xform")))
            break;
        if (!node->hasInput(String("material"), AttrType::Node)) {
            logWarning("Missing 'material' input on '%s' node '%s'.", node->type().buf(),
                       node->name().buf());
            continue;
        }
        interfaces::INode *assigned = nullptr;
        // Read without evaluation, unlike the visibility text; an input with no node assigned
        // keeps the material found above.
        if (!node->input(String("material"))->get(assigned, false, nullptr) || !assigned)
            continue;
        if (assigned->isTypeOf(String("material")))
            result = assigned;
        else
            logWarning("Ignoring '%s' node '%s' assigned to 'material' input on '%s' node '%s'.",
                       assigned->type().buf(), assigned->name().buf(), node->type().buf(),
                       node->name().buf());
    }
    return result;
}

void Path::setLeaf(interfaces::INode *node)
{
    // Takes this record's reference on the node. An earlier m_leaf is not released here, so append
    // first hands that one to the new parent record.
    node->incRef();
    m_leaf = node;
    m_isXform = node->isTypeOf(String("xform"));
    // The steps are a snapshot: later changes to the node's inputs do not reach this record.
    m_steps = Steps();
    if (!m_isXform)
        return;
    if (const interfaces::IInput *list = node->input(String("steps"))) {
        for (uint64_t i = 0; i < list->inputCount(); ++i) {
            Step step;
            if (const interfaces::IInput *element = list->input(i)) {
                const interfaces::IInput *time = element->input(String("time"));
                // A time that is missing or cannot be read counts as 0, and a matrix likewise as
                // the identity, so the element still contributes a step.
                if (!time || !time->get(step.time, true, nullptr))
                    step.time = 0.0;
                const interfaces::IInput *matrix = element->input(String("xform"));
                if (!matrix || !matrix->get(step.xform, true, nullptr))
                    step.xform = Mat4d::identity;
            }
            m_steps.push_back(step);
        }
    }
}

void Path::append(interfaces::INode *node)
{
    if (!node)
        return;
    if (m_leaf) {
        // What this path held becomes its parent.
        auto *above = new Path;
        // The references on the old parent and leaf move to the new record along with the
        // pointers, so no count changes. This object keeps its address, and its holders see the
        // longer path.
        above->m_parent = m_parent;
        above->m_root = m_root;
        above->m_leaf = m_leaf;
        above->m_count = m_count;
        above->m_isXform = m_isXform;
        above->m_steps = std::move(m_steps);
        // Still valid, because the new record describes exactly the chain this path had before.
        above->m_hashCache.store(m_hashCache.load());
        m_parent = above;
    } else {
        m_root = node;
    }
    ++m_count;
    // The hash covers the leaf, so the old value no longer fits.
    m_hashCache.store(0);
    setLeaf(node);
}

Path *Path::dup() const
{
    // Only the last record is copied; everything above is shared through one more reference on the
    // parent. The steps are copied as stored, not read from the node again.
    auto *copy = new Path;
    if (m_parent)
        m_parent->incRef();
    copy->m_parent = m_parent;
    // Not counted separately: the root stays alive through the leaf reference of the topmost
    // record.
    copy->m_root = m_root;
    if (m_leaf)
        m_leaf->incRef();
    copy->m_leaf = m_leaf;
    copy->m_count = m_count;
    copy->m_isXform = m_isXform;
    copy->m_steps = m_steps;
    copy->m_cursor = m_cursor;
    copy->m_hashCache.store(m_hashCache.load());
    return copy;
}

Path *Path::extended(interfaces::INode *node) const
{
    // Even without a node the result is a separate path that the caller has to release.
    if (!node)
        return dup();
    auto *child = new Path;
    if (m_leaf) {
        // Sharing this path changes only its reference count, which the const method has to cast
        // for. An empty path is not linked in, as it would be a record without a node; the child
        // then starts a chain of its own.
        child->m_parent = const_cast<Path *>(this);
        child->m_parent->incRef();
        child->m_root = m_root;
    } else {
        child->m_root = node;
    }
    child->m_count = m_count + 1;
    child->setLeaf(node);
    return child;
}

} // namespace qx::vantu_sdk::impl
