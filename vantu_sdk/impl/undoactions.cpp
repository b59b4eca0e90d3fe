/*
 * Replays single edits of a scene for the undo history: value changes, connections, appended array
 * elements, and nodes entering or leaving. An action holds handles to what it touched, and a value
 * change also holds its own copies of the value before and after, made by ownedCopy and given back
 * through assign. Node actions go through the scene by name, with a tag in front that tells which
 * replay is asking. An action whose input, element or node handle is empty does nothing.
 */
#include "vantu_sdk/impl/undoactions.h"

#include "foundation/blockalloc.h"
#include "vantu_sdk/impl/input.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace qx::vantu_sdk::impl {

const String s_undoAddPrefix("$undo_add$");
const String s_redoAddPrefix("$redo_add$");
const String s_undoRemovePrefix("$undo_remove$");
const String s_redoRemovePrefix("$redo_remove$");

String removeUndoPrefixes(const String &name)
{
    // The calls run in sequence, each on the result of the one before, so "$undo_add$cube1" comes
    // out as "cube1".
    return name.removeFirst(s_undoAddPrefix)
        .removeFirst(s_redoAddPrefix)
        .removeFirst(s_undoRemovePrefix)
        .removeFirst(s_redoRemovePrefix);
}

namespace {

int channelByte(double value)
{
    const double scaled = std::round(value * 255.0);
    // Written as a negated comparison so that NaN, which fails the test against 0, gives 0 too.
    // Both ends are settled before the cast, because converting a double outside the range of int
    // is undefined. A value of 0.5 gives 127.5 and rounds to 128.
    if (!(scaled > 0.0))
        return 0;
    return scaled >= 255.0 ? 255 : int(scaled);
}

} // namespace

String colourDesc(const Rgbad &colour)
{
    return String::format("%d,%d,%d", channelByte(colour.r), channelByte(colour.g),
                          channelByte(colour.b));
}

AttrData ownedCopy(const AttrData &cell)
{
    AttrData copy = AttrData::make(AttrType::Null);
    copy.makeCopy(cell);
    switch (copy.type) {
    case AttrType::Node:
        if (interfaces::INode *node = copy.as<interfaces::INode *>())
            node->incRef();
        break;
    case AttrType::Buffer: {
        // The payload is taken out by value, so the pointer to the new bytes counts only once
        // store has put it back into the cell.
        BufferPayload buffer = copy.as<BufferPayload>();
        if (buffer.data && buffer.size) {
            auto *items = static_cast<uint8_t *>(allocateBlock(buffer.size));
            if (!items)
                throw std::bad_alloc();
            std::memcpy(items, buffer.data, buffer.size);
            buffer.data = items;
        } else {
            buffer.data = nullptr;
        }
        copy.store(buffer);
        break;
    }
    case AttrType::Array:
    case AttrType::Object: {
        ChildrenPayload children = copy.as<ChildrenPayload>();
        if (children.items && children.count) {
            const size_t size = children.count * sizeof(interfaces::IInput *);
            auto *items = static_cast<interfaces::IInput **>(std::malloc(size));
            std::memcpy(items, children.items, size);
            // The array of pointers is copied but the children are shared, so each non-null one
            // gains a reference: {a, null, b} takes two.
            for (uint64_t i = 0; i < children.count; ++i)
                if (items[i])
                    items[i]->incRef();
            children.items = items;
        } else {
            children.items = nullptr;
        }
        copy.store(children);
        break;
    }
    default: break;
    }
    return copy;
}

namespace {

AttrData storedValue(const vantu_sdk::Input &input)
{
    return static_cast<const impl::Input *>(input.get())->value();
}

// The input copies what it takes, except that an untyped input takes over the children of
// an Array or Object cell; it gets a copy of its own then, so the action keeps its value
// for the next replay either way.
void assign(const vantu_sdk::Input &input, const AttrData &value)
{
    if (!input)
        return;
    auto *target = static_cast<impl::Input *>(input.get());
    if (value.type != AttrType::Array && value.type != AttrType::Object) {
        target->set(value);
        return;
    }
    AttrData copy = ownedCopy(value);
    // The result of set tells whether it accepted the copy. After false the copy still belongs
    // here and its references must be dropped; after true it must not be freed.
    if (!target->set(copy))
        copy.free();
}

} // namespace

