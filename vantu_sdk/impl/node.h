#pragma once

#include "foundation/datatype.h"
#include "foundation/hashmap.h"
#include "foundation/string.h"
#include "foundation/stringvector.h"
#include "foundation/vector.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/libinfo.h"
#include "vantu_sdk/nodeprocs.h"
#include "vantu_sdk/pathparser.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>
#include <mutex>

namespace qx::vantu_sdk::impl {

struct AttrData;
class Output;

// The types whose nodes the program makes and names by itself and the renderer rebuilds:
// "defaultUVs", "namedUV" and "impactInfo". Scene files and node texts leave them out.
const StringVector &internalNodeTypes();
bool isInternalNodeType(const String &type);
// A node of one of those types or of a type derived from one; false for null.
bool isInternalNode(const interfaces::INode *node);

// The one implementation of INode. A type prototype is built by the scene's definition reader;
// instances are cloned from it. A new node holds one reference, its creator's.
class Node : public interfaces::INode {
public:
    // An empty node outside any scene.
    Node();
    // A prototype: type and name as given, no ancestors, flags clear, no procedures.
    Node(interfaces::IScene *scene, const String &type, const String &name);
    // Runs the Free procedure and reports data it left behind; observers are not told.
    ~Node() override;
    Node(const Node &) = delete;
    Node &operator=(const Node &) = delete;

    void incRef() override;
    void decRef() override;
    int32_t refCount() const { return m_refCount.load(); }
    // Input values (of any node, in the scene or not) that hold this node. Never below the
    // true number, so zero proves that no input refers to the node.
    void addValueHolder() { m_valueHolders.fetch_add(1); }
    void dropValueHolder() { m_valueHolders.fetch_sub(1); }
    bool heldByValues() const { return m_valueHolders.load() > 0; }

    interfaces::IInput *createInput(const String &name, AttrType type) override;
    interfaces::IInput *createArray(const String &name, AttrType elemType) override;
    bool hasInput(uint64_t index, AttrType type) const override;
    bool hasInput(const String &name, AttrType type) const override;
    uint64_t inputCount() const override { return m_inputs.count; }
    interfaces::IInput *input(uint64_t index) override { return findInputByIndex(index); }
    interfaces::IInput *input(uint64_t index) const override { return findInputByIndex(index); }
    interfaces::IInput *input(const String &name) override;
    interfaces::IInput *input(const String &name) const override { return findInputByName(name); }
    bool removeInput(uint64_t index) override;
    bool removeInput(const String &name) override;
    bool clearInputs() override;

    bool subscribe(NodeObserver *observer) override;
    bool unsubscribe(NodeObserver *observer) override;
    bool unsubscribeAll() override;
    interfaces::IInput *meta() override;
    interfaces::IScene *scene() const override { return m_scene; }
    uint64_t hash(const StringVector &exclusions) const override;
    bool dirty(bool deep) const override;
    void setDirty(bool dirty) override;
    String type() const override { return m_type; }
    StringVector bases() const override { return texts().bases; }
    interfaces::INode *convertTo(const String &type) override;
    bool isAbstract() const override { return m_abstract; }
    bool isInternal() const override { return m_internal; }
    bool isTypeOf(const String &typeName) const override;
    bool isTypeOf(const StringVector &typeNames) const override;
    String typeDesc() const override;
    String name() const override { return m_name; }
    String label(const String &language) const override;
    String help(const String &language) const override;
    interfaces::ILayout *layout() const override { return m_layout; }
    void setLayout(interfaces::ILayout *layout) override;
    String displayName() const override;
    bool setDisplayName(const String &name) override;

    interfaces::IInput *findInput(const String &path) const override;
    interfaces::IOutput *findOutput(const String &path) const override;
    interfaces::IInput *parseInputPath(const String &path) override;

    bool hasOutput(uint64_t index, AttrType type) const override;
    bool hasOutput(const String &name, AttrType type) const override;
    uint64_t outputCount() const override { return m_outputs.count; }
    interfaces::IOutput *output(uint64_t index) override { return findOutputByIndex(index); }
    interfaces::IOutput *output(uint64_t index) const override { return findOutputByIndex(index); }
    interfaces::IOutput *output(const String &name) override { return findOutputByName(name); }
    interfaces::IOutput *output(const String &name) const override
    {
        return findOutputByName(name);
    }
    interfaces::IOutput *createOutput(const String &name, AttrType type) override;
    bool removeOutput(const String &name) override;
    bool removeOutput(uint64_t index) override;
    bool clearOutputs() override;

    bool isPath() const override;
    String asPath() const override;
    bool setPath(const String &dir, const String &file, const String &ext) override;
    bool setPath(const String &path) override;

