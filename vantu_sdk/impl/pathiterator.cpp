/*
 * Collects instance paths by walking a scene's transform hierarchy once, at construction, and then
 * serves them from a list. Both constructors pass the scene to start, which builds a path holding
 * just the world node and hands it to walk; walk extends that path child by child and stores the
 * matches. Lookups and the cursor read only the stored list, so later scene edits add no paths to
 * it.
 */
#include "vantu_sdk/impl/pathiterator.h"

#include "vantu_sdk/impl/path.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/iscene.h"

#include <vector>

namespace qx::vantu_sdk::impl {

bool isHidden(interfaces::INode *node)
{
    const interfaces::IInput *input = node ? node->input(String("visibility")) : nullptr;
    String text;
    return input && input->get(text, true, nullptr) && text.compareNoCase(String("hidden")) == 0;
}

PathIterator::PathIterator(const interfaces::IScene *scene, const StringVector &types,
                           bool skipHidden, bool firstOnly)
    : m_types(types), m_skipHidden(skipHidden), m_firstOnly(firstOnly)
{
    start(scene);
}

PathIterator::PathIterator(const interfaces::IScene *scene, const interfaces::INode *target,
                           bool skipHidden, bool firstOnly)
    : m_target(target), m_byTarget(true), m_skipHidden(skipHidden), m_firstOnly(firstOnly)
{
    if (!target)
        return;
    m_types.push_back(target->type());
    start(scene);
}

PathIterator::~PathIterator()
{
    // The list owns one reference on each stored path.
    for (Path *path : m_paths)
        path->decRef();
}

void PathIterator::incRef()
{
    ++m_refCount;
}

void PathIterator::decRef()
{
    if (m_refCount.fetch_sub(1) == 1)
        delete this;
}

bool PathIterator::contains(const interfaces::IPath *path) const
{
    if (!path)
        return false;
    for (const Path *listed : m_paths)
        if (listed == path)
            return true;
    return false;
}

bool PathIterator::contains(const interfaces::INode *node) const
{
    if (!node)
        return false;
    for (const Path *path : m_paths)
        if (path->contains(node))
            return true;
    return false;
}

interfaces::IPath *PathIterator::first()
{
    if (m_paths.empty())
        return nullptr;
    m_cursor = 0;
    return m_paths[0];
}

interfaces::IPath *PathIterator::next()
{
    // Running off the end rewinds the cursor, so with two paths successive calls give the first,
    // the second, null, then the first again.
    if (m_cursor + 1 >= int64_t(m_paths.size())) {
        m_cursor = -1;
        return nullptr;
    }
    return m_paths[uint64_t(++m_cursor)];
}

void PathIterator::start(const interfaces::IScene *scene)
{
    interfaces::INode *world = scene ? scene->world(true) : nullptr;
    if (!world || (m_skipHidden && isHidden(world)))
        return;
    auto *path = new Path;
    path->append(world);
    walk(world, path);
    path->decRef();
}

bool PathIterator::matches(const interfaces::INode *node) const
{
    // A target is matched by identity, so another node of the same type does not count.
    return m_byTarget ? node == m_target : node->isTypeOf(m_types);
}

void PathIterator::walk(interfaces::INode *start, Path *startPath)
{
    // Depth first with an explicit stack of the transforms being listed: a chain of transforms
    // from a file may be as deep as the file is long.
    const String xformType("xform");
    struct Frame {
        Path *path;
        const interfaces::IInput *children;
        uint64_t next;
    };
    std::vector<Frame> stack;
    const auto enter = [&](interfaces::INode *node, Path *path) {
        if (!node || (m_firstOnly && !m_paths.empty()))
            return;
        if (!node->isTypeOf(xformType) || (m_skipHidden && isHidden(node)))
            return;
        const interfaces::IInput *children = node->input(String("children"));
        if (!children || children->type() != AttrType::Array ||
            children->arrayType() != AttrType::Node)
            return;
        // The frame takes its own reference, given back when it is popped, so callers may drop
        // theirs right after enter.
        path->incRef();
        stack.push_back(Frame{path, children, 0});
    };
    enter(start, startPath);
    while (!stack.empty()) {
        Frame &top = stack.back();
        // Once firstOnly has its path, the remaining frames are still popped one by one, because
        // each must release its reference.
        if (top.next >= top.children->inputCount() || (m_firstOnly && !m_paths.empty())) {
            top.path->decRef();
            stack.pop_back();
            continue;
        }
        // The index moves on before the child is entered, so the frame resumes at the next
        // sibling.
        const interfaces::IInput *element = top.children->input(top.next++);
        interfaces::INode *child = nullptr;
        if (!element || !element->get(child, false, nullptr) || !child)
            continue;
        if (child->isTypeOf(xformType)) {
            // Only transforms are tested for being hidden; a matching child of another type is
            // listed regardless.
            if (m_skipHidden && isHidden(child))
                continue;
            Path *extended = top.path->extended(child);
            if (matches(child)) {
                // One reference for the list, besides the one the walk drops below.
                extended->incRef();
                m_paths.push_back(extended);
                if (m_firstOnly) {
                    extended->decRef();
                    continue;
                }
            }
            // Entering may grow the stack and move its frames, so top must not be used after this
            // call.
            enter(child, extended);
            extended->decRef();
        } else if (matches(child)) {
            // The new path's single reference passes straight to the list.
            m_paths.push_back(top.path->extended(child));
        }
    }
}

} // namespace qx::vantu_sdk::impl
