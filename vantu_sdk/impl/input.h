#pragma once

#include "foundation/string.h"
#include "vantu_sdk/impl/attrdata.h"
#include "vantu_sdk/impl/packedstring.h"
#include "vantu_sdk/impl/storedvalue.h"
#include "vantu_sdk/interfaces/iinput.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace qx::vantu_sdk::impl {

// The twelve plain getters apart from Vec2, which reads texture coordinates too.
#define QX_INPUT_PLAIN_GETTERS(X)                                                                  \
    X(Bool, bool)                                                                                  \
    X(Int, long long)                                                                              \
    X(UInt, unsigned long long)                                                                    \
    X(Real, double)                                                                                \
    X(Vec3, ::qx::vantu_sdk::Vec3d)                                                                \
    X(Vec4, ::qx::vantu_sdk::Vec4d)                                                                \
    X(Pos2, ::qx::vantu_sdk::Pos2d)                                                                \
    X(Pos3, ::qx::vantu_sdk::Pos3d)                                                                \
    X(Quat, ::qx::vantu_sdk::Quatd)                                                                \
    X(Rgba, ::qx::vantu_sdk::Rgbad)                                                                \
    X(Mat3, ::qx::vantu_sdk::Mat3d)                                                                \
    X(Mat4, ::qx::vantu_sdk::Mat4d)

// The one implementation of IInput. A new input holds one reference, its owner's (a node for
// a top-level input, the container's value cell for a member or element). Its node and parent
// pointers are not counted: owners clear them before they go.
class Input : public interfaces::IInput {
public:
    // Array growth that one index of an input path may ask for; a larger jump is refused as
    // an invalid index rather than allocating millions of elements.
    static constexpr uint64_t s_maxElementGrowth = 65536;

    // elemType is kept only for an Array. Notifies nobody; the caller adds the input to its
    // owner.
    Input(interfaces::INode *node, interfaces::IInput *parent, const String &name, AttrType type,
          AttrType elemType);
    ~Input() override;
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;

    void incRef() override;
    void decRef() override;
    int32_t refCount() const { return m_refCount.load(); }

    // A copy of the stored value; readers that must not follow connections or convert use it.
    // What its payload owns stays the input's.
    AttrData value() const { return m_value.cell(); }
    // The stored value itself, for readers of one field (a node reference, a text) that need
    // no whole cell.
    const StoredValue &stored() const { return m_value; }
    // The node was a texture transform when the input was made; the input is named "uvCoord".
    // Both decide how texture coordinates are read.
    bool onTexform() const { return m_onTexform; }
    bool isUvCoord() const { return m_isUvCoord; }

    String name() const override { return m_name; }
    // The name without a handle of its own, for comparisons.
    const PackedString &packedName() const { return m_name; }
    AttrType type() const override { return m_value.type(); }
    String desc() const override { return m_value.desc(); }
    interfaces::INode *node() const override { return m_node; }
    // Joined from the node's name and the names on the way down when asked for: "node.a.b",
    // an element's name ("[2]") without a dot. Not kept: a large scene holds millions of
    // inputs, twice (the window's scene and the renderer's copy), and paths are asked for by
    // writers, undo, messages and lookups only.
    String path() const override;
    interfaces::IAttrInfo *info() const override { return m_info; }
    bool isInput() const override { return true; }
    bool isOutput() const override { return false; }
    bool isObject() const override { return m_value.type() == AttrType::Object; }
    bool isObjectArray() const override { return isArray(AttrType::Object); }
    bool isMeta() const override { return m_inMeta; }
    interfaces::IInput *parent() const override { return m_parent; }
    uint64_t inputCount() const override { return childCount(); }

    String typeString() const override;
    String label(const String &language) const override;
    String help(const String &language) const override;
    uint64_t index() const override;
    void setInfo(interfaces::IAttrInfo *info) override;
    bool isBuffer(DataType type) const override;
    bool isArray(AttrType elemType) const override;
    bool isArrayElement(AttrType elemType) const override;

    uint64_t hash(const StringVector &skip) const override;
    interfaces::IInput *meta(const String &name, AttrType type) const override;
    uint64_t precision() const override;
    double step() const override;
    String units() const override;
    StringVector accepted() const override;
    bool accepts(const String &type) const override;
    bool accepts(const interfaces::INode *node) const override;

