#include "foundation/zip.h"

#include "foundation/fs.h"
#include "foundation/savefile.h"

#include <zip.h>

#include <sys/stat.h>

#include <cstdio>
#include <new>
#include <string>
#include <vector>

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
    close();
    int error = 0;
    m_zip = zip_open(path.buf(), ZIP_RDONLY, &error);
    return m_zip != nullptr;
}

bool ZipReader::close()
{
    if (!m_zip)
        return false;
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
    if (out && std::fclose(out) != 0)
        ok = false;
    if (ok && std::rename(temp.buf(), target.buf()) != 0)
        ok = false;
    if (!ok && !temp.isNull())
        std::remove(temp.buf());
    return ok;
}

ZipWriter::~ZipWriter()
{
    discard();
}

bool ZipWriter::open(const String &path)
{
    discard();
    // libzip would write the archive through a temporary file of its own beside the target,
    // which a killed save leaves behind under a name no later save can tell from the user's
    // files; built in memory, the archive goes to disk through a save file instead.
    zip_error_t error;
    zip_error_init(&error);
    m_buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (m_buffer) {
        zip_source_keep(m_buffer);
        m_zip = zip_open_from_source(m_buffer, ZIP_TRUNCATE, &error);
    }
    if (!m_zip) {
        m_error = String(zip_error_strerror(&error));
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
        m_error = String(zip_strerror(m_zip));
        return false;
    }
    const zip_int64_t index =
        zip_file_add(m_zip, name.buf(), data, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
        m_error = String(zip_strerror(m_zip));
        zip_source_free(data);
        return false;
    }
    if (zip_set_file_compression(m_zip, zip_uint64_t(index), ZIP_CM_DEFLATE, zip_uint32_t(level)) !=
        0) {
        m_error = String(zip_strerror(m_zip));
        return false;
    }
    return true;
}

bool ZipWriter::finish()
{
    if (!m_zip)
        return false;
    if (zip_close(m_zip) != 0) {
        m_error = String(zip_strerror(m_zip));
        discard();
        return false;
    }
    m_zip = nullptr;
    const bool written = writeArchive();
    discard();
    return written;
}

bool ZipWriter::writeArchive()
{
    std::vector<unsigned char> bytes;
    bool read = zip_source_open(m_buffer) == 0;
    if (read) {
        zip_source_seek(m_buffer, 0, SEEK_END);
        const zip_int64_t size = zip_source_tell(m_buffer);
        zip_source_seek(m_buffer, 0, SEEK_SET);
        try {
            bytes.resize(size > 0 ? size_t(size) : 0);
        } catch (const std::bad_alloc &) {
            m_error = String("out of memory");
            zip_source_close(m_buffer);
            return false;
        }
        read = size >= 0 &&
               zip_source_read(m_buffer, bytes.data(), zip_uint64_t(bytes.size())) == size;
        zip_source_close(m_buffer);
    }
    if (!read) {
        m_error = String(zip_error_strerror(zip_source_error(m_buffer)));
        return false;
    }
    fs::WholeFileStep failedStep = fs::WholeFileStep::Open;
    return fs::writeWholeFile(m_target, m_target + String(".tmp"), bytes.data(), bytes.size(),
                              failedStep, m_error);
}

void ZipWriter::discard()
{
    if (m_zip)
        zip_discard(m_zip);
    m_zip = nullptr;
    if (m_buffer)
        zip_source_free(m_buffer);
    m_buffer = nullptr;
}

} // namespace qx
