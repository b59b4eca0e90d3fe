#pragma once

#include "foundation/refcounted.h"
#include "foundation/string.h"
#include "foundation/stringvector.h"
#include "vantu_sdk/valuetypes.h"

#include <cstdint>

namespace qx::vantu_sdk {

class SceneObserver;

namespace impl {
struct AttrData;
}

namespace interfaces {

class IInput;
class INode;
class INodeIterator;
class IOutput;
class IPath;
class IPathIterator;

// A scene: owns the node definitions and the named nodes, tells its observers about every
// change, groups changes into event groups and undoable steps. Operations are listed in the
// order of the scene's table; definitions, nodes, files, paths, resources, help and hashing
// join it at their places.
class IScene : public qx::IRefCounted {
public:
    ~IScene() override = default;

    // Content hash over what changes the rendered image: the nodes the current state reaches
    // and the settings' camera, environment and materials, leaving out the post-process
    // names and those of ignore (types or input names). The skip names are appended to
    // ignore, which the caller sees. Cached until the next change for the same list.
    virtual uint64_t hash(StringVector ignore) const = 0;
    // First in hash's ignore list: the hash as earlier builds took it, which left out every input
    // of a node whose name contains "_meta" and every input whose path contains it (inputs of a
    // material's "..._metallicTex" node among them). Their render states carry that hash.
    static constexpr char NameMetaRule[] = "__meta_in_name__";

    // Version, time stamp and comment lines of the scene file last read; a scene made in
    // memory has the current version 20210319.
    virtual uint64_t fileVersion() const = 0;
    virtual String fileTime() const = 0;
    // The scene's own list, not a copy.
    virtual StringVector fileComments() const = 0;

    // Observers are not owned and must unsubscribe before they are destroyed. subscribe is
    // false for a null observer and for one already subscribed; unsubscribe removes every
    // occurrence and is false when there was none; unsubscribeAll is false for an empty list.
    virtual bool subscribe(SceneObserver *observer) = 0;
    virtual bool unsubscribe(SceneObserver *observer) = 0;
    virtual bool unsubscribeAll() = 0;

    // Node definitions: one prototype per type, in definition order (a prototype's position
    // is its definition ID).

    // A new iterator (one reference, the caller's) over the prototypes of a category (see
    // defCategories) sorted by name; "misc." and any other name list those of no category.
    // The empty category lists every prototype, in dependency order.
    virtual INodeIterator *defs(const String &category) const = 0;
    virtual uint64_t defCount() const = 0;
    // "environment", "camera", "light", "geometry", "material", "texture", "math", "path",
    // "pass", "misc."; the same whatever the scene defines.
    virtual StringVector defCategories() const = 0;
    // Forgets every definition and returns how many there were. The prototypes stay alive
    // until the scene goes, so pointers taken before stay valid.
    virtual uint64_t clearDefs() = 0;
    // Parses a node-definition document into types of this scene; enum-value functions that
    // it names are looked up in the program itself. Procedures are bound by loadDefs only.
    virtual bool parseDefs(const String &text) = 0;
    // Loads the built-in definitions (empty path) or a definition file, with the procedures
    // of its library and its icons. A file needs the built-in definitions loaded first.
    virtual bool loadDefs(const String &path) = 0;
    // Defines a plain type: base list ["node"] and a String input "name". Null, with an
    // error, for a name that is not a C identifier or is defined already.
    virtual INode *defineNode(const String &type) = 0;
    // The prototype of a type, or null; not counted for the caller.
    virtual INode *findDef(const String &type) const = 0;
    virtual INode *findDefByID(int64_t id) const = 0;

