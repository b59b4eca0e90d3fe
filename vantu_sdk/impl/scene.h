#pragma once

#include "foundation/hashmap.h"
#include "foundation/string.h"
#include "foundation/stringvector.h"
#include "foundation/vector.h"
#include "vantu_sdk/impl/evaluationcut.h"
#include "vantu_sdk/impl/undomanager.h"
#include "vantu_sdk/interfaces/iscene.h"
#include "vantu_sdk/valuetypes.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace qx::vantu_sdk {

class SceneObserver;

namespace interfaces {
class IInput;
class INode;
class INodeIterator;
} // namespace interfaces

namespace impl {

struct AttrData;
class LibInfo;

// The scene: node definitions, live nodes, nodes removed but kept for undo, observers, undo
// history and the content-hash cache.
//
// Locks, all recursive so that an observer or a node procedure called under one may call
// back into the scene on the same thread. Where two are held together they are taken in
// this order and never the other way round:
//   definitions -> nodes -> observers
//   undo group -> observers
//   event group -> observers
//   hash -> dirty (both released before the observers lock is taken)
// Observers are called with the observers lock held (and with the undo-group or event-group
// lock when they hear of a group boundary). One thread edits a scene at a time; the locks
// make subscribing, unsubscribing and the queries safe from other threads. A change made from
// inside a callback takes the group locks again while the observers lock is held, which is
// sound only because that editing thread already holds or freely takes every one of them.
class Scene final : public interfaces::IScene {
public:
    Scene();
    ~Scene() override;
    Scene(const Scene &) = delete;
    Scene &operator=(const Scene &) = delete;

    void incRef() override;
    void decRef() override;

    uint64_t hash(StringVector ignore) const override;
    uint64_t fileVersion() const override { return m_fileVersion; }
    String fileTime() const override { return m_fileTime; }
    StringVector fileComments() const override { return m_fileComments; }

    bool subscribe(SceneObserver *observer) override;
    bool unsubscribe(SceneObserver *observer) override;
    bool unsubscribeAll() override;

    interfaces::INodeIterator *defs(const String &category) const override;
    uint64_t defCount() const override;
    StringVector defCategories() const override;
    uint64_t clearDefs() override;
    bool parseDefs(const String &text) override;
    bool loadDefs(const String &path) override;
    interfaces::INode *defineNode(const String &type) override;
    interfaces::INode *findDef(const String &type) const override;
    interfaces::INode *findDefByID(int64_t id) const override;

    uint64_t nodeCount() const override { return m_nodeList.size(); }
    interfaces::INode *createNode(const String &type, const String &name,
                                  const String &displayName) override;
    bool canRemoveNode(const interfaces::INode *node) const override;
    bool removeNode(interfaces::INode *node) override;
    bool removeNode(const String &name) override;
    interfaces::INode *restoreNode(const String &name) override;
    StringVector removeNodes(const String &type) override;
    StringVector removeNodes(const StringVector &names) override;
    uint64_t clearNodes(bool unreferencedOnly) override;

    interfaces::INode *findNode(const String &name) const override;
    interfaces::INode *findNode(int64_t index) const override;
    interfaces::IInput *parseInputPath(const String &path) override;
    StringVector nodeTypes() const override;
    StringVector nodeNames(const String &type) const override;
    StringVector nodeNames(const StringVector &types) const override;
    interfaces::INodeIterator *nodes(const String &type, bool sorted) const override;
    interfaces::INodeIterator *nodes(const StringVector &types, bool sorted) const override;
    interfaces::IPathIterator *paths(const String &type, bool skipHidden) const override;
    interfaces::IPathIterator *paths(const StringVector &types, bool skipHidden) const override;
    interfaces::IPathIterator *pathsTo(const interfaces::INode *node,
                                       bool skipHidden) const override;
    interfaces::IPathIterator *pathsTo(const String &name, bool skipHidden) const override;
    interfaces::IPath *firstPathTo(const interfaces::INode *node, bool skipHidden) const override;
    interfaces::IPath *firstPathTo(const String &name, bool skipHidden) const override;

    interfaces::INode *global(bool create) const override;
    interfaces::INode *state(bool create) const override;
    interfaces::INode *world(bool create) const override;
    interfaces::INode *settings(bool create) const override;
    String colorSpace() const override;
    interfaces::INode *camera() const override;
    interfaces::INode *environment() const override;
    interfaces::INode *sun() const override;
    interfaces::INode *solarContext() const override;
    interfaces::INode *groundPlane() const override;
    Mat4d axisSystem() const override;
    interfaces::INode *beautyPass() const override;
    interfaces::INodeIterator *beautyPasses() const override;
    interfaces::INodeIterator *extraPasses() const override;
    interfaces::INodeIterator *allPasses() const override;
    interfaces::INode *defaultMaterial() const override;
    interfaces::INode *overrideMaterial() const override;
    interfaces::INodeIterator *stateDependencies(const StringVector &types,
                                                 bool sorted) const override;
    interfaces::INodeIterator *unreferencedNodes(const StringVector &types) const override;
    bool parse(const String &text) override;
    bool read(const String &path) override;
    bool write(const String &path) override;
    interfaces::IScene *clone() const override;