    interfaces::INodeIterator *children(int64_t depth) const override;
    int64_t indexIn(const interfaces::INode *parent) const override;
    bool parentTo(interfaces::INode *parent) override;
    bool uparentFrom(interfaces::INode *parent) override;

    String nodeDefPath() const override;

    bool hasNodeInit() const override { return procs().init != nullptr; }
    bool hasNodePrep() const override { return procs().prep != nullptr; }
    bool hasNodeEval() const override { return procs().eval != nullptr; }
    bool hasNodeModify() const override { return procs().modify != nullptr; }
    bool hasNodeFree() const override { return procs().free != nullptr; }
    bool nodeInit() override;
    bool nodePrep() const override;
    bool nodeEval(EvalCtx *ctx, void *data) const override;
    bool nodeModify(interfaces::INode *target) override;
    bool nodeFree() override;
    void *data() const override { return m_userData; }
    String svgIcon(bool emptyIfMissing) const override;
    String htmlHelp(bool completePage, const String &topic) const override;
    interfaces::INodeIterator *dependencies(bool followOutputs, bool sorted) const override;
    String serialize(bool withDependencies, bool writeDefaults) const override;
    bool optimize() override;

    // A buffer output of items of type; never refused.
    interfaces::IOutput *createOutput(const String &name, DataType type);

    // An instance of this prototype named name in scene: a deep copy of the inputs with the
    // metadata shared, and the Init procedure run last. Registers and notifies nothing. The
    // copy has one reference, the caller's.
    Node *clone(interfaces::IScene *scene, const String &name) const;

    // Lookups that log a miss as an error.
    interfaces::IInput *findInputByIndex(uint64_t index) const;
    interfaces::IInput *findInputByName(const String &name) const;
    interfaces::IOutput *findOutputByIndex(uint64_t index) const;
    interfaces::IOutput *findOutputByName(const String &name) const;
    // Resolves parsed path tokens; see parseInputPath.
    interfaces::IInput *parseInputPath(const ds::Vector<PathParser::Token> &tokens);
    // The nodes below this transform node, depth first, each once: depth 0 gives the direct
    // children, a negative depth all descendants. Not counted for the caller.
    ds::Vector<interfaces::INode *> gatherChildren(int64_t depth) const;

    // The change chain of a value: dirty flag, then (unless muted) observers, the scene and
    // the Changed procedure inside one undo step.
    void onInputChanged(const interfaces::IInput *input, const AttrData *previous);
    // Structural reports of inputs: dirty flag, then (unless muted or a meta input) the scene.
    void reportInputAdded(const interfaces::IInput *input);
    // An element appended to an array: told like an added input, and kept for undo.
    void reportElementAppended(const interfaces::IInput *element);
    void reportInputRemoved(const interfaces::IInput *input);
    // The change chain of a connection: as onInputChanged, without the Changed procedure.
    // Either output may be null.
    void onInputConnected(const interfaces::IInput *input, const interfaces::IOutput *output,
                          const interfaces::IOutput *previous);

    // The scene took the node out: dirty flag, then (unless muted) onRemoved to the observers.
    void reportRemoved();
    // The node was converted: dirty flag, then (unless muted) onConverted to the observers.
    void reportConverted(interfaces::INode *replacement);

    // Before the node's modifiers run: saves each input that a "modifier" in "modifiers"
    // names in its "modifies" list into a sibling "<name>_stash", or restores it from there
    // when the stash exists, so modifiers always start from the unmodified values.
    void stash();
    void stash(interfaces::IInput *input, const StringVector &names);

    // The nodes node reads through Node values and connections (of its inputs, their
    // children and elements), transitively, in discovery order, node itself excluded;
    // followOutputs also walks to the nodes that read its outputs.
    static ds::Vector<interfaces::INode *> gatherDependencies(const interfaces::INode *node,
                                                              bool followOutputs);
    // Whether target is among start's dependencies (not following outputs).
    static bool dependsOn(const interfaces::INode *start, const interfaces::INode *target);
    // The deep dirty test of every node of the list at once, in time linear in what they
    // read: each node reading a dirty node, directly or not, is marked dirty; true when any
    // node of the list is then dirty.
    static bool spreadDirty(const ds::Vector<interfaces::INode *> &nodes);
    // The deep dirty test (dirty with deep true) of each node of the list in turn, true at the
    // first that is dirty, in time linear in what they read together.
    static bool dirtyAlong(const std::vector<const interfaces::INode *> &nodes);
    // A node reference or connection about to be made: from will read to.
    struct Link {
        const interfaces::INode *from = nullptr;
        const interfaces::INode *to = nullptr;
    };
    // Whether the node references and connections there are, together with the links added,
    // would make some node depend on itself. One walk over what the added links reach, so a
    // reader can check all its links at once rather than walking the graph for each.
    static bool linksCycle(const ds::Vector<Link> &added);
    // Cycle walks of dependsOn on this thread (every link made with a check of its own takes
    // one), so that a reader trusting its one walk sees when a node procedure has linked nodes
    // meanwhile.
    static thread_local uint64_t s_checkedLinks;
    // The links a reader is about to make, checked for cycles together: each may skip its own
    // walk while the batch is free of cycles and nothing else has made a checked link since.
    class LinkBatch {
    public:
        explicit LinkBatch(const ds::Vector<Link> &links);
        bool trusted() const { return m_acyclic && s_checkedLinks == m_checked; }

