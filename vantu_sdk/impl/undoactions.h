#pragma once

#include "foundation/string.h"
#include "vantu_sdk/impl/attrdata.h"
#include "vantu_sdk/impl/undomanager.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/node.h"
#include "vantu_sdk/output.h"
#include "vantu_sdk/scene.h"
#include "vantu_sdk/valuetypes.h"

namespace qx::vantu_sdk::impl {

// Tags that node actions put in front of a node name when they remove or restore it; the
// scene strips them before it looks the name up.
extern const String s_undoAddPrefix;
extern const String s_redoAddPrefix;
extern const String s_undoRemovePrefix;
extern const String s_redoRemovePrefix;

// name without the first occurrence, anywhere in it, of each of the four tags in turn.
String removeUndoPrefixes(const String &name);

// "r,g,b" of a colour in 0..1: each channel times 255, rounded and held to 0..255 (colours
// out of range, as colour-space conversions give them, show as the nearest byte), alpha left
// out.
String colourDesc(const Rgbad &colour);

// A value change of one input: undo gives the input the value from before, redo the value
// after. Both values are copies owned by the action (texts, buffer items, node and child
// references of their own), so they stay valid whatever happens to the input meanwhile.
class AttrChangeAction : public Action {
public:
    // oldValue is the value the input held before the change; the new value is read from the
    // input now.
    AttrChangeAction(const vantu_sdk::Input &input, const AttrData &oldValue);
    ~AttrChangeAction() override;

    void undo(vantu_sdk::Scene scene) override;
    void redo(vantu_sdk::Scene scene) override;
    // Folds a later value change of the same input into this one: the step then redoes to
    // the input's value now and still undoes to the value before the first change. Other
    // kinds are never folded, so a connection made in the same step stays undoable.
    bool update(Action *next) override;

private:
    vantu_sdk::Input m_input;
    AttrData m_newValue;
    AttrData m_oldValue;
};

// A connection change of one input: undo connects it back to the output it had (or
// disconnects it), redo to the output it got (or disconnects it). Never folded, so every
// connection of a step replays.
class ConnectAction : public Action {
public:
    ConnectAction(const vantu_sdk::Input &input, const vantu_sdk::Output &output,
                  const vantu_sdk::Output &previous);

    void undo(vantu_sdk::Scene scene) override;
    void redo(vantu_sdk::Scene scene) override;

private:
    vantu_sdk::Input m_input;
    vantu_sdk::Output m_output;
    vantu_sdk::Output m_previous;
};

// An element appended to an array: undo takes it out again, redo puts the same element back
// at the end, so the later actions of its step find the input they changed. Its key is empty:
// a value change keyed by the array's path must not fold it away.
class ElementAppendedAction : public Action {
public:
    ElementAppendedAction(const vantu_sdk::Input &array, const vantu_sdk::Input &element)
        : m_array(array), m_element(element)
    {
    }

    void undo(vantu_sdk::Scene scene) override;
    void redo(vantu_sdk::Scene scene) override;

private:
    vantu_sdk::Input m_array;
    vantu_sdk::Input m_element;
};

// A node entered the scene: undo removes it (the scene keeps it), redo restores it. The
// handle keeps the node alive for as long as the step exists.
class NodeAddedAction : public Action {
public:
    explicit NodeAddedAction(const vantu_sdk::Node &node) : m_node(node) {}

    void undo(vantu_sdk::Scene scene) override;
    void redo(vantu_sdk::Scene scene) override;

private:
    vantu_sdk::Node m_node;
};

// A node left the scene: undo restores it, redo removes it again.
class NodeRemovedAction : public Action {
public:
    explicit NodeRemovedAction(const vantu_sdk::Node &node) : m_node(node) {}

    void undo(vantu_sdk::Scene scene) override;
    void redo(vantu_sdk::Scene scene) override;

private:
    vantu_sdk::Node m_node;
};

// A copy of cell that owns everything it refers to: its own text and buffer items, its own
// references on a node and on children. Release it with AttrData::free.
AttrData ownedCopy(const AttrData &cell);

// "<node label> : <input label>" in the automatic language; an array element is labelled
// with its array's label followed by its own name ("Layers[2]").
String inputLabel(const vantu_sdk::Input &input);

} // namespace qx::vantu_sdk::impl
