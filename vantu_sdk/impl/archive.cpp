#include "vantu_sdk/impl/archive.h"

#include "foundation/fs.h"
#include "foundation/logging.h"
#include "foundation/path.h"
#include "foundation/vector.h"
#include "foundation/zip.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdint>

namespace qx::vantu_sdk::impl {

namespace {

std::atomic<uint64_t> s_maxEntryBytes{uint64_t(4) << 30};
std::atomic<uint64_t> s_maxArchiveBytes{uint64_t(16) << 30};

// Whether anything, a dangling link too, is at the path.
bool occupied(const String &path)
{
    struct stat status {};
    return ::lstat(path.buf(), &status) == 0;
}

// What one expansion made, so that a refused archive can be taken back out.
class Made {
public:
    // Makes the folder and its missing parents, noting the outermost one that was missing.
    bool mkDir(const String &path)
    {
        String missing;
        for (String at = path; !at.isEmpty() && !occupied(at);) {
            missing = at;
            const String up = fs::Path::dir(at, false);
            if (up == at)
                break;
            at = up;
        }
        if (!missing.isEmpty())
            m_dirs.push_back(missing);
        return fs::mkDir(path);
    }
    void file(const String &path) { m_files.push_back(path); }
    void undo() const
    {
        for (const String &file : m_files)
            fs::rmFile(file);
        for (const String &dir : m_dirs)
            fs::removeTree(dir);
    }

private:
    ds::Vector<String> m_files;
    ds::Vector<String> m_dirs;
};

// Whether the entry would be written at all, the name checks of the expansion aside.
bool writable(const ZipReader &zip, uint64_t i, String &name)
{
    return zip.name(i, name) && isSafeZipEntryName(name) && !zip.isLink(i) && zip.supported(i) &&
           !zip.isDir(i);
}

// Whether the sizes the archive declares for the entries it would write keep to the bounds.
bool declaredWithinBounds(const ZipReader &zip, const ZipExpansion &how)
{
    uint64_t total = 0;
    for (uint64_t i = 0; i < zip.count(); ++i) {
        String name;
        uint64_t size = 0;
        if (!writable(zip, i, name))
            continue;
        if (!zip.declaredSize(i, size) || (how.maxEntryBytes && size > how.maxEntryBytes))
            return false;
        total += size;
        if (how.maxTotalBytes && total > how.maxTotalBytes)
            return false;
    }
    return true;
}

} // namespace

void setZipArchiveBounds(uint64_t entryBytes, uint64_t totalBytes)
{
    s_maxEntryBytes.store(entryBytes);
    s_maxArchiveBytes.store(totalBytes);
}

ZipExpansion boundedZipExpansion()
{
    ZipExpansion how;
    how.maxEntryBytes = s_maxEntryBytes.load();
    how.maxTotalBytes = s_maxArchiveBytes.load();
    return how;
}

void logZipOverBounds(const String &archive, const ZipExpansion &how, const char *what)
{
    logError("Zip archive '%s' unpacks to more than its entries declare or than %llu bytes "
             "(%llu for one file); the %s is refused.",
             archive.buf(), static_cast<unsigned long long>(how.maxTotalBytes),
             static_cast<unsigned long long>(how.maxEntryBytes), what);
}

bool expandZipEntries(const ZipReader &zip, const String &dir, const ZipExpansion &how)
{
    Made made;
    const bool bounded = how.maxEntryBytes || how.maxTotalBytes;
    if (bounded && !declaredWithinBounds(zip, how))
        return false;
    for (uint64_t i = 0; i < zip.count(); ++i) {
        String name;
        if (!zip.name(i, name)) {
            logError("Failed to extract filename %llu from archive.",
                     static_cast<unsigned long long>(i));
            continue;
        }
        if (!isSafeZipEntryName(name) || zip.isLink(i) || !zip.supported(i)) {
            logWarning(how.refusedMessage, name.buf());
            continue;
        }
        String target = fs::Path::join(dir, name);
        if (zip.isDir(i)) {
            if (!made.mkDir(target))
                logError(how.dirFailedMessage, target.buf());
            continue;
        }
        if (how.fileTarget) {
            target = how.fileTarget(target);
            if (target.isEmpty()) {
                logWarning(how.refusedMessage, name.buf());
                continue;
            }
        }
        const bool present =
            how.keepExisting && fs::Path(target, true).exists() && !fs::Path::isDir(target);
        if (!present) {
            if (!made.mkDir(fs::Path::dir(target, false))) {
                logError("Failed to create zip subdir: %s", target.buf());
                continue;
            }
            // The declared sizes kept to the bounds; an entry that inflates past its own
            // declaration is a crafted archive.
            uint64_t declared = UINT64_MAX;
            if (bounded && !zip.declaredSize(i, declared)) {
                made.undo();
                return false;
            }
            const bool fresh = !occupied(target);
            bool overflowed = false;
            if (!zip.extract(i, target, declared, &overflowed)) {
                if (overflowed) {
                    made.undo();
                    return false;
                }
                logError("Failed to extract file %s from archive.", target.buf());
                continue;
            }
            if (fresh)
                made.file(target);
        }
        if (how.onFile)
            how.onFile(target);
    }
    return true;
}

} // namespace qx::vantu_sdk::impl
