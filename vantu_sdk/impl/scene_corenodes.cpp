// The scene's core nodes: the render configuration found, and made when asked, through the
// global node.

#include "vantu_sdk/impl/scene.h"

#include "foundation/logging.h"
#include "vantu_sdk/impl/input.h"
#include "vantu_sdk/impl/nodeiterator.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/node.h"

namespace qx::vantu_sdk::impl {

using interfaces::IInput;
using interfaces::INode;

namespace {

// The node an input refers to, read as stored; null when unset or unreadable.
INode *nodeRef(const vantu_sdk::Input &input)
{
    INode *node = nullptr;
    if (!input || !input->get(node, false, nullptr))
        return nullptr;
    return node;
}

// The node that the node's input of that name refers to. The lookup is the creating one, as
// for every core-node input: a node of an ad hoc type gets the input it lacks.
INode *nodeRef(INode *node, const char *name)
{
    vantu_sdk::Node handle(node);
    return nodeRef(handle[String(name)]);
}

} // namespace

INode *Scene::global(bool create) const
{
    if (INode *node = findNode(String("global")))
        return node;
    if (!create)
        return nullptr;
    return const_cast<Scene *>(this)->createNode(String("global"), String(), String());
}

INode *Scene::state(bool create) const
{
    INode *core = global(create);
    if (!core)
        return nullptr;
    Scene *self = const_cast<Scene *>(this);
    vantu_sdk::Node globalNode(core);
    const vantu_sdk::Input states = globalNode[String("states")];
    if (!states || !states->isArray(AttrType::Node)) {
        // Scenes whose global node is of an ad hoc type keep their state by name.
        if (INode *node = findNode(String("state")))
            return node;
        logError("Invalid core node defs: there is no global[\"states\"] array.");
        return create ? self->createNode(String("state"), String(), String()) : nullptr;
    }

    unsigned long long index = 0;
    const vantu_sdk::Input current = globalNode[String("currentState")];
    if (!current || !current->get(index, false, nullptr))
        index = 0;
    // The index comes from the file: a damaged one must not grow the array without bound.
    const uint64_t count = states->inputCount();
    if (index >= count && index - count >= Input::s_maxElementGrowth) {
        logError("Invalid current state %llu: global[\"states\"] has %llu elements.", index,
                 static_cast<unsigned long long>(count));
        return nullptr;
    }
    while (states->inputCount() <= index)
        if (!states->appendElement())
            return nullptr;
    IInput *element = states->input(uint64_t(index));
    if (INode *node = nodeRef(vantu_sdk::Input(element)))
        return node;
    if (!create)
        return nullptr;
    INode *node = self->createNode(String("state"), String(), String());
    if (node)
        element->setNode(node);
    return node;
}

INode *Scene::world(bool create) const
{
    INode *current = state(create);
    if (!current)
        return nullptr;
    INode *node = nodeRef(current, "world");
    if (node || !create)
        return node;
    node = const_cast<Scene *>(this)->createNode(String("xform"), String("world"), String());
    if (node)
        vantu_sdk::Node(current)[String("world")]->setNode(node);
    return node;
}

INode *Scene::settings(bool create) const
{
    INode *current = state(create);
    if (!current)
        return nullptr;
    INode *node = nodeRef(current, "settings");
    if (node || !create)
        return node;
    node = const_cast<Scene *>(this)->createNode(String("settings"), String(), String());
    if (node)
        vantu_sdk::Node(current)[String("settings")]->setNode(node);
    return node;
}

String Scene::colorSpace() const
{
    INode *node = settings(false);
    if (!node)
        return String("sRGB");
    return vantu_sdk::Node(node)[String("colorSpace")].asString(false, nullptr);
}

// The settings reference named like its type, when it refers to a node of that type.
#define QX_SCENE_TYPED_SETTING(accessor)                                                           \
    INode *Scene::accessor() const                                                                 \
    {                                                                                              \
        INode *node = settings(false);                                                             \
        INode *referred = node ? nodeRef(node, #accessor) : nullptr;                               \
        return referred && referred->isTypeOf(String(#accessor)) ? referred : nullptr;             \
    }
QX_SCENE_TYPED_SETTING(camera)
QX_SCENE_TYPED_SETTING(environment)
QX_SCENE_TYPED_SETTING(sun)
QX_SCENE_TYPED_SETTING(groundPlane)
QX_SCENE_TYPED_SETTING(beautyPass)
#undef QX_SCENE_TYPED_SETTING

INode *Scene::defaultMaterial() const
{
    INode *node = settings(true);
    return node ? nodeRef(node, "defaultMaterial") : nullptr;
}

INode *Scene::overrideMaterial() const
{
    INode *node = settings(true);
    return node ? nodeRef(node, "overrideMaterial") : nullptr;
}

INode *Scene::solarContext() const
{
    if (INode *node = sun())
        return node;
    ds::Vector<INode *> visited;
    for (INode *node = environment(); node;) {
        if (node->isTypeOf(String("skyDome")))
            return node;
        if (!node->isTypeOf(String("imageDome")))
            return nullptr;
        // Overrides may lead from dome to dome; one that leads back would never end.
        if (visited.find(node) >= 0) {
            logError("Image dome '%s' is reached again through illumination overrides; there is "
                     "no solar context.",
                     node->name().buf());
            return nullptr;
        }
        visited.push_back(node);
        vantu_sdk::Input overrides = vantu_sdk::Node(node)[String("overrides")];
        node = nodeRef(overrides[String("illumination")]);
    }
    return nullptr;
}

Mat4d Scene::axisSystem() const
{
    INode *node = world(false);
    if (!node)
        return Mat4d::identity;
    const vantu_sdk::Input steps = vantu_sdk::Node(node)[String("steps")];
    if (!steps || steps->inputCount() == 0)
        return Mat4d::identity;
    const IInput *first = steps->input(uint64_t(0));
    if (!first->hasInput(String("xform"), AttrType::Null))
        return Mat4d::identity;
    Mat4d matrix;
    if (!first->input(String("xform"))->get(matrix, false, nullptr))
        return Mat4d::identity;
    return matrix;
}

namespace {

// The passes with the beauty pass in front, unless it is one of them already.
interfaces::INodeIterator *withBeautyPass(ds::Vector<INode *> passes, INode *beauty)
{
    if (beauty && passes.find(beauty) < 0)
        passes.insert(0, beauty);
    return new NodeIterator(passes, false, false);
}

} // namespace

interfaces::INodeIterator *Scene::extraPasses() const
{
    return new NodeIterator(extraPassesVector(this), false, false);
}

interfaces::INodeIterator *Scene::allPasses() const
{
    return withBeautyPass(extraPassesVector(this), beautyPass());
}

interfaces::INodeIterator *Scene::beautyPasses() const
{
    ds::Vector<INode *> passes;
    for (INode *pass : extraPassesVector(this))
        if (pass->isTypeOf(String("beautyPass")))
            passes.push_back(pass);
    return withBeautyPass(passes, beautyPass());
}

ds::Vector<INode *> extraPassesVector(const Scene *scene)
{
    ds::Vector<INode *> passes;
    INode *node = scene->settings(false);
    if (!node || !node->hasInput(String("extraPasses"), AttrType::Null))
        return passes;
    const IInput *list = static_cast<const INode *>(node)->input(String("extraPasses"));
    if (!list || !list->isArray(AttrType::Node))
        return passes;
    const uint64_t count = list->inputCount();
    for (uint64_t i = 0; i < count; ++i)
        if (INode *pass = nodeRef(vantu_sdk::Input(list->input(i))))
            passes.push_back(pass);
    return passes;
}

} // namespace qx::vantu_sdk::impl