    bool canConnect(interfaces::IOutput *output) const override;
    bool connect(interfaces::IOutput *output) override;
    // connect and setNode for a reader that has checked all the links it makes for cycles at
    // once (Node::linksCycle): without checkCycle they take the link without a walk of their
    // own, and every other check stays.
    bool connect(interfaces::IOutput *output, bool checkCycle);
    bool setNode(interfaces::INode *value, bool checkCycle);
    void disconnect() override;
    bool connected() const override { return m_output != nullptr; }
    interfaces::IOutput *output() const override { return m_output; }

    AttrType arrayType() const override;
    DataType bufferType() const override;
    interfaces::IInput *appendElement() override;
    bool containsElement(const interfaces::IInput *element) const override;

    interfaces::IInput *createInput(const String &name, AttrType type) override;
    interfaces::IInput *createArray(const String &name, AttrType elemType) override;
    bool hasInput(uint64_t index, AttrType type) const override;
    bool hasInput(const String &name, AttrType type) const override;
    interfaces::IInput *input(uint64_t index) override;
    interfaces::IInput *input(uint64_t index) const override;
    interfaces::IInput *input(const String &name) override;
    interfaces::IInput *input(const String &name) const override;
    bool removeInput(uint64_t index) override;
    bool removeInput(const String &name) override;
    bool clearInputs() override;

    // Appends a new child (member or element) to this input's child list, whatever this
    // input's type; announced unless it is untyped or announce is false.
    Input *create(const String &name, AttrType type, AttrType elemType, bool announce = true);
    // Undo of an append: takes element out of this array when it is the last element; the
    // caller's reference keeps it. False, and nothing changes, otherwise.
    bool detachLastElement(const interfaces::IInput *element);
    // Redo of an append: puts an element taken out by detachLastElement back at the end,
    // named after its new index, and announces it.
    bool reattachElement(Input *element);
    // After a change of this input's place or name: updates what depends on its path (the
    // meta flag) here and everything below.
    void setPath();
    // A deep copy for node (which may be in another scene) under parent: the value with its
    // own text, buffer and children, the metadata record shared. A Node value is looked up by
    // name in node's scene. The copy has one reference, the caller's.
    Input *clone(interfaces::INode *node, interfaces::IInput *parent) const;
    // Drops a buffer's items or an array's elements (an object's, recursively); keeps the
    // item and element types. Reports nothing.
    void clearElems();
    // Stores a value cell, as scene readers and undo do. A typed input accepts a cell of a
    // related type through that type's setter; an untyped one takes the cell's type silently.
    // An Array or Object cell is accepted only by an untyped input and then hands over its
    // children; every other cell stays the caller's.
    bool set(AttrData cell);
    // set for a cell that is the caller's to free: the block of a Buffer cell is kept rather
    // than copied when it can be, and then cleared from the cell.
    bool take(AttrData &cell);
    // Replaces the value cell by cell, taking over what it owns, without converting or
    // reporting anything: the definition reader sets prototype defaults this way.
    void replaceValue(const AttrData &cell);
    // Points this input and everything below it at node (null while it is reset silently or
    // when its node goes away).
    void setNodeTree(interfaces::INode *node);

    bool set(const interfaces::IInput *source) override;
    bool set(const String &value) override;
    bool set(const char *value) override;
    bool set(interfaces::INode *value) override;
    bool set(const BufRef &value) override;
    bool setString(const String &value) override;
    bool setString(const char *value) override;
    bool setNode(interfaces::INode *value) override;
    bool setBuffer(const BufRef &value) override;

    bool get(String &out, bool eval, EvalCtx *ctx) const override;
    bool get(interfaces::INode *&out, bool eval, EvalCtx *ctx) const override;
    bool get(BufRef &out, bool eval, EvalCtx *ctx) const override;
    // Texture coordinates of the context replace the value of an unconnected "uvCoord".
    bool get(Vec2d &out, bool eval, EvalCtx *ctx) const override;
    String valueToString() const override;
    String defaultToString() const override;

    // The connected-output field alone, set by outputs as they list and unlist the input.
    void setConnection(interfaces::IOutput *output) { m_output = output; }

