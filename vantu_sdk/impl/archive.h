#pragma once

#include "foundation/string.h"

#include <cstdint>
#include <functional>

namespace qx {
class ZipReader;
}

namespace qx::vantu_sdk::impl {

// What differs between the archives the SDK unpacks (scenes, texture sets).
struct ZipExpansion {
    // Warning, with the entry's name, for an entry that is not written.
    const char *refusedMessage = "Unsupported file in zip archive: %s";
    // Error, with the target, for a directory entry whose folder cannot be made.
    const char *dirFailedMessage = "Failed to create output dir for archive file: %s";
    // A file already at an entry's target is used as it is instead of being written again.
    bool keepExisting = false;
    // The target of a file entry given the one below the folder; empty refuses the entry.
    std::function<String(const String &target)> fileTarget;
    // Told of each file entry present at its target after its turn.
    std::function<void(const String &target)> onFile;
    // The most bytes one entry, and all entries together, may write; 0 bounds nothing.
    // Archives from users' files take the process-wide bounds (boundedZipExpansion).
    uint64_t maxEntryBytes = 0;
    uint64_t maxTotalBytes = 0;
};

// The most bytes one entry, and one archive in all, of an archive the SDK unpacks from a
// user's file may write. Process-wide; by default 4 GiB and 16 GiB.
void setZipArchiveBounds(uint64_t entryBytes, uint64_t totalBytes);
// An expansion carrying the current process-wide bounds.
ZipExpansion boundedZipExpansion();
// Logs that the archive broke the expansion's bounds; what names the thing refused.
void logZipOverBounds(const String &archive, const ZipExpansion &how, const char *what);

// Writes the entries of the open archive below dir, in archive order. An entry whose name
// is absolute or climbs out with "..", a link, and an entry the reader cannot extract are
// never written: each would let the archive put files wherever it likes. Failing entries
// are logged and skipped. False, when the expansion has bounds, if the sizes the archive
// declares break them (then nothing is written) or an entry inflates to more than it
// declares (then the expansion stops there and removes the files and folders it made; files
// it wrote over stay as written).
bool expandZipEntries(const ZipReader &zip, const String &dir, const ZipExpansion &how);

} // namespace qx::vantu_sdk::impl