    // Live nodes only; nodes removed and kept for undo do not count.
    virtual uint64_t nodeCount() const = 0;
    // A new node of the type (an unknown type that is a C identifier is defined on the fly),
    // named name or, when that is empty, after its type: repaired into a C identifier (with a
    // warning) and numbered to be unique. Made inside one event group and one undo group; null
    // when the type cannot be defined. The scene keeps the node; the pointer is not counted.
    virtual INode *createNode(const String &type, const String &name,
                              const String &displayName) = 0;
    // False for null, the core nodes (asking creates the missing ones), the camera and the
    // camera's lens and sensor.
    virtual bool canRemoveNode(const INode *node) const = 0;
    // Detaches the live node (its connections and every reference to it are cleared as
    // undoable changes) and keeps it for undo. False for an unknown name or a protected node.
    virtual bool removeNode(INode *node) = 0;
    virtual bool removeNode(const String &name) = 0;
    // Puts the node of that name removed last back, at the end of the creation order; null
    // when none is kept.
    virtual INode *restoreNode(const String &name) = 0;
    // Removes the live nodes of the type (or derived) or of the names, in dependency order, as
    // one step; the names of those removed.
    virtual StringVector removeNodes(const String &type) = 0;
    virtual StringVector removeNodes(const StringVector &names) = 0;
    // With unreferencedOnly, removes what the current state does not reach and returns the
    // number of candidates; otherwise drops every node (live and kept for undo) and the naming
    // table, keeping the definitions, and returns the number of live nodes there were.
    virtual uint64_t clearNodes(bool unreferencedOnly) = 0;

    // The live node of that name, or null; not counted for the caller.
    virtual INode *findNode(const String &name) const = 0;
    // The live node at that position in creation order (restored nodes last), or null.
    virtual INode *findNode(int64_t index) const = 0;
    // The input named by a full input path ("node.a[0].b"), appending array elements on the
    // way as the node's own path resolution does; null when the node or the input is missing.
    virtual IInput *parseInputPath(const String &path) = 0;
    // The names of all defined types, in the order of the scene's type table.
    virtual StringVector nodeTypes() const = 0;
    // Names of the live nodes of the type or types (or derived from them), in creation order;
    // an empty type or list gives every node.
    virtual StringVector nodeNames(const String &type) const = 0;
    virtual StringVector nodeNames(const StringVector &types) const = 0;
    // The nodes of the type or types (or derived; an empty type or list gives all) in the
    // scene's table order, which follows the names, or in dependency order when sorted.
    // Owned by the caller.
    virtual INodeIterator *nodes(const String &type, bool sorted) const = 0;
    virtual INodeIterator *nodes(const StringVector &types, bool sorted) const = 0;
    // The instance paths to nodes of the type or types (or derived), depth first from the
    // world node (made when missing); skipHidden leaves out hidden transforms and what is
    // below them. Owned by the caller; an empty type or list finds nothing.
    virtual IPathIterator *paths(const String &type, bool skipHidden) const = 0;
    virtual IPathIterator *paths(const StringVector &types, bool skipHidden) const = 0;
    // Every path to that node; null for a null or unknown node. Owned by the caller.
    virtual IPathIterator *pathsTo(const INode *node, bool skipHidden) const = 0;
    virtual IPathIterator *pathsTo(const String &name, bool skipHidden) const = 0;
    // The first path to that node in the walk, with a reference for the caller; null when
    // there is none.
    virtual IPath *firstPathTo(const INode *node, bool skipHidden) const = 0;
    virtual IPath *firstPathTo(const String &name, bool skipHidden) const = 0;

