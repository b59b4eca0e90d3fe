#pragma once

#include "foundation/string.h"
#include "nodes/nodeinfo.h"
#include "vantu_sdk/interfaces/iscene.h"
#include "vantu_sdk/nodeprocs.h"

#include <vector>

// The network-building side shared by the smart material types. A smart material finds or
// creates ordinary nodes named after itself (its name followed by a suffix beginning with an
// underscore), writes their inputs from its own at each Prep and reports the top node's name
// through "outNode". The name is the only link: nothing marks or removes internal nodes.
namespace qx::nodes::smart {

using vantu_sdk::interfaces::IScene;

// The node of that name, whatever its type, or a new node of the type; null when the scene
// cannot create one.
INode *findOrCreateNode(IScene *scene, const String &name, const String &type);

// Copies every input of from that to has under the same name and type: the stored value (not
// for arrays, objects and untyped inputs, which the setter declines) and the connection, which
// an unconnected source removes. Nothing when both are the same node.
void copyInputs(INode *from, INode *to);

// The input of that name, added untyped when the node lacks it; null for a null node.
IInput *in(INode *node, const char *name);
// The child of an object input or the element of an array input; null for a null parent.
IInput *child(IInput *parent, const char *name);
IInput *element(IInput *array, uint64_t index);

// Value and connection of source, as copyInputs hands on one input.
void passThrough(IInput *target, IInput *source);
// The real read once per Prep with evaluation and without a hit; 0 when that fails.
double computedReal(IInput *source);
void setReal(IInput *target, double value);
void setRgba(IInput *target, const Rgbad &value);
void setBool(IInput *target, bool value);
void setString(IInput *target, const char *value);
void setNode(IInput *target, INode *value);
// Connects target to the named output of node; a null node or a missing output removes any
// connection that target had.
void connectTo(IInput *target, INode *node, const char *outputName);
// The connection of source, or a disconnection when it has none.
void connectLike(IInput *target, const IInput *source);

// Appends elements to an array input until it holds count of them. Stops when the input takes
// no element (a node of another type found under an internal name has no such array), so a
// build never loops on it; true when the array reaches count.
bool growArray(IInput *array, uint64_t count);

// The node's name followed by suffix.
String internalName(const INode *node, const char *suffix);

// The nodes that top draws on, followed recursively, each after the nodes it draws on; top
// itself left out.
std::vector<INode *> dependenciesOf(const INode *top);

// The part of every smart type's record after its input entries: the outNode entry and the
// name of the top node, empty until a Prep sets it.
struct SmartOutput {
    OutputEntry outNode{"outNode"};
    String outNodeName{""};
};

// Eval of every smart type: outNode answers the top node's name.
bool evalOutNode(EvalCtx *ctx, void *result, const SmartOutput *info);

} // namespace qx::nodes::smart

// Procedures of the smart material types.
#define QX_SMART_PROCS(type)                                                                       \
    bool type##Init(qx::vantu_sdk::interfaces::INode *node, void **data);                          \
    bool type##Prep(qx::vantu_sdk::interfaces::INode *node, void *data);                           \
    bool type##Eval(qx::vantu_sdk::EvalCtx *ctx, void *result);                                    \
    bool type##Free(qx::vantu_sdk::interfaces::INode *node, void **data);
extern "C" {
QX_SMART_PROCS(ceramic)
QX_SMART_PROCS(plastic)
QX_SMART_PROCS(glass)
QX_SMART_PROCS(water)
QX_SMART_PROCS(metal)
QX_SMART_PROCS(urethane)
QX_SMART_PROCS(polypropylene)
QX_SMART_PROCS(principled)
QX_SMART_PROCS(uber)
QX_SMART_PROCS(pbr)
}
#undef QX_SMART_PROCS
