#include "vantu_sdk/scene.h"

#include "foundation/number.h"
#include "vantu_sdk/impl/scene.h"
#include "vantu_sdk/impl/scenescopes.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qx::vantu_sdk {

namespace {

// The input's value as a 2-vector, a connected output evaluated; (0, 0) when unreadable.
Vec2d readVec2(const Input &input)
{
    Vec2d value;
    if (!input || !input->get(value, true, nullptr))
        return Vec2d();
    return value;
}

// The largest preview frame, 1280 x 720, as a pixel count.
constexpr double s_maxPixels = 921600.0;
constexpr uint32_t s_minSide = 32;

} // namespace

Scene::Scene() : RefersTo(new impl::Scene())
{
}

NodeVector Scene::defs(const String &category) const
{
    return m_ptr ? toVector(m_ptr->defs(category)) : NodeVector();
}

bool Scene::loadDefs(const String &path) const
{
    return m_ptr ? m_ptr->loadDefs(path) : false;
}

Node Scene::findDef(const String &type) const
{
    return Node(m_ptr ? m_ptr->findDef(type) : nullptr);
}

Node Scene::createNode(const String &type, const String &name, const String &displayName)
{
    return m_ptr ? Node(m_ptr->createNode(type, name, displayName)) : Node();
}

Node Scene::findNode(const String &name) const
{
    return m_ptr ? Node(m_ptr->findNode(name)) : Node();
}

Path Scene::cameraPath() const
{
    const interfaces::INode *camera = m_ptr ? m_ptr->camera() : nullptr;
    return camera ? Path::adopt(m_ptr->firstPathTo(camera, false)) : Path();
}

PathVector Scene::paths(const StringVector &types, bool skipHidden) const
{
    return m_ptr ? toVector(m_ptr->paths(types, skipHidden)) : PathVector();
}

PathVector Scene::pathsTo(const Node &node, bool skipHidden) const
{
    return m_ptr ? toVector(m_ptr->pathsTo(node.get(), skipHidden)) : PathVector();
}

uint64_t Scene::hash(const StringVector &ignore) const
{
    return m_ptr ? m_ptr->hash(ignore) : 0;
}

bool Scene::removeNode(const String &name) const
{
    return m_ptr && m_ptr->removeNode(name);
}

Node Scene::restoreNode(const String &name) const
{
    return m_ptr ? Node(m_ptr->restoreNode(name)) : Node();
}

StringVector Scene::removeNodes(const StringVector &names) const
{
    return m_ptr ? m_ptr->removeNodes(names) : StringVector();
}

NodeVector Scene::nodes(const String &type, bool sorted) const
{
    return m_ptr ? toVector(m_ptr->nodes(type, sorted)) : NodeVector();
}

NodeVector Scene::nodes(const StringVector &types, bool sorted) const
{
    return m_ptr ? toVector(m_ptr->nodes(types, sorted)) : NodeVector();
}

NodeVector Scene::stateDependencies(const StringVector &types, bool sorted) const
{
    return m_ptr ? toVector(m_ptr->stateDependencies(types, sorted)) : NodeVector();
}

NodeVector Scene::unreferencedNodes(const StringVector &types) const
{
    return m_ptr ? toVector(m_ptr->unreferencedNodes(types)) : NodeVector();
}

void Scene::popUndoGroup(const String &redoDesc, const String &undoDesc) const
{
    if (m_ptr)
        m_ptr->popUndoGroup(redoDesc, undoDesc);
}

bool Scene::parse(const String &text) const
{
    return m_ptr && m_ptr->parse(text);
}

bool Scene::write(const String &path) const
{
    return m_ptr ? m_ptr->write(path) : false;
}

double Scene::resolutionScale(const Node &camera, bool ipr)
{
    if (!camera || !ipr)
        return 1.0;
    interfaces::IScene *scene = camera->scene();
    Node settings(scene ? scene->settings(true) : nullptr);
    const Input scale = settings[String("iprScale")];
    double percent = 0.0;
    if (!scale || !scale->get(percent, true, nullptr))
        percent = 0.0;
    // NaN fails both comparisons and so ends at the lower bound.
    const double factor = percent / 100.0;
    return factor >= 1.0 ? 1.0 : factor > 0.1 ? factor : 0.1;
}