    String applyMacros(const String &text) const override;
    String location(bool expand) const override;
    String setLocation(const String &path) override;
    String outputName(bool expand) const override;
    String outputDir() const override;
    String outputPath(const interfaces::INode *pass) const override;
    String resolveInputPath(interfaces::INode *node, bool apply) override;
    bool resolveInputPaths(bool apply) override;
    int64_t numThreads(bool interactive) const override;
    String vsiPath(const interfaces::INode *pass) const override;
    String vsiTempPath(const interfaces::INode *pass) const override;
    bool canResumeVsi(const interfaces::INode *pass) const override;

    String htmlHelp(const String &topic) const override;
    String writeHtmlHelp(String &error, const String &topic) override;
    bool showHtmlHelp(String &error, const String &topic) override;

    void enableUndo() override { m_undo.setEnabled(true); }
    void disableUndo() override { m_undo.setEnabled(false); }
    bool undoEnabled() const override { return m_undo.enabled(); }
    int64_t undoLimit() const override { return m_undo.limit(); }
    void setUndoLimit(int64_t limit) override { m_undo.setLimit(limit); }
    void clearUndo() override;
    bool canUndo() const override { return m_undo.canUndo(); }
    bool canRedo() const override { return m_undo.canRedo(); }
    bool undo(uint64_t count) override { return m_undo.undo(count); }
    bool redo(uint64_t count) override { return m_undo.redo(count); }
    StringVector undoList() const override { return m_undo.undoList(); }
    StringVector redoList() const override { return m_undo.redoList(); }
    void pushUndoGroup() override;
    void popUndoGroup(const String &redoDesc, const String &undoDesc) override;
    bool inUndoGroup() const override;

    void enableEvents() override;
    void disableEvents() override;
    bool eventsEnabled() const override { return m_eventsDisabled.load() == 0; }
    void pushEventGroup() override;
    void popEventGroup() override;
    bool inEventGroup() const override;

    bool isDirty() const override;

    StringVector allResources() override;
    StringVector referencedResources(bool withMissing) override;
    StringVector missingResources(bool referencedOnly) override;
    bool gatherResources(bool referencedOnly) override;

    // Keeps the scene alive while an operation runs: handles made on the way, or an observer
    // dropping the last outside handle, would otherwise destroy it mid-call. A scene nobody
    // counts yet (a fresh clone) is left uncounted afterwards rather than destroyed.
    class KeepAlive {
    public:
        explicit KeepAlive(Scene *scene)
            : m_scene(scene), m_counted(scene->m_refCount.fetch_add(1) > 0)
        {
        }
        ~KeepAlive()
        {
            if (m_counted)
                m_scene->decRef();
            else
                m_scene->m_refCount.fetch_sub(1);
        }
        KeepAlive(const KeepAlive &) = delete;
        KeepAlive &operator=(const KeepAlive &) = delete;

    private:
        Scene *m_scene;
        bool m_counted;
    };

    // The definitions mutex, then the nodes mutex: taken first by every operation that reaches
    // observers, makes nodes or walks them. The order inside a scene is: definitions, nodes,
    // then the undo-group, event-group and hash mutexes, the dirty mutex after the hash
    // mutex, and the observers mutex after the nodes mutex. Observers run with the
    // definitions, nodes and observers mutexes held; being recursive, they let them call back.
    class SceneLock {
    public:
        explicit SceneLock(const Scene &scene)
            : m_defs(scene.m_defsMutex), m_nodes(scene.m_nodesMutex)
        {
        }

    private:
        std::lock_guard<std::recursive_mutex> m_defs;
        std::lock_guard<std::recursive_mutex> m_nodes;
    };

    // Process-unique number of this scene; the first scene of a process is 1.
    int64_t sceneId() const { return m_sceneId; }

    // Closes a step opened with pushEventGroup and then pushUndoGroup.
    void popGroup(const String &redoDesc, const String &undoDesc);

