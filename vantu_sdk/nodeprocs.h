#pragma once

namespace qx::vantu_sdk {

class EvalCtx;

namespace interfaces {
class IInput;
class INode;
} // namespace interfaces

// The node procedures of a node type, bound by symbol name (type name + "Init", ...). Init
// creates the node's data record through its second argument and Free must reset it to null.
using NodeInitProc = bool (*)(interfaces::INode *node, void **data);
using NodePrepProc = bool (*)(interfaces::INode *node, void *data);
using NodeEvalProc = bool (*)(EvalCtx *ctx, void *data);
using NodeModifyProc = bool (*)(interfaces::INode *modifier, interfaces::INode *target);
using NodeFreeProc = bool (*)(interfaces::INode *node, void **data);
using NodeChangedProc = void (*)(const interfaces::IInput *input);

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
