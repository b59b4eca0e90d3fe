#pragma once

namespace qx {
class StringVector;
}

namespace qx::vantu_sdk {

class EvalCtx;

namespace interfaces {
class IInput;
class INode;
} // namespace interfaces

// The node procedures of a node type, bound by symbol name (type name + "Init", ...). Init
// creates the node's data record through its second argument and Free must reset it to null.
// They are found by dlsym and called through these types, so a library declares each one with
// its function type (extern "C" NodeInitFunction colorInit;): a definition of another type then
// fails to compile instead of being called through a mismatched pointer.
using NodeInitFunction = bool(interfaces::INode *node, void **data);
using NodePrepFunction = bool(interfaces::INode *node, void *data);
using NodeEvalFunction = bool(EvalCtx *ctx, void *data);
using NodeModifyFunction = bool(interfaces::INode *modifier, interfaces::INode *target);
using NodeFreeFunction = bool(interfaces::INode *node, void **data);
using NodeChangedFunction = void(const interfaces::IInput *input);
// A library's own set-up and clean-up ("libInit", "libFree").
using LibraryHookFunction = bool();
// Fills the choices of an enumeration whose definition names a library function.
using EnumValuesFunction = void(StringVector *values);

using NodeInitProc = NodeInitFunction *;
using NodePrepProc = NodePrepFunction *;
using NodeEvalProc = NodeEvalFunction *;
using NodeModifyProc = NodeModifyFunction *;
using NodeFreeProc = NodeFreeFunction *;
using NodeChangedProc = NodeChangedFunction *;

// The six procedures of one type; null where the type has none.
struct NodeProcs {
    NodeInitProc init = nullptr;
    NodePrepProc prep = nullptr;
    NodeEvalProc eval = nullptr;
    NodeModifyProc modify = nullptr;
    NodeFreeProc free = nullptr;
    NodeChangedProc changed = nullptr;
};

} // namespace qx::vantu_sdk
