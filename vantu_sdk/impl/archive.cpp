#include "vantu_sdk/impl/archive.h"

#include "foundation/fs.h"
#include "foundation/logging.h"
#include "foundation/path.h"
#include "foundation/zip.h"

#include <cstdint>

namespace qx::vantu_sdk::impl {

namespace {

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

bool expandZipEntries(const ZipReader &zip, const String &dir, const ZipExpansion &how)
{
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
            if (!fs::mkDir(target))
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
        const bool present = how.keepExisting && fs::Path(target, true).exists() &&
                             !fs::Path::isDir(target);
        if (!present) {
            if (!fs::mkDir(fs::Path::dir(target, false))) {
                logError("Failed to create zip subdir: %s", target.buf());
                continue;
            }
            // The declared sizes kept to the bounds; an entry that inflates past its own
            // declaration is a crafted archive.
            uint64_t declared = UINT64_MAX;
            if (bounded && !zip.declaredSize(i, declared))
                return false;
            bool overflowed = false;
            if (!zip.extract(i, target, declared, &overflowed)) {
                if (overflowed)
                    return false;
                logError("Failed to extract file %s from archive.", target.buf());
                continue;
            }
        }
        if (how.onFile)
            how.onFile(target);
    }
    return true;
}

} // namespace qx::vantu_sdk::impl
