#include "foundation/fs.h"

#include "foundation/logging.h"
#include "foundation/os.h"
#include "foundation/path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

namespace qx::fs {

namespace {

constexpr char ExePathContext[] = "qx::fs::Path::exePath()";

// Whether both texts name one existing file (one device and inode), however they are spelt.
bool sameFile(const String &a, const String &b)
{
    struct stat first;
    struct stat second;
    return stat(a.buf(), &first) == 0 && stat(b.buf(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Wrapped rename: the current-error record describes it afterwards.
bool renamePath(const String &from, const String &to)
{
    os::clearCurrentError();
    const bool ok = std::rename(from.buf(), to.buf()) == 0;
    os::captureCurrentError("moveFile");
    return ok;
}

// Streams src into dst; false on any read, write or close failure.
bool streamCopy(const String &src, const String &dst)
{
    os::clearCurrentError();
    FILE *in = std::fopen(src.buf(), "rb");
    FILE *out = in ? std::fopen(dst.buf(), "wb") : nullptr;
    bool ok = in && out;
    if (ok) {
        std::unique_ptr<char[]> chunk(new char[1 << 16]);
        size_t got = 0;
        while (ok && (got = std::fread(chunk.get(), 1, 1 << 16, in)) > 0)
            ok = std::fwrite(chunk.get(), 1, got, out) == got;
        ok = ok && !std::ferror(in);
    }
    if (out && std::fclose(out) != 0)
        ok = false;
    if (in)
        std::fclose(in);
    os::captureCurrentError("copyFile");
    return ok;
}

bool tryResolve(String first, const String &stem, String ext, String second, String &result)
{
    result = String();
    if (ext == String("*"))
        return false;
    if (!ext.startsWith(String(".")))
        ext = String(".") + ext;
    // A name without extension is looked for as it is, not with a trailing dot.
    const String fileName = ext == String(".") ? stem : stem + ext;

    first = Path::dir(first, true);
    if (Path::isDir(first)) {
        const String candidate = Path::join(first, fileName);
        if (Path::isFile(candidate)) {
            result = Path::canonical(candidate);
            return true;
        }
    }
    second = Path::dir(second, true);
    if (!Path::isDir(second))
        return false;
    const String candidate = Path::join(second, fileName);
    if (!Path::isFile(candidate))
        return false;
    result = Path::canonical(candidate);
    return true;
}

} // namespace

bool mkDir(const String &path)
{
    if (path.isEmpty())
        return false;
    const Path target(path, true);
    if (target.exists())
        return target.kind() == PathKind::Directory;
    const StringVector &components = target.components();
    if (components.isEmpty()) {
        logError("Cannot split path for mkDir: %s.", target.normalized().buf());
        return false;
    }

    const bool absolute = target.normalized().startsWith(String("/"));
    String prefix = absolute ? String("/") : String("");
    for (uint64_t i = 0; i < components.count(); ++i) {
        prefix = i == 0 ? prefix + components[0] : prefix + String("/") + components[i];
        if (isDir(prefix))
            continue;
        os::clearCurrentError();
        const bool made = ::mkdir(prefix.buf(), 0777) == 0;
        const int code = errno;
        os::captureCurrentError("mkDir");
        // Another thread or process may have made it meanwhile.
        if (!made && !(code == EEXIST && isDir(prefix))) {
            logError("Failed to create dir: %s [err: %s].", prefix.buf(),
                     os::currentErrorMessage().buf());
            return false;
        }
    }
    return true;
}

void rmFile(const String &path)
{
    if (Path::isFile(path))
        std::remove(path.buf());
}

bool copyFile(const String &src, const String &dst)
{
    // Deleting the destination below would delete the source if both were one file.
    if (src.compareNoCase(dst) == 0 || sameFile(src, dst)) {
        logWarning("Cannot copy '%s' to itself.", src.buf());
        return Path::isFile(dst);
    }
    if (!Path::isFile(src))
        return false;
    if (Path::isFile(dst) && std::remove(dst.buf()) != 0) {
        logError("File copy failed, could not delete destination file: %s", dst.buf());
        return false;
    }
    if (!streamCopy(src, dst)) {
        logError("Failed to copy '%s' to '%s' (%s).", src.buf(), dst.buf(),
                 os::currentErrorMessage().buf());
        return false;
    }
    return Path::isFile(dst);
}

bool moveFile(const String &src, const String &dst)
{
    if (!Path::isFile(src)) {
        logError("Failed to move '%s' to '%s' (%s).", src.buf(), dst.buf(),
                 os::currentErrorMessage().buf());
        return false;
    }
    const String backup = Path::changeExt(dst, String(".bak"));
    // A backup name that is src or dst itself would delete what it should keep; rename
    // replaces dst in one step anyway.
    const bool useBackup =
        backup != src && backup != dst && !sameFile(backup, src) && !sameFile(backup, dst);
    bool backedUp = false;
    if (useBackup) {
        rmFile(backup);
        backedUp = Path::isFile(dst) && renamePath(dst, backup);
    }
    // The file keeps who may read it and change it: dst is gone (or the backup) once src is in
    // place.
    if (const int fd = ::open(src.buf(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); fd >= 0) {
        takeModeOf(fd, backedUp ? backup : dst);
        ::fsync(fd);
        ::close(fd);
    }
    if (!renamePath(src, dst)) {
        const String message = os::currentErrorMessage();
        if (backedUp)
            renamePath(backup, dst);
        logError("Failed to move '%s' to '%s' (%s).", src.buf(), dst.buf(), message.buf());
        return false;
    }
    syncParentDir(dst);
    if (backedUp)
        rmFile(backup);
    return true;
}

bool takeModeOf(int fd, const String &like, unsigned alsoAllow, unsigned *taken)
{
    struct stat old;
    if (like.isEmpty() || ::stat(like.buf(), &old) != 0 || !S_ISREG(old.st_mode))
        return true;
    if (taken)
        *taken = old.st_mode & 07777;
    // The group first: changing it clears the set-id bits. Only a group the user belongs to
    // may be set; otherwise the file keeps the user's own group.
    if (::fchown(fd, uid_t(-1), old.st_gid) != 0 && errno != EPERM)
        return false;
    return ::fchmod(fd, (old.st_mode & 07777) | (alsoAllow & 07777)) == 0;
}

void syncParentDir(const String &path)
{
    const std::string whole = path.buf();
    const size_t slash = whole.rfind('/');
    const std::string dir = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : whole.substr(0, slash);
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

int openUniqueFile(const String &prefix, String &path)
{
    static const char s_letters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device seed;
    std::mt19937_64 random(seed());
    std::uniform_int_distribution<size_t> pick(0, sizeof s_letters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix.buf();
        for (int i = 0; i < 6; ++i)
            name += s_letters[pick(random)];
        // O_EXCL: never an existing file or a link planted under the name.
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            path = String(name.c_str());
            return fd;
        }
        if (errno != EEXIST)
            break;
    }
    return -1;
}

String createUniqueFile(const String &prefix)
{
    String path;
    const int fd = openUniqueFile(prefix, path);
    if (fd < 0)
        return String();
    ::close(fd);
    return path;
}

String createPrivateDir(const String &prefix)
{
    std::string name = prefix.buf();
    name += "XXXXXX";
    // mkdtemp makes the directory with mode 0700 under a name nobody could have planted.
    if (!::mkdtemp(name.data()))
        return String();
    return String(name.c_str());
}

bool removeTree(const String &path)
{
    std::error_code error;
    std::filesystem::remove_all(std::filesystem::path(path.buf()), error);
    return !error;
}

bool isDir(const String &path)
{
    if (path.isEmpty())
        return false;
    struct stat status;
    return stat(Path::normalize(path).buf(), &status) == 0 && S_ISDIR(status.st_mode);
}

String exePath()
{
    // The kernel's link to the running image; its target length is unknown in advance.
    for (size_t capacity = 256; capacity <= (1u << 20); capacity *= 2) {
        std::unique_ptr<char[]> text(new char[capacity + 1]());
        const ssize_t length = readlink("/proc/self/exe", text.get(), capacity);
        if (length < 0) {
            os::setCurrentError(0, ExePathContext, "Failed to retrieve exe path");
            return String();
        }
        if (length == 0) {
            os::setCurrentError(0, ExePathContext, "Returning empty path");
            return String();
        }
        if (size_t(length) < capacity) {
            const Path path(String(text.get(), uint64_t(length)), true);
            if (!path.exists() || path.kind() != PathKind::File)
                os::setCurrentError(0, ExePathContext, "Returning non-existent path");
            return path.canonicalText();
        }
    }
    os::setCurrentError(0, ExePathContext, "Failed to retrieve exe path");
    return String();
}

String exeDir()
{
    return Path(exePath(), true).dir();
}

bool getCurrentDir(String &out)
{
    const Path current(String("."), true);
    if (current.exists() && current.kind() == PathKind::Directory) {
        out = current.canonicalText();
        return true;
    }
    out = String(".");
    return false;
}

bool getVantuUserDir(String &out, bool create)
{
    const String fromEnvironment = os::getEnv("VANTU_USER_DIR");
    if (!fromEnvironment.isEmpty() && Path::isDir(fromEnvironment)) {
        out = fromEnvironment;
        return true;
    }

    String base;
    const Path home(os::getEnv("HOME"), true);
    if (home.exists() && home.kind() == PathKind::Directory) {
        base = home.canonicalText();
    } else {
        logError("Failed to find home dir: %s", os::currentErrorMessage().buf());
        if (!getCurrentDir(base))
            return false;
    }

    out = Path::normalize(Path::join(base, String("vantu")));
    if (Path::isDir(out))
        return true;
    if (create && mkDir(out))
        return true;
    logError("Failed to %s vantu dir: %s (%s).", create ? "create" : "find", out.buf(),
             os::currentErrorMessage().buf());
    return false;
}

bool getVantuOutputDir(String &out, bool)
{
    if (!getVantuUserDir(out, true))
        return false;
    out = Path::normalize(Path::join(out, String("output")));
    if (!Path::isDir(out) && !mkDir(out)) {
        logError("Failed to %s vantu output dir: %s (%s).", "create", out.buf(),
                 os::currentErrorMessage().buf());
        return false;
    }
    return true;
}

String vantuUserDir(bool)
{
    String out;
    if (getVantuUserDir(out, true))
        return out;
    logError("Failed to get vantu dir, returning current dir.");
    if (getCurrentDir(out))
        return out;
    logError("Failed to get current dir, returning empty string.");
    return String();
}

String userCacheDir()
{
    const String cache = os::getEnv("XDG_CACHE_HOME");
    if (!cache.isEmpty() && cache.buf()[0] == '/')
        return Path::normalize(cache);
    const String home = os::getEnv("HOME");
    if (home.isEmpty() || home.buf()[0] != '/')
        return String();
    return Path::normalize(Path::join(home, String(".cache")));
}

String tempDir()
{
    Path chosen(os::getEnv("TMPDIR"), true);
    if (!(chosen.exists() && chosen.kind() == PathKind::Directory)) {
        chosen = Path(String("/var/tmp/"), true);
        if (!(chosen.exists() && chosen.kind() == PathKind::Directory))
            chosen = Path(String("/tmp"), true);
    }
    String candidate = chosen.canonicalText();
    if (!Path::isDir(candidate)) {
        String current;
        if (getCurrentDir(current)) {
            logWarning("Failed to find temp dir, using current dir (%s).",
                       os::currentErrorMessage().buf());
            candidate = current;
        } else {
            logError("Failed to find both temp and current directories (%s).",
                     os::currentErrorMessage().buf());
        }
    }
    return Path::canonical(candidate);
}

String resolvePath(const String &name, const StringVector &dirs, const StringVector &exts)
{
    String result;
    if (name.endsWith(String(".*"))) {
        const Path wildcard(name, false);
        for (const String &dir : dirs)
            for (const String &ext : exts)
                if (tryResolve(wildcard.dir(), wildcard.stem(), ext, dir, result))
                    return result;
        return String();
    }

    const Path path(name, true);
    if (path.exists() && path.kind() == PathKind::File)
        return path.canonicalText();
    const String ext = path.ext(true);
    for (const String &dir : dirs) {
        if (tryResolve(String(), path.stem(), ext, dir, result))
            return result;
        if (path.canonicalText() != path.normalized() &&
            tryResolve(String(), path.stem(), ext, Path::join(dir, path.dir()), result))
            return result;
    }
    return String();
}

} // namespace qx::fs
