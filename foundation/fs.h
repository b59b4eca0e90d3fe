#pragma once

#include "foundation/string.h"
#include "foundation/stringvector.h"

namespace qx::fs {

// Creates the directory and every missing parent; true when it exists afterwards.
bool mkDir(const String &path);
// Deletes the path when it is an existing file; does nothing otherwise.
void rmFile(const String &path);
// Copies src over dst. Refuses to copy a file onto itself (same text ignoring case, or the
// same file reached another way); true when dst is a complete copy.
bool copyFile(const String &src, const String &dst);
// Replaces dst by src, keeping the old dst as its ".bak" sibling until src is in place and
// putting it back when the move fails. src takes the permissions and group of the dst it
// replaces (see takeModeOf). False (with the system's message logged) on failure.
bool moveFile(const String &src, const String &dst);
// Gives the open file fd the permission bits of the existing regular file at like, and its
// group where this user may set it, so that a file written anew to replace another is no more
// open than the one it replaces; nothing when like is not an existing regular file (a new file
// keeps the mode the umask gives it). The bits of alsoAllow are set as well (a file still to be
// written keeps its owner's permission to write it); taken, when given, receives like's bits
// and is left alone without one. False, with errno set, when the bits could not be set.
bool takeModeOf(int fd, const String &like, unsigned alsoAllow = 0, unsigned *taken = nullptr);
// Flushes the directory that holds path, so that a rename in it outlives a power loss.
void syncParentDir(const String &path);
// Creates a new, empty file named prefix followed by six random letters and digits, with the
// permissions of any new file; its path, or the null string when none could be made. For
// writing a file beside its final place and renaming it there once complete.
String createUniqueFile(const String &prefix);
// The same, open for reading and writing: its descriptor (path set), or -1 with errno set.
int openUniqueFile(const String &prefix, String &path);
// Creates a new directory named prefix followed by six random characters that only the
// current user may enter; its path, or the null string when none could be made.
String createPrivateDir(const String &prefix);
// Deletes the directory and everything below it (links are removed, not followed); false
// when something could not be deleted.
bool removeTree(const String &path);
// Whether the path names a directory; leaves the current-error record alone.
bool isDir(const String &path);

// The running executable's canonical path, or the null string.
String exePath();
String exeDir();
bool getCurrentDir(String &out);
// VANTU_USER_DIR when it names an existing directory, else "vantu" in the home directory
// (or in the current directory), created when create is set.
bool getVantuUserDir(String &out, bool create);
// The "output" folder of the user directory, created when missing (the bool has no effect).
bool getVantuOutputDir(String &out, bool = true);
// The user directory, created when missing; else the current directory, else the null
// string (the bool has no effect).
String vantuUserDir(bool = true);
// TMPDIR, else /var/tmp/, else /tmp, else the current directory; canonical.
String tempDir();
// The user's cache directory: XDG_CACHE_HOME when it is an absolute path, else ".cache" in
// the home directory; the null string without a home directory. Not created here.
String userCacheDir();

// Finds the file a name stands for: the name itself when it is an existing file, else by its
// file name in each of dirs (and below them by its relative directory). A name ending in
// ".*" is tried with each extension of exts in each of dirs. The canonical path found, or
// the null string.
String resolvePath(const String &name, const StringVector &dirs, const StringVector &exts);

} // namespace qx::fs
