#pragma once

#include "foundation/bufref.h"
#include "foundation/string.h"
#include "foundation/vector.h"
#include "vantu_sdk/attrtype.h"
#include "vantu_sdk/evalctx.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/ioutput.h"
#include "vantu_sdk/valuetypes.h"

#include <tuple>

// The binder of the built-in node types. A type's data record lists the inputs it reads and
// the outputs it answers as entries, followed by members of its own, and names them through
// inputs() and outputs() (std::tie of the entries, in record order):
//
//   struct TemperatureInfo {
//       InputEntry<AttrType::Real> value{"value"};
//       OutputEntry outColor{"outColor"};
//       OutputEntry outSpectrum{"outSpectrum"};
//       ds::Vector<Vec2d> spectrum;
//       auto inputs() { return std::tie(value); }
//       auto outputs() { return std::tie(outColor, outSpectrum); }
//   };
//
// initNodeInfo, prepNodeInfo, evalNodeInfo and freeNodeInfo give a type's Init and Free and
// the heads of its Prep and Eval; QX_NODE_INIT_FREE exports the first two by symbol name.
namespace qx::nodes {

using vantu_sdk::AttrType;
using vantu_sdk::EvalCtx;
using vantu_sdk::Rgbad;
using vantu_sdk::Vec2d;
using vantu_sdk::interfaces::IInput;
using vantu_sdk::interfaces::INode;
using vantu_sdk::interfaces::IOutput;

// The value type in which an input of each attribute type is cached and read.
template <AttrType A> struct AttrValue;
#define QX_NODES_ATTR_VALUE(name, T)                                                               \
    template <> struct AttrValue<AttrType::name> {                                                 \
        using Type = T;                                                                            \
    };
QX_NODES_ATTR_VALUE(Bool, bool)
QX_NODES_ATTR_VALUE(Int, long long)
QX_NODES_ATTR_VALUE(UInt, unsigned long long)
QX_NODES_ATTR_VALUE(Real, double)
QX_NODES_ATTR_VALUE(Vec2, vantu_sdk::Vec2d)
QX_NODES_ATTR_VALUE(Vec3, vantu_sdk::Vec3d)
QX_NODES_ATTR_VALUE(Vec4, vantu_sdk::Vec4d)
QX_NODES_ATTR_VALUE(Pos2, vantu_sdk::Pos2d)
QX_NODES_ATTR_VALUE(Pos3, vantu_sdk::Pos3d)
QX_NODES_ATTR_VALUE(Quat, vantu_sdk::Quatd)
QX_NODES_ATTR_VALUE(Rgba, vantu_sdk::Rgbad)
QX_NODES_ATTR_VALUE(Mat3, vantu_sdk::Mat3d)
QX_NODES_ATTR_VALUE(Mat4, vantu_sdk::Mat4d)
QX_NODES_ATTR_VALUE(String, String)
QX_NODES_ATTR_VALUE(Node, vantu_sdk::INodePtr)
QX_NODES_ATTR_VALUE(Buffer, BufRef)
#undef QX_NODES_ATTR_VALUE

// Every component 0, the empty text, a null node, an empty buffer.
template <class T> T zeroValue()
{
    if constexpr (std::is_same_v<T, String>)
        return String("");
    else
        return T{};
}

// A bound input: its handle (owned by the node) and the value cached at the last Prep.
template <AttrType A> struct InputEntry {
    using Value = typename AttrValue<A>::Type;
    static constexpr AttrType attrType = A;

    explicit InputEntry(const char *entryName) : name(entryName) {}

    // The cached value when the input is constant or unbound, else the input read anew with
    // evaluation on (the cached value when that read fails).
    Value current(EvalCtx *ctx) const
    {
        if (constant || !input)
            return value;
        Value fresh = value;
        return input->get(fresh, true, ctx) ? fresh : value;
    }

    String name;
    IInput *input = nullptr;
    Value value = zeroValue<Value>();
    bool constant = true;
    bool isUvCoord = false;
};

// A bound output; the handle is owned by the node.
struct OutputEntry {
    explicit OutputEntry(const char *entryName) : name(entryName) {}

