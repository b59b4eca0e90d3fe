// Writing a scene as a text file, a binary file or a zipped archive with its resources, and
// carrying the render-state files of the beauty passes over to the name saved under.

#include "vantu_sdk/impl/scene.h"

#include "foundation/file.h"
#include "foundation/fs.h"
#include "foundation/hashmap.h"
#include "foundation/logging.h"
#include "foundation/os.h"
#include "foundation/path.h"
#include "foundation/savefile.h"
#include "foundation/zip.h"
#include "vantu_sdk/impl/vsawriter.h"
#include "vantu_sdk/impl/vsxblocks.h"
#include "vantu_sdk/impl/vsxwriter.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/inodeiterator.h"
#include "vantu_sdk/node.h"
#include "vantu_sdk/scene.h"
#include "vantu_sdk/vsiheader.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace qx::vantu_sdk::impl {

using interfaces::IInput;
using interfaces::INode;
using interfaces::INodeIterator;

namespace {

ds::Vector<INode *> drain(INodeIterator *iterator)
{
    ds::Vector<INode *> nodes;
    if (!iterator)
        return nodes;
    for (INode *node = iterator->first(); node; node = iterator->next())
        nodes.push_back(node);
    iterator->decRef();
    return nodes;
}

String stringInput(const INode *node, const char *name)
{
    String value;
    const IInput *input = node ? node->input(String(name)) : nullptr;
    if (!input || !input->get(value, false, nullptr))
        return String();
    return value;
}

void setStringInput(INode *node, const char *name, const String &value)
{
    if (IInput *input = node ? node->input(String(name)) : nullptr)
        input->set(value);
}

// A folder of this process's own under the temporary directory, so that the scene file of an
// archive can be written under the archive's stem without meeting another file of that name.
// A killed save leaves it behind; the program clears such folders when it starts.
String privateTempDir()
{
    return fs::createPrivateDir(fs::privateTempPrefix());
}

void removeTree(const String &dir)
{
    std::error_code ignored;
    if (!dir.isEmpty())
        std::filesystem::remove_all(dir.buf(), ignored);
}

bool writeText(File &file, const ds::Vector<INode *> &nodes, bool writeDefaults)
{
    bool ok = VsaWriter::writeHeader(file);
    for (uint64_t i = 0; ok && i < nodes.size(); ++i)
        if (!VsaWriter::isInternal(nodes[i]))
            ok = VsaWriter::writeNode(file, nodes[i], writeDefaults);
    // Most of the text is still buffered: a full disk often shows only on closing.
    return file.close() && ok;
}

bool writeBinary(File &file, const ds::Vector<INode *> &nodes, bool writeDefaults)
{
    bool ok = writeVsxField(file, uint8_t('V'), "'V' id") &&
              writeVsxField(file, uint8_t('S'), "'S' id") &&
              writeVsxField(file, uint8_t('X'), "'X' id") && VsxFileBlock().write(file);
    for (uint64_t i = 0; ok && i < nodes.size(); ++i) {
        const INode *node = nodes[i];
        if (VsxWriter::isInternal(node))
            continue;
        ok = VsxCreateNodeBlock(node).write(file);
        // The count is read again each time: writing never adds inputs, but a node procedure
        // reached through an evaluation might.
        for (uint64_t j = 0; ok && j < node->inputCount(); ++j)
            ok = VsxWriter::writeInput(file, node->input(j), writeDefaults);
    }
    return file.close() && ok;
}

// The render-state paths of one beauty pass before and after the scene got its new path.
struct VsiInfo {
    Node pass;
    String oldVsiPath;
    String oldVsiTempPath;
    String newVsiPath;
    String newVsiTempPath;
};

// Whether the pass can resume from the render-state file at path; its iteration count.
bool resumable(const String &path, const Node &pass, uint64_t sceneHash, uint64_t &iterations)
{
    iterations = 0;
    vantu::VsiHeader header;
    if (path.isEmpty() || !header.read(path, nullptr) || !header.canResume(pass, sceneHash))
        return false;
    iterations = header.iterations;
    return true;
}

void carryOver(const VsiInfo &info, bool keptName, uint64_t sceneHash)
{
    uint64_t mainCount = 0;
    uint64_t tempCount = 0;
    if (keptName) {
        const bool mainOk = resumable(info.newVsiPath, info.pass, sceneHash, mainCount);
        const bool tempOk = resumable(info.newVsiTempPath, info.pass, sceneHash, tempCount);
        if (tempOk && (!mainOk || tempCount > mainCount))
            fs::moveFile(info.newVsiTempPath, info.newVsiPath);
        fs::rmFile(info.newVsiTempPath);
        return;
    }

    const String candidates[] = {info.oldVsiPath, info.oldVsiTempPath, info.newVsiPath,
                                 info.newVsiTempPath};
    String choice;
    uint64_t best = 0;
    for (const String &candidate : candidates) {
        uint64_t count = 0;
        const bool first = &candidate == &candidates[0];
        if (resumable(candidate, info.pass, sceneHash, count) && (first || count > best)) {
            choice = candidate;
            best = count;
        }
    }
    if (choice.isNull()) {
        fs::rmFile(info.newVsiPath);
        fs::rmFile(info.newVsiTempPath);
        return;
    }
    if (choice != info.newVsiPath)
        fs::copyFile(choice, info.newVsiPath);
    fs::rmFile(info.oldVsiTempPath);
    fs::rmFile(info.newVsiTempPath);
}

// One file of the resource list and where it goes in an archive: "res/<name>", or the top
// level for scene files. A file that would meet an entry already taken (the same name from
// another folder, or the archive's own scene file) gets the first free name
// "<stem>_<n><ext>" instead, and the archived scene names it so.
struct ArchiveEntry {
    String listed;
    bool exists = false;
    String source; // canonical
    String entry;
};

struct ArchivePlan {
    ds::Vector<ArchiveEntry> entries;
    // Canonical path to the new file stem, for the files that were renamed.
    ds::HashMap<String, String> renamed;
};

String entryName(const String &fileName)
{
    if (fileName.endsWith(String(".vsa")) || fileName.endsWith(String(".vsx")))
        return fileName;
    return fs::Path::join(String("res"), fileName);
}

ArchivePlan planArchive(const StringVector &resources, const String &sceneEntry)
{
    ArchivePlan plan;
    StringVector taken;
    taken.push_back(sceneEntry);
    for (const String &listed : resources) {
        const fs::Path path(listed, true);
        ArchiveEntry item;
        item.listed = path.normalized();
        item.exists = path.isFile();
        if (item.exists) {
            item.source = path.canonicalText();
            item.entry = entryName(path.file(true));
            for (uint64_t n = 1; taken.contains(item.entry); ++n) {
                const String stem = path.file(false) + String("_") + String(n);
                item.entry = entryName(stem + path.ext(true));
                plan.renamed.set(item.source, stem);
            }
            if (plan.renamed.contains(item.source))
                logWarning("Resource '%s' shares its name with another file of the archive; "
                           "stored as '%s'.",
                           item.source.buf(), item.entry.buf());
            taken.push_back(item.entry);
        }
        plan.entries.push_back(item);
    }
    return plan;
}

bool buildArchive(const String &archivePath, const String &sceneFile, const ArchivePlan &plan)
{
    bool ok = true;
    ZipWriter zip;
    if (!zip.open(archivePath)) {
        logError("Failed to initialize archive: %s (%s).", archivePath.buf(), zip.error().buf());
        ok = false;
    }
    if (ok && !zip.addFile(fs::Path::file(sceneFile, false, true), sceneFile, 1)) {
        logError("Failed to add file to archive: %s (%s).", sceneFile.buf(), zip.error().buf());
        ok = false;
    }
    for (uint64_t i = 0; ok && i < plan.entries.size(); ++i) {
        const ArchiveEntry &item = plan.entries[i];
        // A missing file is reported and left out; the archive is still saved.
        if (!item.exists) {
            logError("Cannot add non-existent file to archive: %s", item.listed.buf());
        } else if (!zip.addFile(item.entry, item.source, 1)) {
            logError("Failed to add file to archive: %s (%s).", item.source.buf(),
                     zip.error().buf());
            ok = false;
        }
    }
    // Finishing writes the archive beside its target and puts it in place; an existing file
    // of that name stays as it was when anything fails.
    if (ok && !zip.finish()) {
        logError("Failed to finalize archive: %s (%s).", archivePath.buf(), zip.error().buf());
        ok = false;
    }
    if (!ok) {
        zip.discard();
        logError("Failed to save VSZ: %s", archivePath.buf());
        return false;
    }
    logInfo("Saved VSZ: %s", archivePath.buf());
    return true;
}

} // namespace