    // The core nodes of the render configuration: the node named "global" lists the render
    // states, the current state names the root transform ("world") and the settings. With
    // create, what is missing is made (global, then state, then world or settings). Not
    // counted for the caller.
    virtual INode *global(bool create) const = 0;
    virtual INode *state(bool create) const = 0;
    virtual INode *world(bool create) const = 0;
    virtual INode *settings(bool create) const = 0;
    // The settings' output colour space; "sRGB" without settings.
    virtual String colorSpace() const = 0;
    // The settings reference of that name when it is a node of that type (or derived).
    virtual INode *camera() const = 0;
    virtual INode *environment() const = 0;
    virtual INode *sun() const = 0;
    // The sun, else the sky dome of the environment, found through image domes' illumination
    // overrides; null otherwise.
    virtual INode *solarContext() const = 0;
    virtual INode *groundPlane() const = 0;
    // The first motion step of the world transform; the identity without one.
    virtual Mat4d axisSystem() const = 0;
    virtual INode *beautyPass() const = 0;
    // Render passes, owned by the caller: the beauty passes among the extra passes, the extra
    // passes, and all of them; the beauty pass is put first unless it is listed already.
    virtual INodeIterator *beautyPasses() const = 0;
    virtual INodeIterator *extraPasses() const = 0;
    virtual INodeIterator *allPasses() const = 0;
    // The settings' material references, untyped; these create the settings when missing.
    virtual INode *defaultMaterial() const = 0;
    virtual INode *overrideMaterial() const = 0;
    // What the current state reads, directly or not, of the types (all when empty), then
    // the global node and the state node themselves (when the types are empty or name them).
    // Empty without a state. Owned by the caller.
    virtual INodeIterator *stateDependencies(const StringVector &types, bool sorted) const = 0;
    // The live nodes of the types (all when empty) that the current state does not reach, in
    // creation order. Owned by the caller.
    virtual INodeIterator *unreferencedNodes(const StringVector &types) const = 0;

    // Scene files. parse reads scene text held in memory: into an empty scene without
    // notifications or undo, into one with nodes as an ordinary edit; no upgrade runs.
    virtual bool parse(const String &text) = 0;
    // Reads a text (.vsa), binary (.vsx) or zipped (.vsz, expanded beside itself) scene file
    // into the scene, upgrades it from older versions and corrects impossible camera
    // resolutions and sensor sizes; true when the file was found, opened and parsed cleanly.
    virtual bool read(const String &path) = 0;
    // Stores the scene as text (.vsa), as a zipped archive with its resources (.vsz) or as a
    // binary file (anything else); macros in the path are expanded. True when stored.
    virtual bool write(const String &path) = 0;

    // A new, independent scene (reference count 0, for the caller's handle) with copies of the
    // definitions, the removed nodes and the nodes (in dependency order), their connections
    // and references pointing into the copy, the file information and the naming table. No
    // observers, undo history or groups are copied; the source is only read.
    virtual IScene *clone() const = 0;

    // Output and render-state paths.

    // The text with "$camera", then "$cam", replaced by the camera's display name; unchanged
    // without a camera.
    virtual String applyMacros(const String &text) const = 0;
    // The path of the scene file, with its macros expanded when expand is set.
    virtual String location(bool expand) const = 0;
    // Replaces the scene file's path and returns the previous one.
    virtual String setLocation(const String &path) = 0;
    // The base name of output images: the settings' "outputName", else the scene file's name
    // without extension, else "untitled".
    virtual String outputName(bool expand) const = 0;
    // The settings' "outputDir" when it exists, else the scene file's folder when it exists,
    // else the user output directory.
    virtual String outputDir() const = 0;
    // The output image path of a render pass; passes that would share a path are numbered
    // (x.png, x1.png, ...). Empty, with an error, for a node that is not a render pass.
    virtual String outputPath(const INode *pass) const = 0;
    // The canonical path of the file a file-path node names, searched around the scene file
    // when it is not where it says; with apply, the node is pointed at the file found. Empty
    // when there is no such file.
    virtual String resolveInputPath(INode *node, bool apply) = 0;
    // Resolves every file the current state reads and logs the missing ones; true when none
    // is missing.
    virtual bool resolveInputPaths(bool apply) = 0;
    // Render threads by the settings (interactive or production): 0 means every hardware
    // thread, a negative count that many fewer.
    virtual int64_t numThreads(bool interactive) const = 0;
    // The render-state file of a beauty pass (its output path with ".vsi"), or temp.vsi in the
    // user output directory without a pass; and its temporary companion (".vsi.tmp").
    virtual String vsiPath(const INode *pass) const = 0;
    virtual String vsiTempPath(const INode *pass) const = 0;
    // Whether the beauty pass can resume from its render-state file or its temporary one.
    virtual bool canResumeVsi(const INode *pass) const = 0;