    // Declarations generated from the type tables come last in the class.
#define QX_INPUT_TYPE_TEST(name) bool is##name() const override;
    QX_ATTR_TYPE_TESTS(QX_INPUT_TYPE_TEST)
#undef QX_INPUT_TYPE_TEST
#define QX_INPUT_SET(name, T) bool set(T const &value) override;
    QX_INPUT_VALUE_SETTERS(QX_INPUT_SET)
#undef QX_INPUT_SET
#define QX_INPUT_SETTER(name, T) bool set##name(T const &value) override;
    QX_INPUT_VALUE_SETTERS(QX_INPUT_SETTER)
#undef QX_INPUT_SETTER
    // The plain value getters but Vec2's (declared above).
#define QX_INPUT_GET(name, T) bool get(T &out, bool eval, EvalCtx *ctx) const override;
    QX_INPUT_PLAIN_GETTERS(QX_INPUT_GET)
#undef QX_INPUT_GET
#define QX_INPUT_LIMIT_GETTER(T, getter) bool getter(T &out) const override;
#define QX_INPUT_LIMIT_GETTERS(getter, setter) QX_ATTR_VALUE_TYPES(QX_INPUT_LIMIT_GETTER, getter)
    QX_INPUT_LIMIT_FAMILIES(QX_INPUT_LIMIT_GETTERS)
#undef QX_INPUT_LIMIT_GETTERS
#undef QX_INPUT_LIMIT_GETTER
#define QX_INPUT_LIMIT_SETTER(T, setter) bool setter(T const &value) override;
#define QX_INPUT_LIMIT_SETTERS(getter, setter) QX_ATTR_VALUE_TYPES(QX_INPUT_LIMIT_SETTER, setter)
    QX_INPUT_LIMIT_FAMILIES(QX_INPUT_LIMIT_SETTERS)
#undef QX_INPUT_LIMIT_SETTERS
#undef QX_INPUT_LIMIT_SETTER

private:
    // The hash of the input as if it were named by a text of hash nameHash.
    uint64_t hashNamed(const StringVector &skip, uint64_t nameHash) const;
    // One of the thirteen plain value setters with the value in a cell of its own type.
    bool setPlain(const AttrData &value);
    // Gives an untyped input its first type and announces it.
    void adopt(AttrType type);
    // Tells the node that the value changed from previous.
    void changed(const AttrData &previous);
    void setOwnPath();
    // Appends the path to out.
    void appendPath(std::string &out) const;
    // Whether this is the node's "_meta" object or below it.
    bool belowMeta() const;
    // Whether earlier builds counted this input as meta: its node's name, its own or a
    // parent's name contains "_meta".
    bool metaByName() const;
    // The number of children of an Array or Object, else 0.
    uint64_t childCount() const;
    // Step of clone: connects this copy to the output of the same name of the node named like
    // source's node in this input's scene.
    void cloneConnection(const interfaces::IOutput *source);
    ChildrenPayload children() const;
    Input *child(uint64_t index) const;
    void detachChild(uint64_t index);
    // The first child whose name equals name ignoring case, or null.
    interfaces::IInput *findChild(const String &name) const;
    void resetTemplateMember(Input *member);
    template <class T, class Read> bool readLimit(T &out, Read read) const;
    // The common sequence of the plain getters; evaluated tells that a connected output
    // decided the result.
    template <class T> bool readPlain(T &out, bool eval, EvalCtx *ctx, bool &evaluated) const;
    template <class T, class Write> bool writeLimit(const T &value, Write write);

    interfaces::IAttrInfo *m_info = nullptr;
    PackedString m_name;
    interfaces::INode *m_node = nullptr;
    interfaces::IInput *m_parent = nullptr;
    // Not counted: the output's list of connected inputs holds a reference on this input.
    interfaces::IOutput *m_output = nullptr;
    // The flags and the count fill the padding at the end of the value slot: a large scene
    // holds millions of inputs, and each 8 bytes more would take 16 more of heap.
    [[no_unique_address]] StoredValue m_value;
    bool m_inMeta = false;
    bool m_onTexform = false;
    bool m_isUvCoord = false;
    std::atomic<int32_t> m_refCount{0};
};

// Sets a plain, String, Node or Buffer input through its setter to the default of the input or
// its array (so a real change is reported); false, doing nothing, for other types.
bool resetValue(interfaces::IInput *input);

// Resets an input to its defaults through its setters (so real changes are reported): plain,
// String, Node and Buffer values from the defaults of the input or its array, Arrays emptied,
// Object members reset one by one.
void zeroInput(interfaces::IInput *input);

} // namespace qx::vantu_sdk::impl