bool Scene::write(const String &path)
{
    KeepAlive keepAlive(this);
    // Observers and the undo history see nothing of what writing does to the scene.
    const vantu_sdk::Scene::DisableEvents eventsOff{vantu_sdk::Scene(this)};

    String target = applyMacros(fs::Path::normalize(path));
    const bool archive = target.endsWith(String(".vsz"), Comparison::NoCase);
    const String archivePath = target;
    String tempDir;
    if (archive) {
        tempDir = privateTempDir();
        if (tempDir.isEmpty()) {
            logError("Failed to open file for writing: %s (%s).", target.buf(),
                     os::errorText(errno).buf());
            return false;
        }
        target =
            fs::Path::join(tempDir, fs::Path::file(archivePath, false, false) + String(".vsx"));
    }
    const bool keptName = fs::Path::normalize(applyMacros(m_location)) == target;
    const bool text = !archive && target.endsWith(String(".vsa"), Comparison::NoCase);

    bool writeDefaults = false;
    if (const INode *config = global(true))
        if (const IInput *input = config->input(String("writeDefaults")))
            if (!input->get(writeDefaults, false, nullptr))
                writeDefaults = false;

    ds::Vector<VsiInfo> vsiInfos;
    if (!archive)
        for (INode *pass : drain(beautyPasses()))
            vsiInfos.push_back({Node(pass), vsiPath(pass), vsiTempPath(pass), String(), String()});

    // An archive's scene file is already private to this write; any other scene file is
    // written beside its target (beside the file a link names, so the link stays) and put in
    // its place once complete.
    String destination = target;
    if (fs::Path::isFile(target))
        if (const String real = fs::Path::canonical(target); !real.isEmpty())
            destination = real;
    // A killed save leaves its file beside the target; the next save of the target removes it.
    std::unique_ptr<fs::SaveFile> saveFile;
    if (!archive && !target.isEmpty())
        saveFile = std::make_unique<fs::SaveFile>(destination + String(".tmp"), destination);
    const String written = archive ? target : saveFile ? saveFile->path() : String();
    File file;
    if (written.isEmpty() ||
        !file.open(written, File::Mode::Write, text ? File::Format::Text : File::Format::Binary)) {
        const String reason = !written.isEmpty() ? file.error()
                              : saveFile         ? saveFile->error()
                                                 : String();
        if (reason.isEmpty())
            logError("Failed to open file for writing: %s", target.buf());
        else
            logError("Failed to open file for writing: %s (%s).", target.buf(), reason.buf());
        removeTree(tempDir);
        return false;
    }

    // In an archive the resources lie in "res" beside the scene: the scene names them by file
    // name alone (and by a new name where two would meet) while it is written.
    ArchivePlan plan;
    ds::Vector<std::pair<INode *, std::pair<String, String>>> savedPaths;
    if (archive) {
        plan = planArchive(listResources(this, true, false, false),
                           fs::Path::file(target, false, true));
        for (INode *node : drain(nodes(String("inputPath"), false))) {
            const String found = plan.renamed.empty() ? String() : resolveInputPath(node, false);
            savedPaths.push_back({node, {stringInput(node, "dir"), stringInput(node, "file")}});
            setStringInput(node, "dir", String());
            if (const String *stem = plan.renamed.tryGet(found))
                setStringInput(node, "file", *stem);
        }
    }

    ds::Vector<INode *> table;
    {
        SceneLock lock(*this);
        table = m_nodeMap.values();
    }
    const bool ok =
        text ? writeText(file, table, writeDefaults) : writeBinary(file, table, writeDefaults);

    for (const auto &[node, saved] : savedPaths) {
        setStringInput(node, "dir", saved.first);
        setStringInput(node, "file", saved.second);
    }

    if (!ok) {
        logError("Failed to write file '%s' (%s).", (archive ? archivePath : target).buf(),
                 file.error().buf());
        fs::rmFile(written);
        removeTree(tempDir);
        return false;
    }

    if (archive) {
        const bool saved = buildArchive(archivePath, target, plan);
        removeTree(tempDir);
        return saved;
    }

    // One rename: the target is always either the previous file or the new one.
    if (!saveFile->moveTo(destination)) {
        logError("Failed to move '%s' to '%s' (%s).", written.buf(), destination.buf(),
                 saveFile->error().buf());
        return false;
    }
    fs::removeSaveLeftovers(destination + String(".tmp"));
    m_location = target;
    const uint64_t sceneHash = hash(StringVector());
    for (VsiInfo &info : vsiInfos) {
        info.newVsiPath = vsiPath(info.pass.get());
        info.newVsiTempPath = vsiTempPath(info.pass.get());
        carryOver(info, keptName, sceneHash);
    }
    return true;
}

} // namespace qx::vantu_sdk::impl
