#include "foundation/savefile.h"

#include "foundation/file.h"
#include "foundation/fs.h"
#include "foundation/os.h"
#include "foundation/path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>

namespace qx::fs {

namespace {

constexpr size_t SuffixLength = 6;

bool isLetterOrDigit(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Calls found(directory fd, entry name) for every entry of prefix's directory whose name is
// prefix's file name followed by six letters or digits.
template <class Found> void forEachSuffixed(const String &prefix, Found found)
{
    const std::string whole = prefix.buf();
    const size_t slash = whole.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : whole.substr(0, slash + 1);
    const std::string stem = slash == std::string::npos ? whole : whole.substr(slash + 1);
    if (stem.empty())
        return;
    DIR *listing = ::opendir(dir.c_str());
    if (!listing)
        return;
    const int dirFd = ::dirfd(listing);
    while (const dirent *entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name.size() != stem.size() + SuffixLength || name.compare(0, stem.size(), stem) != 0)
            continue;
        bool suffixed = true;
        for (size_t i = stem.size(); i < name.size(); ++i)
            suffixed = suffixed && isLetterOrDigit(name[i]);
        if (suffixed)
            found(dirFd, name);
    }
    ::closedir(listing);
}

} // namespace

SaveFile::SaveFile(const String &prefix, const String &replaced)
{
    // The lock is taken at once, so a cleanup sees the file unlocked only for the moment
    // between the two.
    String path;
    m_lock = openUniqueFile(prefix, path);
    if (m_lock < 0) {
        m_error = os::errorText(errno);
        return;
    }
    ::flock(m_lock, LOCK_EX);
    m_path = path;
    // Before anything is written to it: a private file's new contents are never readable by
    // more than the old ones were. Its owner may write it until it is in place, even where the
    // old file was read-only.
    unsigned taken = ~0u;
    if (!takeModeOf(m_lock, replaced, S_IRUSR | S_IWUSR, &taken)) {
        m_error = os::errorText(errno);
        ::unlink(m_path.buf());
        m_path = String();
        return;
    }
    if (taken != ~0u)
        m_mode = int(taken);
}

SaveFile::~SaveFile()
{
    if (!m_path.isNull() && !m_moved)
        ::unlink(m_path.buf());
    if (m_lock >= 0)
        ::close(m_lock);
}

bool SaveFile::moveTo(const String &target)
{
    if (m_path.isNull())
        return false;
    // The data must be on disk before the name points at it, or a power loss can leave an
    // empty file in place of a good one.
    if ((m_mode >= 0 && ::fchmod(m_lock, mode_t(m_mode)) != 0) || ::fsync(m_lock) != 0 ||
        std::rename(m_path.buf(), target.buf()) != 0) {
        m_error = os::errorText(errno);
        return false;
    }
    m_moved = true;
    syncParentDir(target);
    return true;
}

bool writeWholeFile(const String &path, const String &prefix, const void *data, uint64_t size,
                    WholeFileStep &failedStep, String &reason)
{
    SaveFile saveFile(prefix, path);
    File file;
    if (saveFile.path().isNull() ||
        !file.open(saveFile.path(), File::Mode::Write, File::Format::Binary)) {
        failedStep = WholeFileStep::Open;
        reason = saveFile.path().isNull() ? saveFile.error() : file.error();
        return false;
    }
    const bool written = file.write(data, size, Compression::None);
    if (!file.close() || !written) {
        failedStep = WholeFileStep::Write;
        reason = file.error();
        return false;
    }
    // Some file systems report a full disk only in what they end up holding.
    std::error_code sizeError;
    const auto stored = std::filesystem::file_size(saveFile.path().buf(), sizeError);
    if (sizeError || stored != size) {
        failedStep = WholeFileStep::Write;
        reason = sizeError ? os::errorText(sizeError.value()) : String("the file came out short");
        return false;
    }
    if (!saveFile.moveTo(path)) {
        failedStep = WholeFileStep::Move;
        reason = saveFile.error();
        return false;
    }
    removeSaveLeftovers(prefix);
    return true;
}

void removeSaveLeftovers(const String &prefix)
{
    const uid_t user = ::geteuid();
    forEachSuffixed(prefix, [user](int dirFd, const std::string &name) {
        const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return;
        struct stat opened;
        struct stat named;
        // Only a file of ours that nobody holds, and still the one under that name when it
        // goes.
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == user &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
            ::unlinkat(dirFd, name.c_str(), 0);
        ::close(fd);
    });
}

String privateTempPrefix()
{
    return Path::join(tempDir(), String("vantu-"));
}

void removeStalePrivateDirs(const String &prefix, int64_t olderThanSeconds)
{
    const uid_t user = ::geteuid();
    const std::time_t now = std::time(nullptr);
    std::string dir = prefix.buf();
    dir = dir.substr(0, dir.rfind('/') + 1);
    forEachSuffixed(prefix, [&](int dirFd, const std::string &name) {
        struct stat status;
        if (::fstatat(dirFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(status.st_mode) || status.st_uid != user ||
            int64_t(now) - int64_t(status.st_mtime) <= olderThanSeconds)
            return;
        removeTree(String((dir + name).c_str()));
    });
}

} // namespace qx::fs
