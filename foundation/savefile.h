#pragma once

#include "foundation/string.h"

#include <cstdint>

namespace qx::fs {

// A file written beside its target and renamed over it once complete, so that the target is
// always either the old file or the whole new one. It is made under the target's prefix
// followed by six letters or digits and is locked while this object lives: a later save of the
// same target removes what killed saves left (removeSaveLeftovers) without touching a save
// still under way in another process. It takes at once the permissions and group of the file
// it is to replace (replaced, when that exists), so that neither the save nor the file it
// becomes is more open than the old one; a new file gets the mode the umask gives it.
class SaveFile {
public:
    explicit SaveFile(const String &prefix, const String &replaced = String());
    // Removes the file unless it was put in place.
    ~SaveFile();
    SaveFile(const SaveFile &) = delete;
    SaveFile &operator=(const SaveFile &) = delete;

    // The file's path; the null string when none could be made (the system's reason is in
    // error()).
    const String &path() const { return m_path; }
    // The system's reason for the last failure.
    const String &error() const { return m_error; }
    // Flushes the file to disk, renames it over target and flushes the folder, so that a power
    // loss leaves the old file or the whole new one; false, with the reason in error(), on
    // failure.
    bool moveTo(const String &target);

private:
    String m_path;
    String m_error{""};
    int m_lock = -1;
    bool m_moved = false;
    // The replaced file's permission bits, given to this one when it is put in place; -1
    // without one.
    int m_mode = -1;
};

// The step at which writeWholeFile failed.
enum class WholeFileStep { Open, Write, Move };

// Writes size bytes to path through a SaveFile under prefix, renamed into place only once the
// file system holds all of them, and then removes what killed writes under prefix left. False
// with the failed step and the system's reason; path is then as it was.
bool writeWholeFile(const String &path, const String &prefix, const void *data, uint64_t size,
                    WholeFileStep &failedStep, String &reason);

// Removes the regular files named prefix followed by six letters or digits, beside it, that
// belong to this user and that no SaveFile of any process holds: the leftovers of saves that
// were killed. Nothing else is touched.
void removeSaveLeftovers(const String &prefix);

// The prefix of the program's own folders in the temporary directory ("vantu-" there).
String privateTempPrefix();

// Removes the directories named prefix followed by six letters or digits (as createPrivateDir
// makes them), beside it, that belong to this user and were last changed more than
// olderThanSeconds ago, with everything in them. Nothing else is touched.
void removeStalePrivateDirs(const String &prefix, int64_t olderThanSeconds);

} // namespace qx::fs
