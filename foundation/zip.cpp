/*
 * Reads zip archives by entry index and writes new ones through libzip; in both directions the
 * bytes go to a temporary file that takes the real name only once it is whole. Without an open
 * archive the reader's queries answer false or 0. Writing runs as open, addFile for each entry,
 * then finish: addFile only registers a source, and finish makes libzip read the sources and send
 * the archive through outputCallback into the save file. Output is the state that callback and
 * writer share, so it must outlive the libzip archive.
 */
#include "foundation/zip.h"

#include "foundation/fs.h"
#include "foundation/os.h"
#include "foundation/savefile.h"

#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

namespace qx {

bool isSafeZipEntryName(const String &name)
{
    const std::string text = name.buf();
    if (text.empty() || text[0] == '/' || text[0] == '\\')
        return false;
    // "C:" and the like would be absolute where the archive was made.
    if (text.size() >= 2 && text[1] == ':')
        return false;
    size_t start = 0;
    // Whole components are compared, split at either kind of slash: "a/../b" and "a\..\b" fail,
    // "a..b" passes. The bound is <= because after a trailing slash start equals the size, where
    // compare still accepts an empty range.
    while (start <= text.size()) {
        size_t end = text.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = text.size();
        if (text.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

ZipReader::~ZipReader()
{
    close();
}

bool ZipReader::open(const String &path)
{
    // An archive from an earlier open is released first, so a failed open leaves the reader with
    // none.
    close();
    int error = 0;
    m_zip = zip_open(path.buf(), ZIP_RDONLY, &error);
    return m_zip != nullptr;
}

bool ZipReader::close()
{
    if (!m_zip)
        return false;
    // Discarding frees the archive without writing anything back and, unlike zip_close, has no
    // failure to report.
    zip_discard(m_zip);
    m_zip = nullptr;
    return true;
}

uint64_t ZipReader::count() const
{
    if (!m_zip)
        return 0;
    const zip_int64_t n = zip_get_num_entries(m_zip, 0);
    return n > 0 ? uint64_t(n) : 0;
}

bool ZipReader::name(uint64_t index, String &out) const
{
    // Raw means the stored bytes come back without libzip converting them to UTF-8.
    const char *text = m_zip ? zip_get_name(m_zip, index, ZIP_FL_ENC_RAW) : nullptr;
    if (!text)
        return false;
    out = String(text);
    return true;
}

bool ZipReader::supported(uint64_t index) const
{
    zip_stat_t st;
    if (!m_zip || zip_stat_index(m_zip, index, 0, &st) != 0)
        return false;
    // A field counts against the entry only when libzip marks it valid; an unrecorded method
    // passes here.
    if ((st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method != ZIP_CM_STORE &&
        st.comp_method != ZIP_CM_DEFLATE)
        return false;
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
        return false;
    return true;
}

namespace {

// The Unix file-type bits of an entry, 0 when the archive does not record them.
unsigned unixFileType(zip_t *archive, uint64_t index)
{
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (!archive || zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0)
        return 0;
    // Unix archives keep st_mode in the upper 16 bits. Attributes of 0xA1FF0000 shift down to
    // octal 120777, and the mask leaves 120000, which is S_IFLNK.
    return system == ZIP_OPSYS_UNIX ? (attributes >> 16) & S_IFMT : 0;
}

} // namespace

bool ZipReader::isDir(uint64_t index) const
{
    String entry;
    if (!name(index, entry))
        return false;
    return entry.endsWith("/") || unixFileType(m_zip, index) == S_IFDIR;
}

bool ZipReader::isLink(uint64_t index) const
{
    return unixFileType(m_zip, index) == S_IFLNK;
}

bool ZipReader::declaredSize(uint64_t index, uint64_t &out) const
{
    zip_stat_t st;
    if (!m_zip || zip_stat_index(m_zip, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
        return false;
    out = st.size;
    return true;
}

bool ZipReader::extract(uint64_t index, const String &target, uint64_t maxBytes,
                        bool *overflowed) const
{
    // Cleared before any return, so true afterwards means the size bound and not another failure.
    if (overflowed)
        *overflowed = false;
    if (!m_zip)
        return false;
    zip_file_t *entry = zip_fopen_index(m_zip, index, 0);
    if (!entry)
        return false;

    // Written under a temporary name and renamed, so that an interrupted extraction never
    // leaves half a file under the real name and a link at the target is not followed.
    const String temp = fs::createUniqueFile(target + String(".part"));
    std::FILE *out = temp.isNull() ? nullptr : std::fopen(temp.buf(), "wb");
    bool ok = out != nullptr;
    char buffer[1 << 16];
    uint64_t written = 0;
    while (ok) {
        const zip_int64_t n = zip_fread(entry, buffer, sizeof buffer);
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        // An entry may inflate to more than it declares: the bound holds for what is written.
        written += uint64_t(n);
        // Checked before the write, so the temporary file stays within the bound. With maxBytes
        // 100000 and two full buffers, the first 65536 bytes are written and the second raises the
        // total to 131072, which fails. Exactly maxBytes is still allowed.
        if (written > maxBytes) {
            if (overflowed)
                *overflowed = true;
            ok = false;
        } else if (std::fwrite(buffer, 1, size_t(n), out) != size_t(n)) {
            ok = false;
        }
    }
    if (zip_fclose(entry) != 0)
        ok = false;
    // stdio buffers its output, so a full disk may show only at this close; it has to come before
    // the rename.
    if (out && std::fclose(out) != 0)
        ok = false;
    if (ok && std::rename(temp.buf(), target.buf()) != 0)
        ok = false;
    if (!ok && !temp.isNull())
        std::remove(temp.buf());
    return ok;
}

struct ZipWriter::Output {
    explicit Output(const String &target) : saveFile(target + String(".tmp"), target)
    {
        zip_error_init(&error);
        // Opened without O_CREAT, so the save file must already exist. The callback both reads and
        // writes through this one descriptor, hence O_RDWR.
        if (!saveFile.path().isNull())
            fd = ::open(saveFile.path().buf(), O_RDWR | O_CLOEXEC);
    }
    ~Output()
    {
        if (fd >= 0)
            ::close(fd);
        zip_error_fini(&error);
    }
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    fs::SaveFile saveFile;
    int fd = -1;
    // libzip moves its read and write positions independently, so each has its own offset, used
    // with pread and pwrite instead of the descriptor's shared one.
    uint64_t writeAt = 0;
    uint64_t readAt = 0;
    uint64_t end = 0; // the length of what was written
    zip_error_t error;
    // The system's reason for a failed write, in place of libzip's text.
    String systemError;
};

namespace {

// libzip's text for the archive's last error; its system part comes from strerror, which
// would give it in the user's language.
String zipError(zip_t *archive)
{
    const os::EnglishSystemTexts english;
    return String(zip_strerror(archive));
}

// Records the failure for libzip, which fetches it with ZIP_SOURCE_ERROR, and keeps the system's
// text for finish. Returns -1 so that a callback case can return it directly.
zip_int64_t failWith(ZipWriter::Output &out, int zipCode, int systemCode)
{
    zip_error_set(&out.error, zipCode, systemCode);
    if (systemCode != 0)
        out.systemError = os::errorText(systemCode);
    return -1;
}

// libzip's storage for the archive it writes: the save file, written and read in place.
zip_int64_t outputCallback(void *state, void *data, zip_uint64_t length, zip_source_cmd_t command)
{
    ZipWriter::Output &out = *static_cast<ZipWriter::Output *>(state);
    switch (command) {
    case ZIP_SOURCE_SUPPORTS: return ZIP_SOURCE_SUPPORTS_WRITABLE;
    case ZIP_SOURCE_STAT: {
        zip_stat_t *st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &out.error);
        if (!st)
            return -1;
        zip_stat_init(st);
        st->size = out.end;
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&out.error, data, length);
    case ZIP_SOURCE_OPEN: out.readAt = 0; return 0;
    case ZIP_SOURCE_READ: {
        // Clamped to what was written: with end 100 and readAt 90, a request for 50 bytes reads
        // 10. The inner min keeps the unsigned subtraction from wrapping if readAt lies past end.
        const uint64_t n = std::min<uint64_t>(length, out.end - std::min(out.end, out.readAt));
        ssize_t got = 0;
        do
            got = ::pread(out.fd, data, size_t(n), off_t(out.readAt));
        while (got < 0 && errno == EINTR);
        if (got < 0)
            return failWith(out, ZIP_ER_READ, errno);
        out.readAt += uint64_t(got);
        return got;
    }
    case ZIP_SOURCE_SEEK: {
        const zip_int64_t at =
            zip_source_seek_compute_offset(out.readAt, out.end, data, length, &out.error);
        if (at < 0)
            return -1;
        out.readAt = uint64_t(at);
        return 0;
    }
    case ZIP_SOURCE_TELL: return zip_int64_t(out.readAt);
    // Nothing to do: the descriptor belongs to Output, and finish moves the file into place after
    // its own checks.
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_COMMIT_WRITE:
    case ZIP_SOURCE_FREE: return 0;
    case ZIP_SOURCE_BEGIN_WRITE:
    case ZIP_SOURCE_ROLLBACK_WRITE:
    case ZIP_SOURCE_REMOVE:
        // An archive without entries is an empty file, as it always was.
        if (::ftruncate(out.fd, 0) != 0)
            return failWith(out, ZIP_ER_WRITE, errno);
        out.writeAt = out.end = 0;
        return 0;
    case ZIP_SOURCE_WRITE: {
        const char *from = static_cast<const char *>(data);
        for (zip_uint64_t left = length; left > 0;) {
            const ssize_t n = ::pwrite(out.fd, from, size_t(left), off_t(out.writeAt));
            if (n < 0 && errno == EINTR)
                continue;
            // A write that makes no progress is reported as a full disk; retrying it could loop
            // forever.
            if (n <= 0)
                return failWith(out, ZIP_ER_WRITE, n < 0 ? errno : ENOSPC);
            from += n;
            left -= zip_uint64_t(n);
            out.writeAt += uint64_t(n);
        }
        // Rewriting earlier bytes must not shrink the length: with end 1000, 30 bytes written at 0
        // leave writeAt at 30 and end at 1000.
        out.end = std::max(out.end, out.writeAt);
        return zip_int64_t(length);
    }
    case ZIP_SOURCE_SEEK_WRITE: {
        const zip_int64_t at =
            zip_source_seek_compute_offset(out.writeAt, out.end, data, length, &out.error);
        if (at < 0)
            return -1;
        out.writeAt = uint64_t(at);
        return 0;
    }
    case ZIP_SOURCE_TELL_WRITE: return zip_int64_t(out.writeAt);
    default: return failWith(out, ZIP_ER_OPNOTSUPP, 0);
    }
}

} // namespace

ZipWriter::ZipWriter() = default;

ZipWriter::~ZipWriter()
{
    discard();
}

bool ZipWriter::open(const String &path)
{
    discard();
    // libzip would write the archive through a temporary file of its own beside the target,
    // which a killed save leaves behind under a name no later save can tell from the user's
    // files: it writes to a save file of ours instead.
    m_output = std::make_unique<Output>(path);
    if (m_output->fd < 0) {
        // The reason is taken before discard, which destroys the save file and may change errno.
        m_error =
            m_output->saveFile.path().isNull() ? m_output->saveFile.error() : os::errorText(errno);
        discard();
        return false;
    }
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *storage = zip_source_function_create(outputCallback, m_output.get(), &error);
    if (storage) {
        m_zip = zip_open_from_source(storage, ZIP_TRUNCATE, &error);
        // An opened archive owns its source, but after a failed open the source is still ours to
        // free. Freeing it calls outputCallback again, so m_output must still exist here.
        if (!m_zip)
            zip_source_free(storage);
    }
    if (!m_zip) {
        {
            const os::EnglishSystemTexts english;
            m_error = String(zip_error_strerror(&error));
        }
        zip_error_fini(&error);
        discard();
        return false;
    }
    zip_error_fini(&error);
    m_target = path;
    return true;
}

bool ZipWriter::addFile(const String &name, const String &source, int level)
{
    if (!m_zip)
        return false;
    zip_source_t *data = zip_source_file(m_zip, source.buf(), 0, -1);
    if (!data) {
        m_error = zipError(m_zip);
        return false;
    }
    // The overwrite flag makes a second entry of the same name replace the first instead of
    // failing. On success the archive takes over data, so only the failure branch below frees it.
    const zip_int64_t index =
        zip_file_add(m_zip, name.buf(), data, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
        m_error = zipError(m_zip);
        zip_source_free(data);
        return false;
    }
    if (zip_set_file_compression(m_zip, zip_uint64_t(index), ZIP_CM_DEFLATE, zip_uint32_t(level)) !=
        0) {
        m_error = zipError(m_zip);
        return false;
    }
    return true;
}

bool ZipWriter::finish()
{
    if (!m_zip)
        return false;
    // The sources are read, compressed and written here. On failure the archive stays open, so its
    // error can still be read before discard frees it.
    if (zip_close(m_zip) != 0) {
        m_error = m_output->systemError.isEmpty() ? zipError(m_zip) : m_output->systemError;
        discard();
        return false;
    }
    // A successful zip_close has freed the archive; without this, discard would free it again.
    m_zip = nullptr;
    // Some file systems report a full disk only in what they end up holding.
    struct stat stored {};
    bool ok = ::fstat(m_output->fd, &stored) == 0;
    if (!ok)
        m_error = os::errorText(errno);
    else if (uint64_t(stored.st_size) != m_output->end) {
        m_error = String("the file came out short");
        ok = false;
    }
    if (ok && !m_output->saveFile.moveTo(m_target)) {
        m_error = m_output->saveFile.error();
        ok = false;
    }
    // Uses the same name pattern as Output, and runs only after the new archive is in place.
    if (ok)
        fs::removeSaveLeftovers(m_target + String(".tmp"));
    discard();
    return ok;
}

void ZipWriter::discard()
{
    // The archive goes before m_output because freeing its source still calls outputCallback with
    // that Output. Calling discard again is harmless, as both members are then empty.
    if (m_zip)
        zip_discard(m_zip);
    m_zip = nullptr;
    m_output.reset();
}

} // namespace qx