    private:
        bool m_acyclic;
        uint64_t m_checked;
    };

    bool dirtyFlag() const { return m_dirty; }
    // Sets the dirty flag alone, without marking the scene.
    void markDirty() { m_dirty = true; }
    bool muted() const { return m_muted; }
    void setMuted(bool muted) { m_muted = muted; }
    bool modifying() const { return m_modifying; }
    void setModifying(bool modifying) { m_modifying = modifying; }

    // Definition data, filled by the scene's definition reader.
    void setScene(interfaces::IScene *scene) { m_scene = scene; }
    void setType(const String &type) { m_type = type; }
    void setBases(const StringVector &bases) { ownTexts().bases = bases; }
    void setAbstract(bool isAbstract) { m_abstract = isAbstract; }
    void setInternal(bool isInternal) { m_internal = isInternal; }
    ds::HashMap<String, String> &labels() { return ownTexts().labels; }
    ds::HashMap<String, String> &helps() { return ownTexts().helps; }
    const NodeProcs &procs() const { return texts().procs; }
    void setProcs(const NodeProcs &procs) { ownTexts().procs = procs; }
    // The node library that defined the type; instances share their prototype's.
    const vantu_sdk::LibInfo &library() const { return texts().library; }
    void setLibrary(const vantu_sdk::LibInfo &library) { ownTexts().library = library; }
    // The type's icon: its own text, else the built-in icon it was given, inflated from the
    // program on the first ask (a render never shows one).
    String iconSvg() const;
    void setIconSvg(const String &svg) { ownTexts().iconSvg = svg; }
    // Gives the type the built-in icon of that name (a type or a base), read when asked for.
    void setBuiltInIcon(const String &name) { ownTexts().builtInIcon = name; }

private:
    // What the node's type defines: its texts, library, procedures and icon. A prototype and
    // all its instances share one record (a large scene holds tens of thousands of nodes of a
    // few types, in the window's scene and in the renderer's copy); the definition reader's
    // writes give the written node a record of its own first. A node made from scratch has a
    // record of its own from the start: callers may fill the vector that bases() hands out.
    struct TypeTexts {
        StringVector bases;
        ds::HashMap<String, String> labels;
        ds::HashMap<String, String> helps;
        // Keeps the library, and so the procedures below, loaded while a node of the type
        // lives.
        vantu_sdk::LibInfo library;
        NodeProcs procs;
        String iconSvg;
        // The name whose built-in icon iconSvg stands for while iconSvg is empty.
        String builtInIcon;
    };
    const TypeTexts &texts() const;
    TypeTexts &ownTexts();
    // A clone's start: the prototype's texts, and no record of its own made only to be dropped.
    explicit Node(std::shared_ptr<TypeTexts> texts) : m_texts(std::move(texts)) {}

    // Appends an output made here and tells the scene as a structural change.
    interfaces::IOutput *addOutput(Output *output);
    // Marks the scene changed for an output created or removed, unless muted.
    void reportOutputChange();
    // Calls fn on every subscribed observer over a copy of the list, under the observer lock.
    template <class Fn> void deliver(Fn fn);
    // The "children" array of a parent for indexIn; null with the negative code otherwise.
    static interfaces::IInput *childrenOf(const interfaces::INode *parent, int64_t &code);

    std::atomic<int32_t> m_refCount{1};
    std::atomic<int64_t> m_valueHolders{0};
    ds::Vector<NodeObserver *> m_observers;
    mutable std::recursive_mutex m_observerMutex;
    interfaces::IScene *m_scene = nullptr;
    String m_type;
    std::shared_ptr<TypeTexts> m_texts = std::make_shared<TypeTexts>();
    bool m_abstract = false;
    bool m_internal = false;
    String m_name;
    // Set by const queries too: a deep dirty test records what it found.
    mutable bool m_dirty = false;
    bool m_muted = false;
    bool m_modifying = false;
    ds::Vector<interfaces::IInput *> m_inputs;
    ds::Vector<interfaces::IOutput *> m_outputs;
    interfaces::ILayout *m_layout = nullptr;
    void *m_userData = nullptr;
    // Next on this thread's list of nodes whose last reference went while another node was
    // being destroyed (see decRef).
    Node *m_nextDying = nullptr;
};

} // namespace qx::vantu_sdk::impl
