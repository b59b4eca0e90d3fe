#pragma once

#include "foundation/string.h"
#include "foundation/vector.h"
#include "vantu_sdk/interfaces/ioutput.h"

#include <atomic>
#include <cstdint>

namespace qx::vantu_sdk::impl {

class Node;

// The feeding rule of attrtype.h, named here beside the outputs it governs.
using vantu_sdk::canFeed;

// The one implementation of IOutput. Made by its node, which holds the first reference;
// inputs of other nodes that are connected to it keep it alive after the node drops it.
class Output final : public interfaces::IOutput {
public:
    // A buffer output when type is Buffer; bufferType is kept only then. The path is built
    // from node (which may be null).
    Output(Node *node, const String &name, AttrType type, DataType bufferType);
    // Releases the connected inputs, the last first, telling no node.
    ~Output() override;
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    void incRef() override;
    void decRef() override;
    int32_t refCount() const { return m_refCount.load(); }
    bool isNull() const { return m_type == AttrType::Null; }

    String name() const override { return m_name; }
    AttrType type() const override { return m_type; }
    String typeString() const override;
    String desc() const override;
    String label(const String &language) const override;
    String help(const String &language) const override;
    interfaces::INode *node() const override;
    // "node.name", the bare name without a node.
    String path() const override;
    uint64_t index() const override;
    interfaces::IAttrInfo *info() const override { return m_info; }
    void setInfo(interfaces::IAttrInfo *info) override;
    bool isInput() const override { return false; }
    bool isOutput() const override { return true; }
    bool isBuffer(DataType type) const override;
    bool isArray(AttrType) const override { return false; }
    bool isArrayElement(AttrType) const override { return false; }
    bool isObject() const override { return false; }
    bool isObjectArray() const override { return false; }

    uint64_t hash(const StringVector &skip) const override;
    bool canConnect(interfaces::IInput *input) const override;
    bool connect(interfaces::IInput *input) override;
    void disconnect(interfaces::IInput *input) override;
    bool connected() const override { return m_inputs.count > 0; }
    bool connectedTo(interfaces::IInput *input) const override;
    DataType bufferType() const override { return m_bufferType; }
    uint64_t inputCount() const override { return m_inputs.count; }
    interfaces::IInput *input(uint64_t index) const override;

    // The owning node; cleared by a node that goes away while others still hold the output.
    Node *owner() const { return m_node; }
    void setOwner(Node *node) { m_node = node; }

    // The list of connected inputs, for the connection steps of inputs: list takes a
    // reference on the input and appends it; unlist removes every occurrence and keeps the
    // references, which the caller drops once the change is reported.
    void list(interfaces::IInput *input);
    bool unlist(interfaces::IInput *input);

    // Declarations generated from the type tables come last in the class.
#define QX_OUTPUT_TYPE_TEST(name) bool is##name() const override;
    QX_ATTR_TYPE_TESTS(QX_OUTPUT_TYPE_TEST)
#undef QX_OUTPUT_TYPE_TEST
#define QX_OUTPUT_EVAL(T, unused) bool eval(T &value, EvalCtx *ctx) const override;
    QX_ATTR_VALUE_TYPES(QX_OUTPUT_EVAL, ~)
#undef QX_OUTPUT_EVAL

private:
    // Calls the node's Eval procedure with ctx naming this output, restoring ctx afterwards.
    bool evalAt(void *value, EvalCtx *ctx) const;

    std::atomic<int32_t> m_refCount{1};
    interfaces::IAttrInfo *m_info = nullptr;
    String m_name;
    AttrType m_type;
    DataType m_bufferType;
    Node *m_node;
    ds::Vector<interfaces::IInput *> m_inputs;
};

} // namespace qx::vantu_sdk::impl
