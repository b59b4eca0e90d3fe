// PBR texture sets: the channels and their keywords, and finding a set's files from one of
// them or from a zip archive.

#include "vantu_sdk/impl/textureset.h"

#include "foundation/fs.h"
#include "foundation/logging.h"
#include "foundation/path.h"
#include "foundation/zip.h"
#include "vantu_sdk/impl/archive.h"
#include "vantu_sdk/impl/scene.h"
#include "vantu_sdk/impl/vantunodedefs.h"
#include "vantu_sdk/interfaces/iattrinfo.h"
#include "vantu_sdk/interfaces/ienumitem.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <initializer_list>
#include <mutex>

namespace qx::vantu_sdk::impl {

namespace {

struct ChannelInfo {
    const char *name;
    std::initializer_list<const char *> keywords;
    const char *summaryLine;
};

const ChannelInfo s_channels[s_pbrChannelCount] = {
    {"opacity", {"opa", "alpha", "mask"}, "opacity:\t\t%s"},
    {"color", {"col", "dif", "refl", "alb", "basecol"}, "color:\t\t%s"},
    {"roughness", {"rough", "rgh"}, "roughness:\t%s"},
    {"metallic", {"met"}, "metallic:\t%s"},
    {"specular", {"spec"}, "specular:\t%s"},
    {"glossiness", {"glos"}, "glossiness:\t%s"},
    {"aniso", {"aniso"}, "aniso:\t\t%s"},
    {"anisoRotation", {"rot", "anisorot"}, "anisoRotation:\t%s"},
    {"bump", {"bump"}, "bump:\t\t%s"},
    {"normal", {"nor", "nrm"}, "normal:\t\t%s"},
    {"displacement", {"disp", "height"}, "displacement:\t%s"},
    {"emission", {"emis"}, "emission:\t%s"},
    {"scattering", {"scat"}, "scattering:\t%s"},
    {"ao", {"ao", "ambiento"}, "ao:\t\t%s"},
};

// The order in which the keyword lists are gathered for the prefix search: the rotation's
// "anisorot" must be tried before the plain "aniso" it begins with.
const PbrChannel s_searchOrder[s_pbrChannelCount] = {
    PbrChannel::Opacity,       PbrChannel::Color,      PbrChannel::Roughness,
    PbrChannel::Metallic,      PbrChannel::Specular,   PbrChannel::Glossiness,
    PbrChannel::AnisoRotation, PbrChannel::Aniso,      PbrChannel::Bump,
    PbrChannel::Normal,        PbrChannel::Displacement, PbrChannel::Emission,
    PbrChannel::Scattering,    PbrChannel::Ao,
};

std::mutex s_zipLock;

// The values of the "ext" input of the pbr type, without the archive and wildcard entries.
// Read from the definition's prototype in a private scene that binds no procedures: making a
// pbr node would run its Init, which makes a texture set, which would come back here.
StringVector loadTextureExtensions()
{
    StringVector extensions;
    auto *scene = new Scene();
    scene->incRef();
    if (scene->parseDefs(vantuNodeDefsJson())) {
        const interfaces::INode *pbr = scene->findDef(String("pbr"));
        const interfaces::IInput *ext = pbr ? pbr->input(String("ext")) : nullptr;
        if (const interfaces::IAttrInfo *info = ext ? ext->info() : nullptr) {
            for (uint64_t i = 0; i < info->numEnumItems(); ++i) {
                const interfaces::IEnumItem *item = info->enumItemAt(i);
                extensions.push_back(item ? item->strValue() : String(""));
            }
            extensions.erase(String(".zip"), Comparison::Exact);
            extensions.erase(String("*"), Comparison::Exact);
        }
    }
    scene->decRef();
    return extensions;
}

// Parsing the definitions again costs about as much as the program's own load of them, and
// every process makes a texture set while it loads them (the pbr prototype's Init): the
// list is read when a set first looks at a file name, never at start.
const StringVector &textureExtensions()
{
    static const StringVector s_extensions = loadTextureExtensions();
    return s_extensions;
}

bool isImage(const String &name, const StringVector &extensions)
{
    const String dotless = fs::Path::ext(name, false);
    if (dotless.isEmpty())
        return false;
    const String dotted = fs::Path::ext(name, true);
    for (const String &extension : extensions)
        if (extension.compareNoCase(dotless) == 0 || extension.compareNoCase(dotted) == 0)
            return true;
    return false;
}

// The image files of a folder, in the order the listing gives them.
ds::Vector<fs::Path> listImages(const String &dir, const StringVector &extensions)
{
    ds::Vector<fs::Path> images;
    DIR *listing = ::opendir(dir.buf());
    if (!listing)
        return images;
    while (const dirent *entry = ::readdir(listing)) {
        const String name(entry->d_name);
        if (name == String(".") || name == String(".."))
            continue;
        const String full = dir + "/" + name;
        if (fs::Path::isDir(full) || !isImage(name, extensions))
            continue;
        images.push_back(fs::Path(full, true));
    }
    ::closedir(listing);
    return images;
}

// Gives the channel the first of the matched files whose name continues the prefix with one
// of the channel's keywords.
bool matchChannel(const ds::Vector<fs::Path> &matches, const String &prefix,
                  const StringVector &keywords, String &path)
{
    path = String("");
    for (const fs::Path &file : matches) {
        const String rest = file.file(true).removeFirst(prefix, Comparison::NoCase);
        for (const String &keyword : keywords) {
            if (rest.startsWith(keyword, Comparison::NoCase)) {
                path = file.canonicalText();
                return true;
            }
        }
    }
    return false;
}

} // namespace

PbrTextureSet::PbrTextureSet()
{
    for (StringVector &keywords : m_keywords)
        keywords = StringVector();
    clear(true);
    for (int32_t i = 0; i < s_pbrChannelCount; ++i) {
        StringVector keywords;
        for (const char *keyword : s_channels[i].keywords)
            keywords.push_back(String(keyword));
        m_keywords[i] = keywords;
    }
}

PbrTextureSet::~PbrTextureSet() = default;

void PbrTextureSet::decRef()
{
    if (m_refCount.fetch_sub(1) == 1)
        delete this;
}

int32_t PbrTextureSet::channelIndex(const String &name)
{
    for (int32_t i = 0; i < s_pbrChannelCount; ++i)
        if (name.compareNoCase(String(s_channels[i].name)) == 0)
            return i;
    return -1;
}

void PbrTextureSet::clear(bool withInput)
{
    for (String &path : m_paths)
        path = String("");
    if (withInput)
        m_inputPath = String("");
}

StringVector PbrTextureSet::extensions() const
{
    // A copy: the list is shared by every set of the process.
    return textureExtensions().dup();
}

String PbrTextureSet::summary() const
{
    StringVector lines;
    for (int32_t i = 0; i < s_pbrChannelCount; ++i)
        if (!m_paths[i].isEmpty())
            lines.push_back(String::format(s_channels[i].summaryLine, m_paths[i].buf()));
    return lines.join(String("\n"));
}

void PbrTextureSet::addMatch(const String &channel, const String &keyword)
{
    const int32_t index = channelIndex(channel);
    if (index >= 0)
        m_keywords[index].push_back(keyword);
}

void PbrTextureSet::setMatches(const String &channel, const StringVector &keywords)
{
    const int32_t index = channelIndex(channel);
    if (index >= 0)
        m_keywords[index] = keywords;
}

StringVector PbrTextureSet::getMatches(const String &channel) const
{
    const int32_t index = channelIndex(channel);
    return index >= 0 ? m_keywords[index] : StringVector();
}

StringVector PbrTextureSet::resolvedPaths() const
{
    StringVector paths;
    for (const String &path : m_paths)
        if (!path.isEmpty())
            paths.push_back(path);
    return paths;
}

void PbrTextureSet::setArchiveBounds(uint64_t entryBytes, uint64_t totalBytes)
{
    setZipArchiveBounds(entryBytes, totalBytes);
}

String PbrTextureSet::extractionRoot()
{
    const String cache = fs::userCacheDir();
    const String root = cache.isEmpty() ? String("") : fs::Path::join(cache, String("vantu/pbr"));
    struct stat status {};
    // Made private from the start; a folder that is there already must be this user's own
    // real folder, or others could plant files in it or read them.
    const bool made = !root.isEmpty() && fs::mkDir(fs::Path::dir(root, false)) &&
                      (::mkdir(root.buf(), 0700) == 0 || errno == EEXIST) &&
                      ::lstat(root.buf(), &status) == 0 && S_ISDIR(status.st_mode) &&
                      status.st_uid == ::geteuid() &&
                      ((status.st_mode & 077) == 0 || ::chmod(root.buf(), 0700) == 0);
    if (made)
        return root;
    logError("Failed to create texture set temp output dir: %s",
             (root.isEmpty() ? String("~/.cache/vantu/pbr") : root).buf());
    return String("");
}

String PbrTextureSet::extract(const String &archive, const ds::Vector<String> &keywords) const
{
    std::lock_guard lock(s_zipLock);
    const String root = extractionRoot();
    if (root.isEmpty())
        return String("");
    // One folder per archive and version of it: a namesake elsewhere, or the archive
    // rewritten meanwhile, must not find the files of another.
    const fs::Path source(archive, true);
    const String stem = source.file(false);
    const String identity = String::format("%s|%lld|%lld", archive.buf(),
                                           static_cast<long long>(source.size()),
                                           static_cast<long long>(source.modifiedTime()));
    const String dir =
        fs::Path::join(root, stem + "-" + String::format(identity.hash(), String::Radix::Hex));
    ZipReader zip;
    if (!zip.open(archive)) {
        logError("Failed to initialize zip archive: %s", archive.buf());
        return String("");
    }
    // A first extraction goes to a folder of its own and takes the archive's name only once
    // complete: a refused or interrupted one leaves nothing a later run would take as done.
    struct stat status {};
    const bool fresh = ::lstat(dir.buf(), &status) != 0;
    if (!fresh && !S_ISDIR(status.st_mode)) {
        logError("Failed to create texture set temp output dir: %s", dir.buf());
        return String("");
    }
    const String into =
        fresh ? fs::createPrivateDir(fs::Path::join(root, String(".") + stem + "-")) : dir;
    if (into.isEmpty()) {
        logError("Failed to create texture set temp output dir: %s", dir.buf());
        return String("");
    }
    String start;
    ZipExpansion how = boundedZipExpansion();
    how.keepExisting = true;
    how.onFile = [&](const String &target) {
        if (!start.isEmpty() || !isImage(target, textureExtensions()))
            return;
        // The entry's own path under the archive's name decides, not the folder's hashed
        // name, which could spell a keyword by chance.
        const String below = target.substring(into.length());
        const String named = stem + below;
        for (const String &keyword : keywords) {
            if (named.contains(keyword, Comparison::NoCase)) {
                start = dir + below;
                return;
            }
        }
    };
    const bool within = expandZipEntries(zip, into, how);
    zip.close();
    if (!within) {
        if (fresh)
            fs::removeTree(into);
        logZipOverBounds(archive, how, "texture set");
        return String("");
    }
    // Another process may have finished the same archive meanwhile; its folder is as good.
    if (fresh && ::rename(into.buf(), dir.buf()) != 0) {
        fs::removeTree(into);
        if (!fs::isDir(dir)) {
            logError("Failed to create texture set temp output dir: %s", dir.buf());
            return String("");
        }
    }
    return start;
}

uint64_t PbrTextureSet::resolve(const String &path)
{
    ds::Vector<String> keywords;
    for (PbrChannel channel : s_searchOrder)
        for (const String &keyword : m_keywords[int32_t(channel)])
            keywords.push_back(keyword);

    m_inputPath = String("");
    m_resolvedCount = 0;
    fs::Path file(path, true);
    if (!path.isEmpty() && file.isFile()) {
        m_inputPath = file.canonicalText();
        if (file.hasExt(String(".zip"))) {
            const String start = extract(m_inputPath, keywords);
            if (!start.isEmpty())
                file = fs::Path(start, true);
        }
    }
    if (m_inputPath.isEmpty() || !file.isFile()) {
        clear(false);
        return 0;
    }

    const ds::Vector<fs::Path> images = listImages(file.dir(), textureExtensions());
    const String stem = file.file(false);
    ds::Vector<fs::Path> bestMatches;
    String bestPrefix;
    for (size_t n = 0; n < stem.length(); ++n) {
        const String prefix = stem.substring(0, n);
        ds::Vector<fs::Path> matches;
        ds::Vector<String> marked;
        for (const fs::Path &image : images) {
            const String name = image.file(false);
            if (!name.startsWith(prefix, Comparison::NoCase))
                continue;
            for (const String &keyword : keywords) {
                if (marked.find(keyword) >= 0 ||
                    !name.startsWith(prefix + keyword, Comparison::NoCase))
                    continue;
                marked.push_back(keyword);
                matches.push_back(image);
            }
        }
        // A tie goes to the longer prefix.
        if (!matches.empty() && matches.count >= bestMatches.count) {
            bestMatches = matches;
            bestPrefix = prefix;
        }
    }
    if (bestMatches.empty()) {
        clear(false);
        return 0;
    }
    for (int32_t i = 0; i < s_pbrChannelCount; ++i)
        if (matchChannel(bestMatches, bestPrefix, m_keywords[i], m_paths[i]))
            ++m_resolvedCount;
    return m_resolvedCount;
}

} // namespace qx::vantu_sdk::impl
