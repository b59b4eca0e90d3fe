// The files a scene reads: finding them around the scene file when they moved, listing them,
// and gathering them into the "res" folder beside the scene.

#include "vantu_sdk/impl/scene.h"

#include "foundation/fs.h"
#include "foundation/hashmap.h"
#include "foundation/logging.h"
#include "foundation/path.h"
#include "vantu_sdk/interfaces/iattrinfo.h"
#include "vantu_sdk/interfaces/ienumitem.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/nodevector.h"
#include "vantu_sdk/pbrtextureset.h"

namespace qx::vantu_sdk::impl {

using interfaces::INode;

namespace {

// The directory of the scene file; empty for a scene never saved.
String sceneDir(const Scene *scene)
{
    const String location = scene->location(true);
    return location.isEmpty() ? String("") : fs::Path(location, true).dir();
}

String resourceDir(const String &dir)
{
    return fs::Path::join(dir, String("res"));
}

// The extensions a wildcard "ext" stands for: the choices the node's definition offers.
StringVector extensionList(const INode *node)
{
    StringVector exts;
    const interfaces::IInput *ext = node->input(String("ext"));
    const interfaces::IAttrInfo *info = ext ? ext->info() : nullptr;
    if (!info)
        return exts;
    for (uint64_t i = 0; i < info->numEnumItems(); ++i)
        if (const interfaces::IEnumItem *item = info->enumItemAt(i))
            exts.push_back(item->strValue());
    return exts;
}

StringVector singleType(const char *type)
{
    StringVector types;
    types.push_back(String(type));
    return types;
}

void addOnce(StringVector &list, const String &path)
{
    if (!list.contains(path, Comparison::Exact))
        list.push_back(path);
}

// The other maps of a pbr material's texture set. An archive carries its maps itself: the
// files unpacked from it are temporary.
void addPbrSet(StringVector &list, const INode *node, const String &found)
{
    if (!node->isTypeOf(String("pbr")) || fs::Path::ext(found, true).compareNoCase(String(".zip")) == 0)
        return;
    const PbrTextureSet set = PbrTextureSet::create();
    set.resolve(found);
    for (const String &path : set->resolvedPaths())
        addOnce(list, path);
}

} // namespace

String Scene::resolveInputPath(INode *node, bool apply)
{
    if (!node || !node->isPath())
        return String("");
    String text = node->asPath();
    if (text.isEmpty())
        return String("");
    const fs::Path asWritten(text, true);
    if (asWritten.isFile())
        return asWritten.canonicalText();
    // A file input given with its own extension, an absolute path typed or pasted whole, gets
    // the ext input appended once more; the name as given is meant.
    const String ext = fs::Path::ext(text, true);
    const String given = text.substring(0, text.length() - ext.length());
    if (ext.length() > 1 && fs::Path::ext(given, true).compareNoCase(ext) == 0) {
        text = given;
        const fs::Path withItsOwn(text, true);
        if (withItsOwn.isFile())
            return withItsOwn.canonicalText();
    }

    // A scene never saved has no folder to search; relative candidates would be looked for
    // in whatever the current directory happens to be.
    const String dir = sceneDir(this);
    if (dir.isEmpty())
        return String("");
    StringVector searchDirs;
    searchDirs.push_back(dir);
    searchDirs.push_back(resourceDir(dir));
    const String found = fs::resolvePath(text, searchDirs, extensionList(node));
    if (found.isEmpty() || !fs::Path::isFile(found))
        return String("");

    if (apply) {
        logInfo("Resolved path: %s", found.removeFirst(dir + "/").buf());
        const fs::Path parts(found, true);
        node->setPath(parts.dir(), parts.stem(),
                      parts.extension().isEmpty() ? String("") : parts.ext(true));
    }
    return found;
}

bool Scene::resolveInputPaths(bool apply)
{
    StringVector missing;
    for (const vantu_sdk::Node &handle :
         toVector(stateDependencies(singleType("inputPath"), false))) {
        INode *node = handle.get();
        if (!node->isPath())
            continue;
        const String text = node->asPath();
        if (text.isEmpty())
            continue;
        const String found = resolveInputPath(node, apply);
        if (!found.isEmpty() && fs::Path::isFile(found))
            continue;
        missing.push_back(String::format("Path not found for %s: '%s'", node->name().buf(),
                                         (found.isEmpty() ? text : found).buf()));
    }
    for (const String &message : missing)
        logError("%s", message.buf());
    return missing.isEmpty();
}

StringVector listResources(Scene *scene, bool referencedOnly, bool withMissing, bool missingOnly)
{
    StringVector list;
    if (!scene)
        return list;
    const StringVector types = singleType("inputPath");
    const NodeVector nodes = toVector(referencedOnly ? scene->stateDependencies(types, false)
                                                     : scene->nodes(types, false));
    for (const vantu_sdk::Node &handle : nodes) {
        INode *node = handle.get();
        if (!node->isPath())
            continue;
        const String text = node->asPath();
        if (fs::Path(text, false).stem().isEmpty())
            continue;
        const String found = scene->resolveInputPath(node, false);
        if (!found.isEmpty()) {
            if (!missingOnly) {
                addPbrSet(list, node, found);
                addOnce(list, found);
            }
        } else if (withMissing || missingOnly) {
            addOnce(list, fs::Path::normalize(text));
        }
    }
    return list;
}

StringVector Scene::allResources()
{
    return listResources(this, false, true, false);
}

StringVector Scene::referencedResources(bool withMissing)
{
    return listResources(this, true, withMissing, false);
}

StringVector Scene::missingResources(bool referencedOnly)
{
    return listResources(this, referencedOnly, true, true);
}

bool Scene::gatherResources(bool referencedOnly)
{
    const String dir = sceneDir(this);
    const String resDir = resourceDir(dir);
    const StringVector files = listResources(this, referencedOnly, false, false);
    if (files.isEmpty()) {
        logInfo("There are no referenced resources to gather.");
        return true;
    }
    // Without a scene folder the files would land in whatever the current directory is.
    if (dir.isEmpty()) {
        logError("Cannot gather the resources of a scene that has not been saved.");
        return false;
    }
    if (!fs::mkDir(resDir)) {
        logError("Failed to create 'res' dir: %s", resDir.buf());
        return false;
    }
    const unsigned long long count = files.count();
    logInfo("Gathering %llu resource%s to: %s", count, count == 1 ? "" : "s", resDir.buf());

    // The listed files are canonical; so must the destinations be to recognise a file that is
    // already in place.
    String target = fs::Path::canonical(resDir);
    if (target.isEmpty())
        target = resDir;
    ds::HashMap<String, String> copiedTo;
    bool ok = true;
    for (const String &source : files) {
        const String destination = fs::Path::join(target, fs::Path::file(source, false, true));
        if (destination == source)
            continue;
        // A file the scene already reads from the resource folder must survive a namesake
        // from elsewhere.
        if (files.contains(destination, Comparison::Exact)) {
            logWarning("Not gathering '%s': the resource '%s' has the same name.", source.buf(),
                       destination.buf());
            continue;
        }
        if (copiedTo.contains(destination))
            logWarning("Gathering '%s' replaces '%s', which has the same name, in: %s",
                       source.buf(), copiedTo.at(destination).buf(), target.buf());
        if (fs::copyFile(source, destination)) {
            logInfo("  Copied: %s", source.buf());
            copiedTo[destination] = source;
        } else {
            logError("%s", (String(" Failed: ") + source).buf());
            ok = false;
        }
    }
    logInfo("Gather done.");
    return ok;
}

} // namespace qx::vantu_sdk::impl