    String name;
    IOutput *output = nullptr;
};

namespace detail {

void logInitFailed(const String &entryName);
void logPrepFailed(const String &entryName);
void logNullNodeInInit();
void logNullNodeInPrep();
void logNullDataInPrep();
void logNullInputInPrep(const String &entryName);
void logInputNotFound(const String &entryName, const INode *node);
void logInputType(const IInput *input);
void logOutputNotFound(const String &entryName, const INode *node);
// The output of that name, without the lookup's own message when there is none.
IOutput *findOutput(INode *node, const String &name);

template <AttrType A> bool bindInput(INode *node, InputEntry<A> &entry)
{
    using Value = typename InputEntry<A>::Value;
    entry.input = nullptr;
    entry.value = zeroValue<Value>();
    entry.constant = false;
    entry.isUvCoord = false;
    IInput *input = node->findInput(entry.name);
    if (!input) {
        logInputNotFound(entry.name, node);
        logInitFailed(entry.name);
        return false;
    }
    if (input->type() != A) {
        logInputType(input);
        logInitFailed(entry.name);
        return false;
    }
    entry.isUvCoord = input->name() == String("uvCoord");
    entry.input = input;
    return true;
}

inline bool bindOutput(INode *node, OutputEntry &entry)
{
    entry.output = nullptr;
    IOutput *output = findOutput(node, entry.name);
    if (!output) {
        logOutputNotFound(entry.name, node);
        logInitFailed(entry.name);
        return false;
    }
    entry.output = output;
    return true;
}

template <AttrType A> bool refreshInput(InputEntry<A> &entry)
{
    if (!entry.input) {
        logNullInputInPrep(entry.name);
        logPrepFailed(entry.name);
        return false;
    }
    entry.constant = !entry.isUvCoord && !entry.input->connected();
    if (!entry.input->get(entry.value, false, nullptr)) {
        logPrepFailed(entry.name);
        return false;
    }
    return true;
}

} // namespace detail

// Init: creates the record in an empty slot or takes the one found there, then binds every
// entry in record order. A failed entry leaves the later ones as they were.
// The record Init works on: the one in the slot, or a new one stored there at once. Null
// after logging a null node, and for a null slot.
template <class Info> Info *recordForInit(INode *node, void **data)
{
    if (!node) {
        detail::logNullNodeInInit();
        return nullptr;
    }
    if (!data)
        return nullptr;
    if (!*data)
        *data = new Info();
    return static_cast<Info *>(*data);
}

// The record Prep works on; null after logging a null node or null data.
template <class Info> Info *recordForPrep(INode *node, void *data)
{
    if (!node) {
        detail::logNullNodeInPrep();
        return nullptr;
    }
    if (!data) {
        detail::logNullDataInPrep();
        return nullptr;
    }
    return static_cast<Info *>(data);
}

template <class Info> bool initNodeInfo(INode *node, void **data)
{
    Info *record = recordForInit<Info>(node, data);
    if (!record)
        return false;
    Info &info = *record;
    const bool inputsBound =
        std::apply([node](auto &...entries) { return (detail::bindInput(node, entries) && ...); },
                   info.inputs());
    if (!inputsBound)
        return false;
    return std::apply(
        [node](auto &...entries) { return (detail::bindOutput(node, entries) && ...); },
        info.outputs());
}

// Head of Prep: refreshes the constant flag and cached value of every input. The record, or
// null after a logged failure.
template <class Info> Info *prepNodeInfo(INode *node, void *data)
{
    Info *record = recordForPrep<Info>(node, data);
    if (!record)
        return nullptr;
    Info &info = *record;
    const bool refreshed = std::apply(
        [](auto &...entries) { return (detail::refreshInput(entries) && ...); }, info.inputs());
    return refreshed ? &info : nullptr;
}

// Head of Eval: the record that the context carries, or null when there is no context, no
// data, no output asked for or no result to write to.
template <class Info> Info *evalNodeInfo(EvalCtx *ctx, void *result)
{
    if (!ctx || !result || !ctx->hasData() || !ctx->output())
        return nullptr;
    return static_cast<Info *>(ctx->data());
}

// Free: destroys the record and clears the slot; an empty slot is fine.
template <class Info> bool freeNodeInfo(void **data)
{
    if (data) {
        delete static_cast<Info *>(*data);
        *data = nullptr;
    }
    return true;
}

// A vec2d buffer viewing the table's storage; valid while the table is unchanged.
BufRef vec2dBuffer(const ds::Vector<Vec2d> &table);

// Answers the buffer output entry with a vec2d buffer viewing table. False when asked is
// another output.
bool writeBufferOutput(const IOutput *asked, const OutputEntry &entry,
                       const ds::Vector<Vec2d> &table, void *result);

// Answers outColor (c itself), outMin, outMax and outAverage (of r, g and b) into result.
// False when asked is none of the four.
bool writeColorOutput(const IOutput *asked, const OutputEntry &color, const OutputEntry &min,
                      const OutputEntry &max, const OutputEntry &average, const Rgbad &c,
                      void *result);

} // namespace qx::nodes

// Exports <type>Init and <type>Free of a node type whose record is Info.
#define QX_NODE_INIT_FREE(type, Info)                                                              \
    extern "C" bool type##Init(::qx::nodes::INode *node, void **data)                              \
    {                                                                                              \
        return ::qx::nodes::initNodeInfo<Info>(node, data);                                        \
    }                                                                                              \
    extern "C" bool type##Free(::qx::nodes::INode *, void **data)                                  \
    {                                                                                              \
        return ::qx::nodes::freeNodeInfo<Info>(data);                                              \
    }

// Exports <type>Prep of a node type whose Prep is the generated head alone.
#define QX_NODE_PREP(type, Info)                                                                   \
    extern "C" bool type##Prep(::qx::nodes::INode *node, void *data)                               \
    {                                                                                              \
        return ::qx::nodes::prepNodeInfo<Info>(node, data) != nullptr;                             \
    }