math::VecT<2, uint32_t> Scene::resolution(const Node &camera, bool ipr, bool fullSize)
{
    if (!camera)
        return {};
    const double scale = resolutionScale(camera, ipr);
    const Vec2d size = readVec2(camera[String("resolution")]);
    uint32_t width = std::max(saturatingCast<uint32_t>(std::round(size.x * scale)), s_minSide);
    uint32_t height = std::max(saturatingCast<uint32_t>(std::round(size.y * scale)), s_minSide);
    if (!fullSize) {
        // Exact in 64 bits; the scaling keeps the shape.
        const double pixels = double(uint64_t(width) * uint64_t(height));
        if (pixels > s_maxPixels) {
            const double shrink = std::sqrt(s_maxPixels / pixels);
            width = uint32_t(width * shrink);
            height = uint32_t(height * shrink);
            // A side of an absurd shape may shrink to nothing; it keeps one pixel, the other
            // side what the budget leaves: an image without pixels is no image.
            if (width == 0 || height == 0) {
                width = std::max(width, 1u);
                height = std::max(height, 1u);
                if (width > height)
                    width = std::min(width, uint32_t(s_maxPixels) / height);
                else
                    height = std::min(height, uint32_t(s_maxPixels) / width);
            }
        }
    }
    return {width, height};
}

Scene::Region Scene::region(const Node &camera, bool ipr, bool fullSize, bool clip)
{
    Region result;
    if (!camera)
        return result;
    const Input regionInput = camera[String("region")];
    interfaces::INode *regionNode = nullptr;
    if (!regionInput || !regionInput->get(regionNode, false, nullptr) || !regionNode)
        return result;
    Node frame(regionNode);
    const double scale = resolutionScale(camera, ipr);
    const Vec2d offset = readVec2(frame[String("offset")]);
    const Vec2d size = readVec2(frame[String("size")]);
    const int32_t sx = saturatingCast<int32_t>(std::round(std::max(size.x * scale, 0.0)));
    const int32_t sy = saturatingCast<int32_t>(std::round(std::max(size.y * scale, 0.0)));
    const int32_t ox = saturatingCast<int32_t>(std::round(offset.x * scale));
    const int32_t oy = saturatingCast<int32_t>(std::round(offset.y * scale));
    if (!clip) {
        result.size = {sx, sy};
        result.offset = {ox, oy};
        return result;
    }
    const math::VecT<2, uint32_t> image = resolution(camera, ipr, fullSize);
    const int64_t imageWidth = image.x;
    const int64_t imageHeight = image.y;
    // 64 bits: a far negative offset must not wrap the visible part around.
    const int64_t x0 = std::max<int64_t>(ox, 0);
    const int64_t y0 = std::max<int64_t>(oy, 0);
    int64_t w = int64_t(sx) + std::min<int64_t>(ox, 0);
    int64_t h = int64_t(sy) + std::min<int64_t>(oy, 0);
    if (x0 >= imageWidth || y0 >= imageHeight || w <= 0 || h <= 0) {
        result.offset = {int32_t(std::min(x0, imageWidth)), int32_t(std::min(y0, imageHeight))};
        return result;
    }
    if (x0 + w > imageWidth)
        w = imageWidth - x0;
    if (y0 + h > imageHeight)
        h = imageHeight - y0;
    result.size = {int32_t(w), int32_t(h)};
    result.offset = {int32_t(x0), int32_t(y0)};
    return result;
}

Scene::UndoScope::UndoScope(Scene scene, String redoDesc, String undoDesc)
    : RefersTo(new impl::UndoScope(scene, redoDesc, undoDesc))
{
}

Scene::EventScope::EventScope(Scene scene) : RefersTo(new impl::EventScope(scene))
{
}

Scene::DisableEvents::DisableEvents(Scene scene) : RefersTo(new impl::DisableEvents(scene))
{
}

} // namespace qx::vantu_sdk