    void markChanged() override;
    bool dirtyKnown() const override;
    // A node entered the scene (created or restored).
    void notifyNodeAdded(const interfaces::INode *node);
    // A node left the scene (removed and kept for undo).
    void notifyNodeRemoved(const interfaces::INode *node);
    void notifyInputAdded(const interfaces::IInput *input) override;
    void notifyInputRemoved(const interfaces::IInput *input) override;
    // Told like an added input; also recorded, so that undo takes the element out again
    // rather than leaving it behind empty.
    void notifyElementAppended(const interfaces::IInput *element);
    // Records the change (unless the input is a Buffer or a member of a "preview" input) with
    // the value texts of both sides: colours as 0-255 components in the scene's colour space,
    // or in the one the input's "<name>InputSpace" companion names, enum values as their
    // items' labels.
    void notifyInputChanged(const interfaces::IInput *input, const AttrData *previous) override;
    // Records the connection ("<output> -> <input>", "Disconnect <input>" without an output).
    void notifyInputConnected(const interfaces::IInput *input, const interfaces::IOutput *output,
                              const interfaces::IOutput *previous) override;
    // Replaces the node by a new node of type that takes over its shared and ad hoc inputs,
    // the connections of its outputs and every reference to it, as one undo step; the old
    // node is removed. The new node; the node itself when it has the type already; null,
    // with an error, when the node or the type is unknown here.
    interfaces::INode *convertNode(interfaces::INode *node, const String &type) override;
    // A node was converted: the node's observers, then the scene's, hear of its replacement.
    void notifyNodeConverted(interfaces::INode *node, interfaces::INode *replacement);

    // Converts a linear colour into a named colour space for the texts of undo steps, in place
    // of the colour configuration's conversion (ColorConfig::linearToColorSpace), which is
    // used when none is installed.
    using ColourTransform = Rgbad (*)(const Rgbad &colour, const String &space);
    static void setColourTransform(ColourTransform transform);

    // Appends a comment line of the scene file being read.
    void pushFileComment(const String &comment) { m_fileComments.push_back(comment); }
    void clearFileComments() { m_fileComments = StringVector(); }
    // The version and time stamp that the header of the scene file being read gives.
    void setFileVersion(uint64_t version) { m_fileVersion = version; }
    void setFileTime(const String &time) { m_fileTime = time; }

    // Calls fn for every removed node kept for undo, over a copy of the lists so that fn may
    // change them. Callers hold the nodes lock.
    template <class Fn> void foreachRemoved(Fn fn)
    {
        ds::Vector<interfaces::INode *> nodes;
        for (const ds::Vector<interfaces::INode *> &list : m_removedNodes.values())
            for (interfaces::INode *node : list)
                nodes.push_back(node);
        for (interfaces::INode *node : nodes)
            fn(node);
    }

    // The history, for the recording done by the scene's own operations.
    UndoManager &undoManager() { return m_undo; }

    // Parses a node-definition document into types of this scene with notifications held
    // back; library is the module in which the document's enum-value functions are found.
    bool parseDefs(const String &text, void *library);
    // The documents that defined types of this scene, oldest first: a later document finds
    // there the definitions of the scene's types that it names as bases.
    StringVector definitionTexts() const;
    // The first evaluation of this scene's nodes refused for its depth.
    EvaluationCut &evaluationCut() { return m_evaluationCut; }

private:
    // Removes the candidates in dependency order, inside the caller's groups.
    StringVector removeInOrder(const ds::Vector<interfaces::INode *> &candidates);
    // Clears every reference that an input of another live node holds to node, which is being
    // removed. Callers hold the nodes lock.
    void clearReferencesTo(interfaces::INode *node);
    // The name a new node of type gets when name is asked for: the type when name is empty,
    // repaired into a C identifier (illegal tells that it had to be), then numbered to be
    // unique among the names the naming table has handed out, which records it. While
    // reading a file the name is taken as it is. Callers hold the nodes lock.
    String createNodeName(const String &name, const String &type, bool &illegal);
    // Whether content notifications go out now (they still mark the scene changed when not).
    bool notifying() const;
    // Calls fn on every subscribed observer, in subscription order, over a copy of the list;
    // an observer unsubscribed meanwhile is skipped, one subscribed meanwhile waits for the
    // next notification.
    template <class Fn> void deliver(Fn fn);
    // Clears the scene pointer of every removed node, then releases them, then empties the
    // removed-node map. Callers hold the nodes lock.
    void releaseRemoved();
    // The value text of a change record: colours and enum items as described above.
    String valueText(const interfaces::IInput *input, const AttrData &value) const;
    // The prototypes of a category sorted by name (byte order, a prefix first): those that
    // are, or derive from, one of the category's types and of no earlier category; "misc."
    // and any name that is no category give the prototypes of no category. Not counted.
    ds::Vector<interfaces::INode *> categoryDefs(const String &category) const;
    // Gives the prototypes defList[first..] the procedures of library, running their Init.
    void bindProcs(uint64_t first, LibInfo *library);
    // Gives the prototypes defList[first..] their icons: built in, or from the folder beside
    // the library's definition file. False when that folder does not exist.
    bool loadIcons(uint64_t first, LibInfo *library);

