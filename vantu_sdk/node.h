#pragma once

#include "foundation/refcounted.h"
#include "foundation/string.h"
#include "foundation/stringvector.h"
#include "vantu_sdk/attrtype.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/nullobjects.h"

namespace qx::vantu_sdk {

class Input;
class InputVector;
class Output;
class OutputVector;

// Counted handle of a node; empty when it wraps no node. Its operations forward to the node;
// on an empty handle they do nothing and answer false, an empty text or an empty handle.
class Node : public RefersTo<interfaces::INode> {
public:
    // Never null: an empty handle reaches an object that does nothing and answers neutral
    // values.
    interfaces::INode *operator->() const { return m_ptr ? m_ptr : nullobjects::node(); }
    Node() = default;
    explicit Node(interfaces::INode *node) : RefersTo(node) {}
    Node(const Node &other) = default;
    Node &operator=(const Node &other) = default;
    ~Node() override = default;

    Node convertTo(const String &type);
    bool isTypeOf(const String &type) const;
    bool isTypeOf(const StringVector &types) const;
    String label(const String &language) const;
    String help(const String &language) const;
    void setDisplayName(const String &name);

    bool hasInput(const String &name, AttrType type) const;
    bool hasOutput(const String &name, AttrType type) const;
    // Adds an untyped input of that name when the node lacks it.
    Input input(const String &name);
    Input operator[](const String &name);
    // Look only; never create.
    Input input(const String &name) const;
    Input operator[](const String &name) const;
    Output output(const String &name) const;
    Input createInput(const String &name, AttrType type);
    void removeInput(const String &name);
    // The top-level inputs and the outputs, in the node's order.
    InputVector inputs() const;
    OutputVector outputs() const;

    void setPath(const String &dir, const String &file, const String &ext);
    void setPath(const String &path);

    // Before a geometry node's modifiers run: saves the inputs they rewrite into "_stash"
    // copies on the first run and restores them from there on later runs, so that every run
    // starts from the data as it was before any modifier.
    void stashModifiedInputs();
    // Marks the node while its modifiers write its inputs (such writes keep the stash).
    void setApplyingModifiers(bool applying);
};

} // namespace qx::vantu_sdk
