#pragma once

#include "foundation/bufref.h"
#include "foundation/datatype.h"
#include "foundation/refcounted.h"
#include "foundation/string.h"
#include "foundation/stringvector.h"
#include "vantu_sdk/attrtype.h"
#include "vantu_sdk/interfaces/iattr.h"
#include "vantu_sdk/interfaces/iinputcontainer.h"
#include "vantu_sdk/valuetypes.h"

#include <cstdint>

namespace qx::vantu_sdk {

class EvalCtx;

namespace interfaces {

class INode;
class IOutput;

// The thirteen setters of plain values, named after the AttrType they store:
// X(AttrType name, value type).
#define QX_INPUT_VALUE_SETTERS(X)                                                                  \
    X(Bool, bool)                                                                                  \
    X(Int, long long)                                                                              \
    X(UInt, unsigned long long)                                                                    \
    X(Real, double)                                                                                \
    X(Vec2, ::qx::vantu_sdk::Vec2d)                                                                \
    X(Vec3, ::qx::vantu_sdk::Vec3d)                                                                \
    X(Vec4, ::qx::vantu_sdk::Vec4d)                                                                \
    X(Pos2, ::qx::vantu_sdk::Pos2d)                                                                \
    X(Pos3, ::qx::vantu_sdk::Pos3d)                                                                \
    X(Quat, ::qx::vantu_sdk::Quatd)                                                                \
    X(Rgba, ::qx::vantu_sdk::Rgbad)                                                                \
    X(Mat3, ::qx::vantu_sdk::Mat3d)                                                                \
    X(Mat4, ::qx::vantu_sdk::Mat4d)

// The five metadata values of an input, each read and written as any of the sixteen value
// types: X(getter, setter).
#define QX_INPUT_LIMIT_FAMILIES(X)                                                                 \
    X(defaultVal, setDefaultVal)                                                                   \
    X(hardMin, setHardMin)                                                                         \
    X(hardMax, setHardMax)                                                                         \
    X(softMin, setSoftMin)                                                                         \
    X(softMax, setSoftMax)

// A named, typed value slot of a node: a top-level input, an Object member or an Array
// element. Array and Object inputs hold one counted reference to each child. Values are
// changed only through the setters, which convert between related types, refuse unrelated
// ones, ignore values equal to the stored one and report every real change to the node.
class IInput : public IAttr, public IInputContainer, public qx::IRefCounted {
public:
    ~IInput() override = default;

    // Content hash for scene hashing; 0 for an input named in skip and for meta inputs.
    virtual uint64_t hash(const StringVector &skip) const = 0;
    // Side data of this input kept under the node's "_meta" input, created on first use:
    // the meta object itself when name is empty or type is Null, else its child of that name
    // and type. Null without a node.
    virtual IInput *meta(const String &name, AttrType type) const = 0;
    virtual bool isMeta() const = 0;
    // The containing Array or Object input; null for a top-level input.
    virtual IInput *parent() const = 0;
    virtual uint64_t precision() const = 0;
    virtual double step() const = 0;
    virtual String units() const = 0;
    // Node types a Node input accepts, from its metadata or its array's.
    virtual StringVector accepted() const = 0;
    virtual bool accepts(const String &type) const = 0;
    virtual bool accepts(const INode *node) const = 0;

    // Whether connect would accept the output; logs nothing.
    virtual bool canConnect(IOutput *output) const = 0;
    // Takes the value from output (of another node of the same scene, of a type the getters
    // convert from, not depending on this input's node), replacing any connection; null
    // disconnects. The stored value is neither read nor changed.
    virtual bool connect(IOutput *output) = 0;
    virtual void disconnect() = 0;
    virtual bool connected() const = 0;
    // Not counted for the caller.
    virtual IOutput *output() const = 0;

    // Element type of an Array; Null for other types.
    virtual AttrType arrayType() const = 0;
    // Item type of a Buffer; Null for other types.
    virtual DataType bufferType() const = 0;
    // Appends an element named "[count]": the first is made fresh, later ones copy the first
    // with their values reset to the defaults. Null for an input that is not an Array.
    virtual IInput *appendElement() = 0;
    virtual bool containsElement(const IInput *element) const = 0;

    // Copies the stored value of source (not followed through its connection) with the setter
    // of its type. False for a null source and for Null, Array and Object sources.
    virtual bool set(const IInput *source) = 0;
#define QX_IINPUT_SET(name, T) virtual bool set(T const &value) = 0;
    QX_INPUT_VALUE_SETTERS(QX_IINPUT_SET)
#undef QX_IINPUT_SET
    virtual bool set(const String &value) = 0;
    virtual bool set(const char *value) = 0;
    virtual bool set(INode *value) = 0;
    virtual bool set(const BufRef &value) = 0;

#define QX_IINPUT_SETTER(name, T) virtual bool set##name(T const &value) = 0;
    QX_INPUT_VALUE_SETTERS(QX_IINPUT_SETTER)
#undef QX_IINPUT_SETTER
    virtual bool setString(const String &value) = 0;
    // A null text is the empty string.
    virtual bool setString(const char *value) = 0;
    // Refuses a node of another scene, the input's own node and a node that already depends
    // on it. The input holds a counted reference on the node.
    virtual bool setNode(INode *value) = 0;
    // Copies the view's items into a block owned by the input. A view of the input's own
    // block (as read back from it) is kept in place.
    virtual bool setBuffer(const BufRef &value) = 0;

    // The value as T: with eval a connected output is evaluated (ctx handed down), else the
    // stored value is read; related types convert, others are refused with false and out
    // left at T's neutral value. Plain reads (no ctx, no eval) log refusals and conversions.
    // A Node read never evaluates; Node and BufRef refusals log on every call.
#define QX_IINPUT_GET(T, unused) virtual bool get(T &out, bool eval, EvalCtx *ctx) const = 0;
    QX_ATTR_VALUE_TYPES(QX_IINPUT_GET, ~)
#undef QX_IINPUT_GET
    // The value and the default in the value syntax of scene files ("2f", "7u",
    // "vec3(1 0.5 0)", "null").
    virtual String valueToString() const = 0;
    virtual String defaultToString() const = 0;

    // Defaults and limits: a getter first stores the type's neutral value into out, then asks
    // the input's metadata, or its array's; false when neither has a convertible value. A
    // setter creates a metadata record when the input has none and converts into its type.
#define QX_IINPUT_LIMIT_GETTER(T, getter) virtual bool getter(T &out) const = 0;
#define QX_IINPUT_LIMIT_GETTERS(getter, setter) QX_ATTR_VALUE_TYPES(QX_IINPUT_LIMIT_GETTER, getter)
    QX_INPUT_LIMIT_FAMILIES(QX_IINPUT_LIMIT_GETTERS)
#undef QX_IINPUT_LIMIT_GETTERS
#undef QX_IINPUT_LIMIT_GETTER
#define QX_IINPUT_LIMIT_SETTER(T, setter) virtual bool setter(T const &value) = 0;
#define QX_IINPUT_LIMIT_SETTERS(getter, setter) QX_ATTR_VALUE_TYPES(QX_IINPUT_LIMIT_SETTER, setter)
    QX_INPUT_LIMIT_FAMILIES(QX_IINPUT_LIMIT_SETTERS)
#undef QX_IINPUT_LIMIT_SETTERS
#undef QX_IINPUT_LIMIT_SETTER
};

} // namespace interfaces
} // namespace qx::vantu_sdk
