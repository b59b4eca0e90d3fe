#include "vantu_sdk/impl/scene.h"

#include "foundation/logging.h"
#include "vantu_sdk/impl/attrdata.h"
#include "vantu_sdk/impl/input.h"
#include "vantu_sdk/impl/libinfo.h"
#include "vantu_sdk/impl/node.h"
#include "vantu_sdk/impl/undoactions.h"
#include "vantu_sdk/colorconfig.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/interfaces/iattrinfo.h"
#include "vantu_sdk/interfaces/ienumitem.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/ioutput.h"
#include "vantu_sdk/output.h"
#include "vantu_sdk/sceneobserver.h"

namespace qx::vantu_sdk {
namespace impl {

namespace {

std::atomic<int64_t> s_IDs{0};
std::atomic<Scene::ColourTransform> s_colourTransform{nullptr};

// A node detached from its scene answers a null scene from then on and never reaches back
// into it, which is what makes releasing it safe while the scene goes.
void detach(interfaces::INode *node)
{
    static_cast<impl::Node *>(node)->setScene(nullptr);
}

void release(interfaces::INode *node)
{
    node->decRef();
}

} // namespace

Scene::Scene()
{
    m_sceneId = ++s_IDs;
}

Scene::~Scene()
{
    ds::Vector<interfaces::INode *> nodes;
    ds::Vector<interfaces::INode *> defs;
    ds::Vector<interfaces::INode *> clearedDefs;
    {
        std::lock_guard defsLock(m_defsMutex);
        std::lock_guard nodesLock(m_nodesMutex);
        // Nothing done from here on reaches an observer or the history.
        m_eventsDisabled = 1;
        {
            std::lock_guard observersLock(m_observerMutex);
            m_observers = ds::Vector<SceneObserver *>();
        }
        // Every node is released only after all of them have been detached, so a node being
        // destroyed never reaches its scene.
        foreachRemoved(detach);
        for (interfaces::INode *node : m_nodeList)
            detach(node);
        for (interfaces::INode *node : m_defList)
            detach(node);
        for (interfaces::INode *node : m_clearedDefs)
            detach(node);
        nodes.swap(m_nodeList);
        defs.swap(m_defList);
        clearedDefs.swap(m_clearedDefs);
    }
    // Released once the scene's mutexes are let go: a node's end takes the node's own
    // mutexes, which its notifications hold while their observers read the scene.
    foreachRemoved(release);
    m_removedNodes.clear();
    for (interfaces::INode *node : nodes)
        release(node);
    for (interfaces::INode *node : defs)
        release(node);
    for (interfaces::INode *node : clearedDefs)
        release(node);
    // The history's actions drop the last references on nodes that only they kept; they go
    // while every member of the scene still stands.
    m_undo.clear();
    // A library stays loaded while a node of its types lives elsewhere: every node holds its
    // own reference on its library.
    for (LibInfo *library : m_libraries.values())
        library->decRef();
    m_libraries.clear();
}

void Scene::incRef()
{
    m_refCount.fetch_add(1);
}

void Scene::decRef()
{
    if (m_refCount.fetch_sub(1) == 1)
        delete this;
}

bool Scene::subscribe(SceneObserver *observer)
{
    // Every stored entry is called, so a null one would end the next delivery in a crash.
    if (!observer)
        return false;
    std::lock_guard lock(m_observerMutex);
    if (m_observers.find(observer) >= 0)
        return false;
    m_observers.push_back(observer);
    return true;
}

bool Scene::unsubscribe(SceneObserver *observer)
{
    std::lock_guard lock(m_observerMutex);
    int64_t index = m_observers.find(observer);
    if (index < 0)
        return false;
    for (; index >= 0; index = m_observers.find(observer))
        m_observers.extract(uint64_t(index));
    ++m_unsubscriptions;
    return true;
}

bool Scene::unsubscribeAll()
{
    std::lock_guard lock(m_observerMutex);
    const bool any = !m_observers.empty();
    m_observers = ds::Vector<SceneObserver *>();
    ++m_unsubscriptions;
    return any;
}

interfaces::INode *Scene::findNode(const String &name) const
{
    SceneLock lock(*this);
    interfaces::INode **node = m_nodeMap.tryGet(name);
    return node ? *node : nullptr;
}

void Scene::clearUndo()
{
    SceneLock lock(*this);
    m_undo.clear();
    releaseRemoved();
}

// The group mutexes are let go before a group's beginning or end is delivered: observers,
// called with the observers mutex held, open and close groups themselves. The scene lock,
// held throughout, keeps other threads from coming in between.
void Scene::pushUndoGroup()
{
    SceneLock sceneLock(*this);
    bool opened = false;
    {
        std::lock_guard lock(m_undoGroupMutex);
        m_undo.openGroup();
        opened = m_undo.depth() == 1;
    }
    if (opened)
        deliver([](SceneObserver *observer) { observer->onBeginUndoGroup(); });
}

void Scene::popUndoGroup(const String &redoDesc, const String &undoDesc)
{
    SceneLock sceneLock(*this);
    bool closed = false;
    {
        std::lock_guard lock(m_undoGroupMutex);
        m_undo.closeGroup(redoDesc, undoDesc);
        closed = m_undo.depth() == 0;
    }
    if (closed)
        deliver([](SceneObserver *observer) { observer->onEndUndoGroup(); });
}

bool Scene::inUndoGroup() const
{
    // Without the undo-group lock: it is asked from inside notifications, with the observers
    // mutex held, which that lock must precede.
    return m_undo.depth() > 0;
}

void Scene::enableEvents()
{
    std::lock_guard lock(m_eventsMutex);
    --m_eventsDisabled;
}

void Scene::disableEvents()
{
    std::lock_guard lock(m_eventsMutex);
    ++m_eventsDisabled;
}

void Scene::pushEventGroup()
{
    SceneLock sceneLock(*this);
    bool opened = false;
    {
        std::lock_guard lock(m_eventGroupMutex);
        opened = m_eventGroupDepth++ == 0;
    }
    if (opened)
        deliver([](SceneObserver *observer) { observer->onBeginEventGroup(); });
}

void Scene::popEventGroup()
{
    SceneLock sceneLock(*this);
    bool closed = false;
    {
        std::lock_guard lock(m_eventGroupMutex);
        closed = --m_eventGroupDepth == 0;
    }
    if (closed)
        deliver([](SceneObserver *observer) { observer->onEndEventGroup(); });
}

bool Scene::inEventGroup() const
{
    return m_eventGroupDepth.load() > 0;
}

void Scene::popGroup(const String &redoDesc, const String &undoDesc)
{
    popUndoGroup(redoDesc, undoDesc);
    popEventGroup();
}

void Scene::markChanged()
{
    std::lock_guard hashLock(m_hashMutex);
    std::lock_guard dirtyLock(m_dirtyMutex);
    m_cachedHash = m_noHash;
    m_dirty = true;
    m_dirtyKnown = false;
}

bool Scene::dirtyKnown() const
{
    std::lock_guard dirtyLock(m_dirtyMutex);
    return m_dirtyKnown;
}

void Scene::notifyNodeAdded(const interfaces::INode *node)
{
    markChanged();
    if (!notifying())
        return;
    const vantu_sdk::Node handle(const_cast<interfaces::INode *>(node));
    if (node && m_undo.recording())
        m_undo.push(
            new NodeAddedAction(handle),
            String::format("Restore %s '%s'", node->type().buf(), node->displayName().buf()),
            String::format("Remove %s '%s'", node->type().buf(), node->displayName().buf()));
    deliver([&](SceneObserver *observer) { observer->onNodeAdded(handle); });
}

void Scene::notifyNodeRemoved(const interfaces::INode *node)
{
    markChanged();
    if (!notifying())
        return;
    const vantu_sdk::Node handle(const_cast<interfaces::INode *>(node));
    if (node && m_undo.recording())
        m_undo.push(
            new NodeRemovedAction(handle),
            String::format("Remove %s '%s'", node->type().buf(), node->displayName().buf()),
            String::format("Restore %s '%s'", node->type().buf(), node->displayName().buf()));
    deliver([&](SceneObserver *observer) { observer->onNodeRemoved(handle); });
}

void Scene::notifyInputAdded(const interfaces::IInput *input)
{
    markChanged();
    if (!notifying())
        return;
    const vantu_sdk::Input handle(const_cast<interfaces::IInput *>(input));
    deliver([&](SceneObserver *observer) { observer->onInputAdded(handle); });
}

void Scene::notifyElementAppended(const interfaces::IInput *element)
{
    markChanged();
    if (!notifying())
        return;
    const vantu_sdk::Input handle(const_cast<interfaces::IInput *>(element));
    if (element && m_undo.recording()) {
        const String label = inputLabel(handle);
        m_undo.push(new ElementAppendedAction(vantu_sdk::Input(element->parent()), handle),
                    String::format("Add %s", label.buf()),
                    String::format("Remove %s", label.buf()));
    }
    deliver([&](SceneObserver *observer) { observer->onInputAdded(handle); });
}

void Scene::notifyInputRemoved(const interfaces::IInput *input)
{
    markChanged();
    if (!notifying())
        return;
    const vantu_sdk::Input handle(const_cast<interfaces::IInput *>(input));
    deliver([&](SceneObserver *observer) { observer->onInputRemoved(handle); });
}

void Scene::notifyInputChanged(const interfaces::IInput *input, const AttrData *previous)
{
    markChanged();
    if (!notifying())
        return;
    const vantu_sdk::Input handle(const_cast<interfaces::IInput *>(input));
    const interfaces::IInput *parent = input ? input->parent() : nullptr;
    const bool recorded = input && input->type() != AttrType::Buffer &&
                          !(parent && parent->name() == String("preview"));
    if (recorded && m_undo.recording()) {
        const AttrData none = AttrData::make(AttrType::Null);
        const AttrData &oldValue = previous ? *previous : none;
        const String label = inputLabel(handle);
        const String newText = valueText(input, static_cast<const impl::Input *>(input)->value());
        const String oldText = valueText(input, oldValue);
        m_undo.push(new AttrChangeAction(handle, oldValue),
                    String::format("%s = %s", label.buf(), newText.buf()),
                    String::format("%s = %s", label.buf(), oldText.buf()));
    }
    deliver([&](SceneObserver *observer) { observer->onInputChanged(handle); });
}

void Scene::notifyInputConnected(const interfaces::IInput *input, const interfaces::IOutput *output,
                                 const interfaces::IOutput *previous)
{
    markChanged();
    if (!notifying())
        return;
    const vantu_sdk::Input handle(const_cast<interfaces::IInput *>(input));
    if (input && m_undo.recording()) {
        const String label = inputLabel(handle);
        auto describe = [&](const interfaces::IOutput *source) {
            return source ? String::format("%s -> %s", source->desc().buf(), label.buf())
                          : String::format("Disconnect %s", label.buf());
        };
        const vantu_sdk::Output now(const_cast<interfaces::IOutput *>(output));
        const vantu_sdk::Output before(const_cast<interfaces::IOutput *>(previous));
        m_undo.push(new ConnectAction(handle, now, before), describe(output), describe(previous));
    }
    deliver([&](SceneObserver *observer) { observer->onInputConnected(handle); });
}

void Scene::notifyNodeConverted(interfaces::INode *node, interfaces::INode *replacement)
{
    markChanged();
    if (!notifying())
        return;
    const vantu_sdk::Node before(node);
    const vantu_sdk::Node after(replacement);
    static_cast<Node *>(node)->reportConverted(replacement);
    deliver([&](SceneObserver *observer) { observer->onNodeConverted(before, after); });
}

void Scene::setColourTransform(ColourTransform transform)
{
    s_colourTransform = transform;
}

String Scene::valueText(const interfaces::IInput *input, const AttrData &value) const
{
    if (input->type() == AttrType::Rgba) {
        Rgbad colour = attrTypeGroup(value.type) == AttrGroup::Vector
                           ? value.tryGetRgba(Rgbad::black)
                           : Rgbad::black;
        // The scene's colour space, unless the input's companion names one of its own. Most
        // colour inputs have no companion: the lookup must not complain of its absence.
        String space = colorSpace();
        if (const interfaces::INode *node = input->node()) {
            const String companionName = input->name() + "InputSpace";
            if (node->hasInput(companionName, AttrType::String)) {
                const interfaces::IInput *companion = node->input(companionName);
                const String own(static_cast<const impl::Input *>(companion)->stored().text());
                if (!own.isEmpty())
                    space = own;
            }
            // The input space the colour widget keeps in the input's metadata, read without
            // making the metadata: this runs inside the change's notification.
            if (!input->parent() && node->hasInput(String("_meta"), AttrType::Object)) {
                const interfaces::IInput *meta = node->input(String("_meta"));
                if (meta->hasInput(input->name(), AttrType::Object)) {
                    const interfaces::IInput *own = meta->input(input->name());
                    if (own->hasInput(String("inputSpace"), AttrType::String)) {
                        const String chosen(static_cast<const impl::Input *>(
                                                own->input(String("inputSpace")))
                                                ->stored()
                                                .text());
                        if (!chosen.isEmpty())
                            space = chosen;
                    }
                }
            }
        }
        // The numbers the colour button shows for the same value: the colour in that space,
        // sRGB when none is named, as bytes.
        if (space.isEmpty())
            space = String("sRGB");
        const ColourTransform transform = s_colourTransform.load();
        colour = transform ? transform(colour, space) : ColorConfig::linearToColorSpace(colour, space);
        return colourDesc(colour);
    }
    String text = value.desc();
    if (const interfaces::IAttrInfo *info = input->info(); info && info->isEnum()) {
        if (const interfaces::IEnumItem *item = info->findEnumItem(text)) {
            const String label = item->label(String("auto"));
            if (!label.isEmpty())
                text = label;
        }
    }
    return text;
}

bool Scene::notifying() const
{
    return m_eventsDisabled.load() <= 0 && !m_reading && !m_parsing && !m_definingTypes;
}

template <class Fn> void Scene::deliver(Fn fn)
{
    // Observers call back into the scene (lookups, new nodes) while the observers mutex is
    // held, so the definitions and nodes mutexes must already be held here: taking them
    // inside a callback would invert the order of createNode and removal, which deliver
    // while holding them.
    SceneLock sceneLock(*this);
    std::lock_guard lock(m_observerMutex);
    const ds::Vector<SceneObserver *> snapshot = m_observers;
    const uint64_t unsubscriptions = m_unsubscriptions;
    // Every widget of an editor observes the scene, and a command sends thousands of
    // notifications: the list is searched only after someone has left it.
    for (SceneObserver *observer : snapshot)
        if (m_unsubscriptions == unsubscriptions || m_observers.find(observer) >= 0)
            fn(observer);
}

void Scene::releaseRemoved()
{
    foreachRemoved(detach);
    foreachRemoved(release);
    m_removedNodes.clear();
}

void clearNodeRefs(interfaces::IInput *input, interfaces::INode *node)
{
    if (!input || !node)
        return;
    switch (input->type()) {
    case AttrType::Node:
        if (static_cast<const impl::Input *>(input)->stored().as<interfaces::INode *>() == node)
            input->setNode(nullptr);
        break;
    case AttrType::Array:
    case AttrType::Object:
        // The count is read again after each child: clearing may change the children.
        for (uint64_t i = 0; i < input->inputCount(); ++i)
            clearNodeRefs(input->input(i), node);
        break;
    default: break;
    }
}

void clearInput(interfaces::IInput *input)
{
    if (!input)
        return;
    if (input->connected())
        input->disconnect();
    switch (input->type()) {
    case AttrType::Node:
        if (static_cast<const impl::Input *>(input)->stored().as<interfaces::INode *>())
            input->setNode(nullptr);
        break;
    case AttrType::Array:
    case AttrType::Object:
        for (uint64_t i = 0; i < input->inputCount(); ++i)
            clearInput(input->input(i));
        break;
    default: break;
    }
}

} // namespace impl
} // namespace qx::vantu_sdk
