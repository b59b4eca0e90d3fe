#pragma once

#include "foundation/refcounted.h"
#include "foundation/string.h"
#include "foundation/stringvector.h"
#include "vantu_sdk/interfaces/iinputcontainer.h"

#include <cstdint>

namespace qx::vantu_sdk {

class EvalCtx;
class NodeObserver;

namespace interfaces {

class IInput;
class ILayout;
class INodeIterator;
class IOutput;
class IScene;

// A node of a scene: a type prototype built from the node definitions, or a named instance
// cloned from its type's prototype. A node owns its top-level inputs and reports every change
// to its observers, its scene and its type's Changed procedure.
class INode : public IInputContainer, public qx::IRefCounted {
public:
    ~INode() override = default;

    // False when the observer is already subscribed.
    virtual bool subscribe(NodeObserver *observer) = 0;
    virtual bool unsubscribe(NodeObserver *observer) = 0;
    virtual bool unsubscribeAll() = 0;
    // The Object input "_meta" holding the side data of the node's inputs, created on first
    // use; its inputs are never announced to the scene.
    virtual IInput *meta() = 0;
    // The owning scene, or null; not counted.
    virtual IScene *scene() const = 0;
    // Content hash for scene hashing: 0 for a node of a type in exclusions; otherwise the
    // name (the type with "__node_name__" in the list) combined with its inputs' hashes.
    virtual uint64_t hash(const StringVector &exclusions) const = 0;
    // Whether the node changed since setDirty(false); deep also asks the nodes it reads and
    // marks this node dirty when one of them is.
    virtual bool dirty(bool deep) const = 0;
    // With true also marks the scene changed.
    virtual void setDirty(bool dirty) = 0;
    virtual String type() const = 0;
    // All ancestor types.
    virtual StringVector bases() const = 0;
    // The node that replaces this one in its scene; null without a scene.
    virtual INode *convertTo(const String &type) = 0;
    virtual bool isAbstract() const = 0;
    virtual bool isInternal() const = 0;
    // True when typeName is the node's own type or one of its ancestor types (exact match).
    virtual bool isTypeOf(const String &typeName) const = 0;
    // True when isTypeOf holds for any of the names; false for an empty list.
    virtual bool isTypeOf(const StringVector &typeNames) const = 0;
    // "box [mesh, node]"; the bare type name without ancestors.
    virtual String typeDesc() const = 0;
    // The node's name; for a type prototype, the type name.
    virtual String name() const = 0;
    // The type's label in that language, else the display name, title-cased.
    virtual String label(const String &language) const = 0;
    virtual String help(const String &language) const = 0;
    // Not counted for the caller.
    virtual ILayout *layout() const = 0;
    virtual void setLayout(ILayout *layout) = 0;
    // The "name" input's text, else a path node's file name, else the node name.
    virtual String displayName() const = 0;
    virtual bool setDisplayName(const String &name) = 0;

    // The input whose path equals path ("node.a[0].b"; the node name may be left out).
    // Creates nothing and logs nothing.
    virtual IInput *findInput(const String &path) const = 0;
    // The output whose path equals path ("node.out"; the node name may be left out).
    virtual IOutput *findOutput(const String &path) const = 0;
    // Resolves an input path, appending missing array elements ("[*]" appends one).
    virtual IInput *parseInputPath(const String &path) = 0;

    // Outputs; returned pointers are not counted for the caller. Name lookups compare
    // exactly; a miss logs an error.
    virtual bool hasOutput(uint64_t index, AttrType type) const = 0;
    virtual bool hasOutput(const String &name, AttrType type) const = 0;
    virtual uint64_t outputCount() const = 0;
    virtual IOutput *output(uint64_t index) = 0;
    virtual IOutput *output(uint64_t index) const = 0;
    virtual IOutput *output(const String &name) = 0;
    virtual IOutput *output(const String &name) const = 0;
    // Refuses Node, Buffer, Array and Object (buffer outputs are made from a DataType).
    virtual IOutput *createOutput(const String &name, AttrType type) = 0;
    virtual bool removeOutput(const String &name) = 0;
    virtual bool removeOutput(uint64_t index) = 0;
    virtual bool clearOutputs() = 0;

    // File-path nodes: nodes with String inputs "dir", "file" and "ext".
    virtual bool isPath() const = 0;
    virtual String asPath() const = 0;
    virtual bool setPath(const String &dir, const String &file, const String &ext) = 0;
    virtual bool setPath(const String &path) = 0;

    // The nodes below this transform node, each once, depth first: depth 0 the direct
    // children, a negative depth all descendants. Owned by the caller.
    virtual INodeIterator *children(int64_t depth) const = 0;
    // Position of this node in the parent's "children" array; negative codes: -5 no parent,
    // -4 no "children", -3 not an array, -2 not an array of nodes, -1 not listed.
    virtual int64_t indexIn(const INode *parent) const = 0;
    // Appends this node to the parent's "children"; false when already there.
    virtual bool parentTo(INode *parent) = 0;
    // Empties this node's slot in the parent's "children"; the array keeps its length.
    virtual bool uparentFrom(INode *parent) = 0;

    // The definition file that defined the node's type ("vantu_sdk.vnd" for the built-in
    // types); empty when the type came from no node library.
    virtual String nodeDefPath() const = 0;

    virtual bool hasNodeInit() const = 0;
    virtual bool hasNodePrep() const = 0;
    virtual bool hasNodeEval() const = 0;
    virtual bool hasNodeModify() const = 0;
    virtual bool hasNodeFree() const = 0;
    // True without an Init, Prep or Free procedure; false without Eval or Modify.
    virtual bool nodeInit() = 0;
    virtual bool nodePrep() const = 0;
    virtual bool nodeEval(EvalCtx *ctx, void *data) const = 0;
    virtual bool nodeModify(INode *target) = 0;
    virtual bool nodeFree() = 0;
    // The data record made by Init.
    virtual void *data() const = 0;

    // The SVG text of the type's icon; for a type without one, the empty text when
    // emptyIfMissing is set, else a shared placeholder showing a question mark.
    virtual String svgIcon(bool emptyIfMissing) const = 0;
    // The HTML documentation of the node's type: a whole page, or a fragment for a page that
    // carries the style sheet and the hidden symbols itself. The topic is not used.
    virtual String htmlHelp(bool completePage, const String &topic) const = 0;

    // The nodes this node reads through Node values and connections, transitively, itself
    // excluded; followOutputs adds the nodes that read its outputs (and so on from there).
    // In discovery order, or in dependency order when sorted. Owned by the caller.
    virtual INodeIterator *dependencies(bool followOutputs, bool sorted) const = 0;

    // The node's block in the text scene syntax; withDependencies appends the blocks of the
    // nodes it reads, in dependency order. writeDefaults is handed to the writer unchanged.
    virtual String serialize(bool withDependencies, bool writeDefaults) const = 0;

    // Rewrites a "mesh" node's faces and vertex buffers so that each vertex is stored once.
    // False for a node of another type and for a mesh whose indices or vertex data are
    // broken (left as it is, with a warning).
    virtual bool optimize() = 0;
};

} // namespace interfaces
} // namespace qx::vantu_sdk
