// Where a scene's outputs go: the scene's location, output image paths of the render passes,
// the render-state files of a beauty pass and the render thread count.

#include "vantu_sdk/impl/scene.h"

#include "foundation/fs.h"
#include "foundation/hashmap.h"
#include "foundation/logging.h"
#include "foundation/path.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/node.h"
#include "vantu_sdk/nodevector.h"
#include "vantu_sdk/vsiheader.h"

#include <algorithm>
#include <thread>

namespace qx::vantu_sdk::impl {

using interfaces::INode;

namespace {

// The node's input of that name, looked up without adding it when missing.
vantu_sdk::Input findInput(const INode *node, const char *name)
{
    const vantu_sdk::Node handle(const_cast<INode *>(node));
    return handle.input(String(name));
}

// The evaluated text of a node's input; empty when the node or the input is missing.
String evaluatedText(const INode *node, const char *name)
{
    return findInput(node, name).asString(true, nullptr);
}

// The first word of a pass type in lower case: "albedoPass" gives "albedo".
String passTypeWord(const String &type)
{
    const StringVector words = type.titleCased().split(' ');
    return words.isEmpty() ? String("") : words[0].toLower();
}

// The path a pass writes to before paths shared by several passes are numbered.
String rawPassPath(const Scene *scene, const INode *pass)
{
    String dir, file, ext;
    const vantu_sdk::Input overrideInput = findInput(pass, "overridePath");
    INode *overrideNode = nullptr;
    if (overrideInput && overrideInput->get(overrideNode, false, nullptr) && overrideNode) {
        if (!overrideNode->isTypeOf(String("path"))) {
            logError("Found node of type '%s' at %s:overridePath, expected outputImagePath.",
                     overrideNode->type().buf(), pass->name().buf());
        } else {
            dir = evaluatedText(overrideNode, "dir");
            file = evaluatedText(overrideNode, "file");
            ext = evaluatedText(overrideNode, "ext");
        }
    }

    const interfaces::IScene *passScene = pass->scene();
    if (dir.isEmpty() && passScene)
        dir = passScene->outputDir();
    if (file.isEmpty())
        file = evaluatedText(pass, "outputName");
    if (file.isEmpty()) {
        String base = passScene ? passScene->outputName(true) : String("");
        if (base.isEmpty())
            base = String("untitled");
        if (passScene && passScene->beautyPass() == pass)
            file = base;
        else
            file = base + "_" + passTypeWord(pass->type());
    }
    if (ext.isEmpty())
        ext = evaluatedText(pass, "outputExt");
    if (ext.isEmpty())
        ext = String(".png");
    return scene->applyMacros(fs::Path::join(dir, file + ext));
}

} // namespace

String Scene::applyMacros(const String &text) const
{
    const INode *node = camera();
    if (!node)
        return text;
    const String name = node->displayName();
    return text.replace(String("$camera"), name, false).replace(String("$cam"), name, false);
}

String Scene::location(bool expand) const
{
    return expand ? applyMacros(m_location) : m_location;
}

String Scene::setLocation(const String &path)
{
    String previous = m_location;
    m_location = path;
    return previous;
}

String Scene::outputName(bool expand) const
{
    String name = evaluatedText(settings(true), "outputName");
    if (name.isEmpty())
        name = fs::Path::file(m_location, false, false);
    if (name.isEmpty())
        name = String("untitled");
    return expand ? applyMacros(name) : name;
}

String Scene::outputDir() const
{
    const String configured = evaluatedText(settings(true), "outputDir");
    if (!configured.isEmpty() && fs::Path::isDir(configured))
        return configured;
    const String sceneDir = fs::Path::dir(location(true), true);
    if (!sceneDir.isEmpty() && fs::Path::isDir(sceneDir))
        return sceneDir;
    String userDir;
    fs::getVantuOutputDir(userDir);
    return userDir;
}

String Scene::outputPath(const INode *pass) const
{
    if (!pass || !pass->isTypeOf(String("renderPass"))) {
        logError("Cannot compute output path for %s node '%s'.", pass ? pass->type().buf() : "",
                 pass ? pass->name().buf() : "");
        return String("");
    }

    struct PassPath {
        const INode *pass;
        String path;
    };
    ds::Vector<PassPath> passPaths;
    ds::HashMap<String, int64_t> pathCounts;
    bool duplicates = false;
    for (const vantu_sdk::Node &node : toVector(allPasses())) {
        const String path = rawPassPath(this, node.get());
        if (pathCounts.contains(path)) {
            ++pathCounts[path];
            duplicates = true;
        } else {
            pathCounts[path] = 0;
        }
        passPaths.push_back({node.get(), path});
    }

    // Of the passes sharing a path the first keeps it and the later ones are numbered 1, 2 ...
    // in their order, hence the walk from the back handing out the highest number first.
    if (duplicates) {
        for (uint64_t i = passPaths.count; i-- > 0;) {
            const String shared = passPaths[i].path;
            int64_t &count = pathCounts[shared];
            if (count <= 0)
                continue;
            const fs::Path parsed(shared, false);
            const String ext = parsed.extension().isEmpty() ? String("") : parsed.ext(true);
            passPaths[i].path =
                fs::Path::join(parsed.dir(), parsed.stem() + String(uint64_t(count)) + ext);
            --count;
        }
    }

    for (const PassPath &entry : passPaths)
        if (entry.pass == pass)
            return entry.path;
    return String("");
}

String Scene::vsiPath(const INode *pass) const
{
    if (pass) {
        if (!pass->isTypeOf(String("beautyPass")))
            logError("Computing VSI path for non-beauty pass %s.", pass->name().buf());
        return fs::Path::changeExt(outputPath(pass), String(".vsi"));
    }
    String dir;
    if (!fs::getVantuOutputDir(dir)) {
        logError("Failed to get output dir, returning current dir.");
        if (!fs::getCurrentDir(dir)) {
            logError("Failed to get current dir, returning empty string.");
            dir = String("");
        }
    }
    return fs::Path::join(dir, String("temp.vsi"));
}

String Scene::vsiTempPath(const INode *pass) const
{
    return fs::Path::changeExt(vsiPath(pass), String(".vsi.tmp"));
}

bool Scene::canResumeVsi(const INode *pass) const
{
    if (!pass || !pass->isTypeOf(String("beautyPass")))
        return false;
    const uint64_t sceneHash = hash(StringVector());
    const vantu_sdk::Node handle(const_cast<INode *>(pass));
    return vantu::canResumeVsi(vsiPath(pass), handle, sceneHash) ||
           vantu::canResumeVsi(vsiTempPath(pass), handle, sceneHash);
}

int64_t Scene::numThreads(bool interactive) const
{
    long long requested = 0;
    const vantu_sdk::Input input =
        findInput(settings(true), interactive ? "iprThreads" : "threads");
    if (!input || !input->get(requested, true, nullptr))
        requested = 0;
    // The standard library answers 0 when it cannot tell; one thread still renders.
    const int64_t hardware = std::max<int64_t>(1, int64_t(std::thread::hardware_concurrency()));
    if (requested == 0)
        return hardware;
    if (requested > 0)
        return requested;
    const int64_t remaining = hardware + requested;
    return remaining >= 0 ? remaining : 1;
}

} // namespace qx::vantu_sdk::impl