    // One page documenting every node type the scene defines, listed by category, neither
    // abstract nor internal ones. The topic is not used.
    virtual String htmlHelp(const String &topic) const = 0;
    // Writes the page as "nodehelp.html" into the user directory, after loading the built-in
    // definitions into a scene without any, and returns the file's path; the empty text, with
    // the reason in error, when that fails.
    virtual String writeHtmlHelp(String &error, const String &topic) = 0;
    // Writes the page and has the desktop's viewer for HTML open it; false, with the reason
    // in error, when the page cannot be written or the viewer cannot be started.
    virtual bool showHtmlHelp(String &error, const String &topic) = 0;

    // Undo recording is off in a new scene.
    virtual void enableUndo() = 0;
    virtual void disableUndo() = 0;
    virtual bool undoEnabled() const = 0;
    // Most steps kept; negative keeps all, 0 records nothing. Setting it trims the oldest
    // steps at once; later recording does not trim.
    virtual int64_t undoLimit() const = 0;
    virtual void setUndoLimit(int64_t limit) = 0;
    // Forgets every step and releases the nodes kept for them.
    virtual void clearUndo() = 0;
    virtual bool canUndo() const = 0;
    virtual bool canRedo() const = 0;
    // Replays count steps (0: all) as one event group; false when there is nothing to replay.
    virtual bool undo(uint64_t count) = 0;
    virtual bool redo(uint64_t count) = 0;
    // Step descriptions, newest first; "(no description)" for an empty one.
    virtual StringVector undoList() const = 0;
    virtual StringVector redoList() const = 0;
    // Everything recorded between the outermost push and its pop is one step; only the
    // outermost pop names it (each non-empty text replaces the one the step had).
    virtual void pushUndoGroup() = 0;
    virtual void popUndoGroup(const String &redoDesc, const String &undoDesc) = 0;
    virtual bool inUndoGroup() const = 0;

    // While disabled (a count: each disable needs its enable) changes reach no observer and
    // are not recorded for undo.
    virtual void enableEvents() = 0;
    virtual void disableEvents() = 0;
    virtual bool eventsEnabled() const = 0;
    // The outermost group is announced to the observers when it opens and when it closes.
    virtual void pushEventGroup() = 0;
    virtual void popEventGroup() = 0;
    virtual bool inEventGroup() const = 0;

    // Whether a node the current state reaches carries its dirty flag; cached until the next
    // change.
    virtual bool isDirty() const = 0;

    // Resource files (textures and other inputs read from files). allResources lists those of
    // every resource node, missing ones as written; referencedResources the found files the
    // current state reads, with withMissing their missing paths too; missingResources the
    // paths that cannot be found. gatherResources copies the found files into the folder
    // "res" beside the scene file; false when the folder cannot be made or a copy failed.
    virtual StringVector allResources() = 0;
    virtual StringVector referencedResources(bool withMissing) = 0;
    virtual StringVector missingResources(bool referencedOnly) = 0;
    virtual bool gatherResources(bool referencedOnly) = 0;

    // Reports from the scene's own nodes and inputs. Each marks the scene changed; unless
    // events are disabled or the scene is reading a file, parsing text into an empty scene or
    // parsing definitions, it then records the undo action where there is one and tells the
    // observers.

    // Invalidates the cached hash and dirty state; every change runs it, also while
    // notifications are suppressed.
    virtual void markChanged() = 0;
    // Whether the dirty state holds a computed answer; false again after every change.
    virtual bool dirtyKnown() const = 0;
    virtual void notifyInputAdded(const IInput *input) = 0;
    // The input has left its owner but is still alive.
    virtual void notifyInputRemoved(const IInput *input) = 0;
    // previous holds the value before the change.
    virtual void notifyInputChanged(const IInput *input, const impl::AttrData *previous) = 0;
    // The input now takes its value from output (null: disconnected) instead of previous.
    virtual void notifyInputConnected(const IInput *input, const IOutput *output,
                                      const IOutput *previous) = 0;
    // Replaces node by a new node of the type, keeping its inputs; returns the new node.
    virtual INode *convertNode(INode *node, const String &type) = 0;
};

} // namespace interfaces
} // namespace qx::vantu_sdk