// The action has to be made after the input has changed, since the new value is whatever the input
// holds at this moment. An empty handle gives an empty key and a Null new value.
AttrChangeAction::AttrChangeAction(const vantu_sdk::Input &input, const AttrData &oldValue)
    : Action(input ? input->path() : String()), m_input(input),
      m_newValue(input ? ownedCopy(storedValue(input)) : AttrData::make(AttrType::Null)),
      m_oldValue(ownedCopy(oldValue))
{
}

AttrChangeAction::~AttrChangeAction()
{
    m_newValue.free();
    m_oldValue.free();
}

void AttrChangeAction::undo(vantu_sdk::Scene)
{
    assign(m_input, m_oldValue);
}

void AttrChangeAction::redo(vantu_sdk::Scene)
{
    assign(m_input, m_newValue);
}

bool AttrChangeAction::update(Action *next)
{
    if (next->key() != key() || !dynamic_cast<AttrChangeAction *>(next))
        return false;
    m_newValue.free();
    // The input is read again instead of taking over next's copy, which goes away when the caller
    // deletes next. Changes from 1 to 2 and from 2 to 5 become one action from 1 to 5.
    m_newValue = m_input ? ownedCopy(storedValue(m_input)) : AttrData::make(AttrType::Null);
    return true;
}

ConnectAction::ConnectAction(const vantu_sdk::Input &input, const vantu_sdk::Output &output,
                             const vantu_sdk::Output &previous)
    : Action(input ? input->path() : String()), m_input(input), m_output(output),
      m_previous(previous)
{
}

void ConnectAction::undo(vantu_sdk::Scene)
{
    if (m_input)
        m_input->connect(m_previous.get());
}

void ConnectAction::redo(vantu_sdk::Scene)
{
    if (m_input)
        m_input->connect(m_output.get());
}

// Relies on the element being the last one, which holds because steps and their actions are undone
// newest first: elements appended later are already out.
void ElementAppendedAction::undo(vantu_sdk::Scene)
{
    if (m_array && m_element)
        static_cast<impl::Input *>(m_array.get())->detachLastElement(m_element.get());
}

void ElementAppendedAction::redo(vantu_sdk::Scene)
{
    if (m_array && m_element)
        static_cast<impl::Input *>(m_array.get())
            ->reattachElement(static_cast<impl::Input *>(m_element.get()));
}

void NodeAddedAction::undo(vantu_sdk::Scene scene)
{
    // The name is read at replay time, so it is the node's present one and not the one it had when
    // recorded.
    if (m_node && scene)
        scene->removeNode(s_undoAddPrefix + m_node->name());
}

void NodeAddedAction::redo(vantu_sdk::Scene scene)
{
    if (m_node && scene)
        scene->restoreNode(s_redoAddPrefix + m_node->name());
}

void NodeRemovedAction::undo(vantu_sdk::Scene scene)
{
    if (m_node && scene)
        scene->restoreNode(s_undoRemovePrefix + m_node->name());
}

void NodeRemovedAction::redo(vantu_sdk::Scene scene)
{
    if (m_node && scene)
        scene->removeNode(s_redoRemovePrefix + m_node->name());
}

String inputLabel(const vantu_sdk::Input &input)
{
    if (!input)
        return String();
    const String automatic("auto");
    interfaces::INode *node = input->node();
    const String nodeLabel = node ? node->label(automatic) : String();
    interfaces::IInput *parent = input->parent();
    const String ownLabel = parent && parent->type() == AttrType::Array
                                ? parent->label(automatic) + input->name()
                                : input->label(automatic);
    return nodeLabel + String(" : ") + ownLabel;
}

} // namespace qx::vantu_sdk::impl