    std::atomic<int32_t> m_refCount{0};
    // Its references are dropped after the destructor has detached every node.
    EvaluationCut m_evaluationCut;
    int64_t m_sceneId = -1;
    String m_location;
    uint64_t m_fileVersion = 20210319;
    String m_fileTime;
    StringVector m_fileComments;
    // Activity flags; each operation restores the value it found when it ends.
    bool m_reading = false;
    bool m_parsing = false;
    bool m_definingTypes = false;
    bool m_writing = false;

    mutable std::recursive_mutex m_defsMutex;
    mutable std::recursive_mutex m_nodesMutex;
    // The scene holds one reference on each node of m_defList, m_nodeList and the lists of
    // m_removedNodes; the maps index the same nodes without references.
    ds::HashMap<String, interfaces::INode *> m_defMap;
    ds::HashMap<String, interfaces::INode *> m_nodeMap;
    // Several removed nodes can share a name, newest last.
    ds::HashMap<String, ds::Vector<interfaces::INode *>> m_removedNodes;
    ds::Vector<interfaces::INode *> m_defList;
    ds::Vector<interfaces::INode *> m_nodeList;
    // While a batch is removed: for each candidate that input values held when the batch
    // began, the live nodes holding it, in list order. Removing one node then visits its
    // holders instead of every node of the scene.
    const std::unordered_map<const interfaces::INode *, std::vector<interfaces::INode *>>
        *m_batchHolders = nullptr;
    // Names handed out, by stem (the name without its trailing digits) and then by the number
    // of those digits (all bits set for a name without them). A removed node's number stays
    // taken, so its restoration finds its name free.
    ds::HashMap<String, ds::HashMap<uint64_t, String>> m_nameNumbers;
    // Per stem, for taken numbers, where the search for a free one may go on: every number from
    // the key up to the value is taken. Only a shortcut, valid while numbers are only added.
    struct StemHash {
        size_t operator()(const String &stem) const { return size_t(stem.hash()); }
    };
    std::unordered_map<String, std::unordered_map<uint64_t, uint64_t>, StemHash> m_nameSkips;

    // Prototypes forgotten by clearDefs: still referenced, released with the scene.
    ds::Vector<interfaces::INode *> m_clearedDefs;
    // The documents whose types the scene defines (see definitionTexts).
    StringVector m_defTexts;

    ds::Vector<SceneObserver *> m_observers;
    // Counts unsubscriptions, so that a delivery searches the list again only when an
    // observer has left during it.
    uint64_t m_unsubscriptions = 0;
    mutable std::recursive_mutex m_observerMutex;

    // Node libraries by definition path, one reference each; kept until the scene goes, also
    // when their load failed.
    ds::HashMap<String, LibInfo *> m_libraries;

    // Read without its lock on every notification, hence atomic.
    std::atomic<int64_t> m_eventsDisabled{0};
    mutable std::recursive_mutex m_eventsMutex;
    // Changed under its lock inside the scene lock, which orders the group's begin and end
    // notifications (delivered once the group lock is let go); read without it, hence atomic:
    // observers ask from inside notifications and the engine's update thread polls it.
    std::atomic<int64_t> m_eventGroupDepth{0};
    mutable std::recursive_mutex m_eventGroupMutex;
    UndoManager m_undo{this};
    mutable std::recursive_mutex m_undoGroupMutex;

    // The caches are filled by const queries, hence mutable.
    const uint64_t m_noHash = ~uint64_t(0);
    mutable uint64_t m_cachedHash = ~uint64_t(0);
    mutable uint64_t m_ignoreHash = ~uint64_t(0);
    mutable std::recursive_mutex m_hashMutex;
    mutable bool m_dirty = true;
    mutable bool m_dirtyKnown = false;
    mutable std::recursive_mutex m_dirtyMutex;
};

// The non-null nodes that the settings' "extraPasses" array refers to, in element order;
// empty without settings or when "extraPasses" is not an array of Node.
ds::Vector<interfaces::INode *> extraPassesVector(const Scene *scene);

// The resource files of the scene's file-path nodes of type "inputPath" (or derived): of those
// the current state reads when referencedOnly, otherwise of all. Found files are listed in
// canonical form (the members of a PBR texture set before the set's own file), each once;
// with withMissing the normalised path texts of files not found are listed too, with
// missingOnly only those.
StringVector listResources(Scene *scene, bool referencedOnly, bool withMissing, bool missingOnly);

// Sets every Node value of input that refers to node, its own or, for an Array or Object, its
// children's at any depth, to null; through the setters, so each is told and undoable.
// Connections stay. Does nothing when either argument is null.
void clearNodeRefs(interfaces::IInput *input, interfaces::INode *node);

// Disconnects input and sets its Node value to null, then does the same for the children of an
// Array or Object at any depth; through the ordinary operations, so each is told and
// undoable. Does nothing for null.
void clearInput(interfaces::IInput *input);

} // namespace impl
} // namespace qx::vantu_sdk
