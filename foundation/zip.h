#pragma once

#include "foundation/string.h"

#include <cstdint>
#include <memory>

struct zip;
struct zip_source;

namespace qx {

// Whether an archive entry name stays inside the folder it is expanded into: not empty, not
// absolute and without a ".." component. Entries that fail this are never written.
bool isSafeZipEntryName(const String &name);

// Reads the entries of a zip archive. Only stored and deflated entries without encryption
// can be extracted.
class ZipReader {
public:
    ZipReader() = default;
    ~ZipReader();
    ZipReader(const ZipReader &) = delete;
    ZipReader &operator=(const ZipReader &) = delete;

    // False when the file cannot be opened as a zip archive.
    bool open(const String &path);
    // Releases the archive; false when none was open.
    bool close();

    uint64_t count() const;
    // The entry's name as stored; false when the index is out of range.
    bool name(uint64_t index, String &out) const;
    // Stored or deflated and not encrypted.
    bool supported(uint64_t index) const;
    // A directory entry: its name ends with '/' or its attributes say so.
    bool isDir(uint64_t index) const;
    // A symbolic link (by its Unix attributes).
    bool isLink(uint64_t index) const;
    // The size the archive declares for the entry's bytes once inflated; false when unknown.
    bool declaredSize(uint64_t index, uint64_t &out) const;
    // Writes the entry's bytes to target, replacing an existing file only once the whole
    // entry has been written (a link at target is replaced, not followed). An entry that
    // inflates to more than maxBytes fails before it writes more, leaving nothing, and sets
    // overflowed when given.
    bool extract(uint64_t index, const String &target, uint64_t maxBytes = UINT64_MAX,
                 bool *overflowed = nullptr) const;

private:
    ::zip *m_zip = nullptr;
};

// Writes a new zip archive. The archive goes, one piece at a time, to a save file beside the
// target that is put in its place only when it was written whole, so that a failed write
// leaves an existing file untouched, a killed one leaves what the next save removes, and no
// more than a piece of an entry is in memory at once however large the entries are.
class ZipWriter {
public:
    ZipWriter();
    ~ZipWriter();
    ZipWriter(const ZipWriter &) = delete;
    ZipWriter &operator=(const ZipWriter &) = delete;

    bool open(const String &path);
    // Adds the file at source as entry name, deflated at level (1 fastest .. 9 smallest).
    // The file is read only when the archive is finished, so a missing file may show then.
    bool addFile(const String &name, const String &source, int level);
    // Writes the archive; false when it could not be written (the target is unchanged).
    bool finish();
    // Drops an unfinished archive without writing anything.
    void discard();
    // The reason of the last failure.
    String error() const { return m_error; }

    // The save file as the archive's storage; libzip's source callback works on it.
    struct Output;

private:
    ::zip *m_zip = nullptr;
    std::unique_ptr<Output> m_output;
    String m_target;
    String m_error;
};

} // namespace qx
