/*
 * Reads and writes files as text or raw binary through one large buffer laid over an unbuffered
 * stdio stream. The public File mostly forwards to a reference-counted impl::File; readAt goes to
 * the descriptor instead. Typed writes pick an encoding by format and end in writeInternal, typed
 * reads end in readInternal. The same buffer is the window of loaded bytes when reading and the
 * bytes not yet written when writing, with fill counting those used or held. A file must be opened
 * first, and close, or the destructor, sends out what is still held.
 */
#include "foundation/file.h"

#include "foundation/buffertext.h"
#include "foundation/fileimpl.h"
#include "foundation/number.h"
#include "foundation/os.h"
#include "foundation/path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace qx {

namespace {

constexpr uint64_t HeaderFieldMax = 32;
// No number text is longer; a longer token in a file is consumed but cannot parse.
constexpr uint64_t TokenMax = 1024;

// Sizes the vector to exactly n zeroed bytes.
void allocateBytes(ds::Vector<uint8_t> &bytes, uint64_t n)
{
    bytes.reserve(0);
    bytes.reserve(n);
    std::memset(bytes.data, 0, n);
    bytes.count = n;
}

// The system's text for errno, for the messages of failed writes: "No space left on device".
qx::String systemReason()
{
    // errno is overwritten by later calls, so this has to run directly after the call that failed.
    return os::errorText(errno);
}

} // namespace

namespace impl {

// Defined here so that value-initialisation does not zero the 1 MiB buffer.
File::File()
{
}

File::~File()
{
    close();
}

bool File::open(const qx::String &path, qx::File::Mode newMode, qx::File::Format newFormat)
{
    // Comes before mode and format are set, since close flushes by the old mode and then resets
    // both to Read and Text.
    close();
    mode = newMode;
    format = newFormat;

    const bool append = mode == qx::File::Mode::WriteAtEnd;
    const qx::String target = fs::Path::isFile(path, true) ? fs::Path::canonical(path) : path;
    file = std::fopen(target.buf(), writing() ? (append ? "ab" : "wb") : "rb");
    if (!file) {
        error = systemReason();
        return false;
    }
    // The 1 MiB buffer is the only one: what leaves it is in the file.
    std::setvbuf(file, nullptr, _IONBF, 0);

    // fopen accepts directories for reading; their "size" is meaningless.
    struct stat status;
    if (fstat(fileno(file), &status) != 0 || S_ISDIR(status.st_mode)) {
        std::fclose(file);
        file = nullptr;
        return false;
    }
    if (append || !writing()) {
        if (fseeko(file, 0, SEEK_END) != 0 || ftello(file) < 0) {
            std::fclose(file);
            file = nullptr;
            return false;
        }
        // A snapshot for the bounds checks of the reads: bytes added to the file later are not
        // seen. A file opened for plain writing keeps the 0 that close left.
        size = uint64_t(ftello(file));
    }
    if (append) {
        // filePos is where the stream stands and position where the caller stands, bytes in the
        // buffer included. Appending 10 bytes to a file of 500 moves position to 510 at once,
        // filePos only when the buffer goes out.
        filePos = size;
        position = int64_t(size);
    } else if (!writing()) {
        if (fseeko(file, 0, SEEK_SET) != 0 || ftello(file) != 0) {
            std::fclose(file);
            file = nullptr;
            error = "Failed to rewind file while opening.";
            return false;
        }
    }
    return true;
}

// Reports any failed write since open, not just one in its own steps, so its result tells whether
// the written file is complete. error is kept after a failure, while the rest returns to the state
// of an unopened file.
bool File::close()
{
    error = "";
    bool ok = true;
    if (file) {
        ok = flush();
        // The first failure tells why: a full disk shows in a write, the flush or only here.
        if (std::fclose(file) != 0 && ok) {
            ok = false;
            error = systemReason();
        }
        file = nullptr;
        // An earlier lost write wins over what the closing steps report: flush has cleared error,
        // and it may well succeed after bytes before it were dropped.
        if (!lostWrite.isNull()) {
            ok = false;
            error = lostWrite;
        }
    }
    lostWrite = qx::String();
    mode = qx::File::Mode::Read;
    format = qx::File::Format::Text;
    size = filePos = bufStart = bufEnd = fill = 0;
    position = 0;
    return ok;
}

// Writing sends the held bytes to the file; reading drops the window. Either way the stream then
// stands where the caller stands, which seek and read() build on.
bool File::flush()
{
    error = "";
    if (!file)
        return true;
    if (!writing()) {
        // Dropping the window must not lose the logical position: the stream stands at the
        // window's end, so it is put back where reading left off.
        const uint64_t logical = readPosition();
        // With 1000 bytes loaded from the start and 100 of them read, filePos is 1000 and logical
        // 100, so the stream goes back to 100.
        if (logical != filePos && fseeko(file, off_t(logical), SEEK_SET) == 0)
            filePos = logical;
        bufStart = bufEnd = fill = 0;
        return true;
    }
    bool ok = true;
    if (fill > 0) {
        if (std::fwrite(buffer, 1, fill, file) != fill) {
            error = systemReason();
            ok = false;
        }
        // Cleared after a failure too: the bytes are given up rather than tried again, and
        // lostWrite keeps the fact for close.
        fill = 0;
    }
    if (std::fflush(file) != 0 && ok) {
        error = systemReason();
        ok = false;
    }
    if (!ok && lostWrite.isNull())
        lostWrite = error;
    const off_t streamPos = ftello(file);
    if (streamPos < 0) {
        error = "Tell failed.";
        return false;
    }
    filePos = uint64_t(streamPos);
    position = streamPos;
    return ok;
}

int64_t File::seek(int64_t offset, int whence)
{
    if (!file) {
        error = "Cannot seek, file is not opened.";
        return 0;
    }
    // Held bytes must reach the file before the stream moves, or they would land at the new place.
    // When reading, this also puts the stream back to the caller's position, which makes SEEK_CUR
    // count from there.
    flush();
    if (fseeko(file, off_t(offset), whence) != 0) {
        error = "Seek failed, returning zero.";
        return 0;
    }
    const off_t streamPos = ftello(file);
    if (streamPos < 0) {
        error = "Tell failed.";
        return -1;
    }
    filePos = uint64_t(streamPos);
    position = streamPos;
    return streamPos;
}

bool File::okToRead()
{
    // Tested before the mode, because close leaves the mode at Read: a closed file would otherwise
    // pass.
    if (!file) {
        error = "File not successfully opened, cannot read.";
        return false;
    }
    if (writing()) {
        error = "Cannot read while in write mode.";
        return false;
    }
    return true;
}

bool File::okToWrite()
{
    if (!file) {
        error = "File not successfully opened, cannot write.";
        return false;
    }
    if (!writing()) {
        error = "Cannot write while in read mode.";
        return false;
    }
    return true;
}

uint64_t File::readPosition() const
{
    // The next byte to hand out is at bufStart + fill while unread bytes remain, else at filePos,
    // the end of the window. A window from 2000 to 3000 gives 2250 with fill 250 and 3000 with
    // fill 1000.
    return bufEnd - bufStart > fill ? bufStart + fill : filePos;
}

bool File::loadBuffer()
{
    // After a seek past the end filePos exceeds size, and the plain difference would wrap to a
    // huge number.
    const uint64_t left = size > filePos ? size - filePos : 0;
    const uint64_t chunk = left < BufferSize ? left : BufferSize;
    if (chunk == 0) {
        error = "Attempted to read beyond file size.";
        return false;
    }
    if (!readStream(buffer, chunk))
        return false;
    bufStart = filePos;
    bufEnd = filePos + chunk;
    filePos += chunk;
    fill = 0;
    return true;
}

bool File::readInternal(void *destination, uint64_t n)
{
    const uint64_t start = readPosition();
    // The whole request is checked before anything is consumed, and as a subtraction so that start
    // + n cannot overflow: with size 100 and n 8 the last start allowed is 92.
    if (n > size || start > size - n) {
        error = "Attempted to read beyond file size.";
        return false;
    }
    auto *out = static_cast<uint8_t *>(destination);
    while (n > 0) {
        uint64_t available = bufEnd - bufStart - fill;
        // A request at least as large as the buffer skips it, but only once the window is used up;
        // bytes already loaded are handed out first to keep the order.
        if (available == 0 && n >= BufferSize)
            return readDirect(out, n);
        if (available == 0) {
            if (!loadBuffer())
                return false;
            available = bufEnd - bufStart;
        }
        const uint64_t count = available < n ? available : n;
        std::memcpy(out, buffer + fill, count);
        fill += count;
        position += int64_t(count);
        out += count;
        n -= count;
    }
    return true;
}

bool File::readStream(void *out, uint64_t n)
{
    const uint64_t got = std::fread(out, 1, n, file);
    if (got < n) {
        error = qx::String::format("Fread failed. Requested %llu, read %llu.",
                                   (unsigned long long)n, (unsigned long long)got);
        // Keep the stream where the next load expects it.
        fseeko(file, off_t(filePos), SEEK_SET);
        bufStart = bufEnd = fill = 0;
        return false;
    }
    return true;
}

bool File::readDirect(uint8_t *out, uint64_t n)
{
    if (!readStream(out, n))
        return false;
    filePos += n;
    bufStart = bufEnd = filePos;
    fill = 0;
    position += int64_t(n);
    return true;
}

bool File::peek(uint8_t &byte)
{
    if (mode != qx::File::Mode::Read) {
        error = "File::peek() only supported in read mode.";
        return false;
    }
    if (!readInternal(&byte, 1))
        return false;
    // The byte is still in the buffer: step back over it.
    --fill;
    --position;
    return true;
}

// Takes raw bytes for the write methods without checking mode or stream, so callers run okToWrite
// first. True means accepted, not yet in the file: a piece that fits stays in the buffer, and its
// failure may show only in a later write, flush or close.
bool File::writeInternal(const void *source, uint64_t n)
{
    // The held bytes have to leave before a piece that no longer fits, whether that is then
    // buffered or written directly, or the order in the file would change.
    if (fill + n > BufferSize && fill > 0) {
        const uint64_t written = std::fwrite(buffer, 1, fill, file);
        if (written != fill) {
            error = systemReason();
            lostWrite = lostWrite.isNull() ? error : lostWrite;
            fill = 0;
            return false;
        }
        filePos += fill;
        fill = 0;
    }
    if (n > BufferSize) {
        const uint64_t written = std::fwrite(source, 1, n, file);
        if (written != n) {
            error = systemReason();
            lostWrite = lostWrite.isNull() ? error : lostWrite;
            return false;
        }
        filePos += n;
    } else if (n > 0) {
        std::memcpy(buffer + fill, source, n);
        fill += n;
    }
    position += int64_t(n);
    return true;
}

bool File::writeText(const qx::String &text)
{
    return writeInternal(text.buf(), text.length());
}

// As text the number is written in digits, as binary in the machine's byte order, here and in the
// overloads below. No separator is added, so text writes of 1 and 2 in a row give 12.
bool File::write(uint8_t value)
{
    if (!okToWrite())
        return false;
    return textWriting() ? writeText(qx::String(uint32_t(value))) : writeInternal(&value, 1);
}

bool File::write(uint16_t value)
{
    if (!okToWrite())
        return false;
    return textWriting() ? writeText(qx::String(uint32_t(value))) : writeInternal(&value, 2);
}

bool File::write(uint32_t value)
{
    if (!okToWrite())
        return false;
    return textWriting() ? writeText(qx::String(value)) : writeInternal(&value, 4);
}

bool File::write(uint64_t value)
{
    if (!okToWrite())
        return false;
    return textWriting() ? writeText(qx::String(value)) : writeInternal(&value, 8);
}

bool File::write(float value)
{
    if (!okToWrite())
        return false;
    return textWriting() ? writeText(formatExact(value)) : writeInternal(&value, 4);
}

bool File::write(double value)
{
    if (!okToWrite())
        return false;
    return textWriting() ? writeText(formatExact(value)) : writeInternal(&value, 8);
}

bool File::write(const qx::String &text)
{
    if (!okToWrite())
        return false;
    // Binary text has no end mark, so an 8-byte length goes ahead for read(String &) to follow: 3
    // characters take 11 bytes. Text format writes the characters alone.
    if (binaryWriting() && !write(uint64_t(text.length())))
        return false;
    return writeText(text);
}

// Lays out the header that readBlockHeader takes apart. For 1000 bytes packed into 300 the text
// form is .1.1000.300. and the binary form is 21 bytes: three of marker, two numbers of 8 and a
// dot after each.
bool File::writeLengthPrefixes(uint64_t rawSize, uint64_t packedSize)
{
    if (!okToWrite())
        return false;
    return writeInternal(".", 1) && writeInternal("1", 1) && writeInternal(".", 1) &&
           write(rawSize) && writeInternal(".", 1) && write(packedSize) && writeInternal(".", 1);
}

bool File::write(const void *data, uint64_t n, Compression compression)
{
    if (!okToWrite())
        return false;
    if (compression == Compression::None)
        return n == 0 || (data && writeInternal(data, n));
    // Empty input skips compress; a header with two zeros stands alone, and read takes it as an
    // empty block.
    if (compression == Compression::Zlib && (!data || n == 0))
        return writeLengthPrefixes(0, 0);
    // Text format asks for hexadecimal, so packed.count, and with it the second number of the
    // header, counts two characters per packed byte.
    const ds::Vector<uint8_t> packed =
        compress(static_cast<const uint8_t *>(data), n, textWriting(), compression);
    if (packed.empty()) {
        error = "Compression failed.";
        return false;
    }
    return writeLengthPrefixes(n, packed.count) && writeInternal(packed.data, packed.count);
}

qx::String File::read()
{
    if (!okToRead())
        return qx::String();
    if (binaryReading()) {
        error = "File::read() is not supported in binary mode.";
        return qx::String();
    }
    const int64_t saved = position;
    std::unique_ptr<char[]> text(new (std::nothrow) char[size + 1]);
    if (!text) {
        error = "Failed to read file.";
        return qx::String();
    }
    // seek also drops the window and puts the stream at 0, which fread needs as it goes round the
    // buffer here.
    seek(0, SEEK_SET);
    const uint64_t got = std::fread(text.get(), 1, size, file);
    seek(saved, SEEK_SET);
    // Judged only after seeking back, because the flush inside seek clears error.
    if (got < size) {
        error = "Failed to read file.";
        return qx::String();
    }
    text[size] = '\0';
    return qx::String(text.get());
}

bool File::read(qx::String &text)
{
    if (!okToRead())
        return false;
    uint64_t length = 0;
    if (!readInternal(&length, 8))
        return false;
    if (length == 0) {
        text = qx::String("");
        return true;
    }
    // A corrupt length must not become a huge allocation.
    if (length > size - readPosition()) {
        error = "Attempted to read beyond file size.";
        return false;
    }
    std::unique_ptr<char[]> bytes(new (std::nothrow) char[length]);
    if (!bytes) {
        error = "Attempted to read beyond file size.";
        return false;
    }
    if (!readInternal(bytes.get(), length))
        return false;
    text = qx::String(bytes.get(), length);
    return true;
}

bool File::readTextField(uint64_t &value)
{
    char field[HeaderFieldMax + 1] = {};
    // Up to 32 characters and then a dot are accepted; a 33rd that is no dot ends the attempt, so
    // a damaged header cannot make this read on through the file.
    for (uint64_t i = 0; i <= HeaderFieldMax; ++i) {
        char c = 0;
        if (!readInternal(&c, 1))
            return false;
        if (c == '.') {
            field[i] = '\0';
            return qx::String::parse(qx::String(field), value, qx::String::Radix::Dec);
        }
        if (i == HeaderFieldMax)
            return false;
        field[i] = c;
    }
    return false;
}

bool File::readBlockHeader(uint64_t &rawSize, uint64_t &packedSize)
{
    char marker[3] = {};
    if (!readInternal(marker, 3) || marker[0] != '.' || marker[1] != '1' || marker[2] != '.')
        return false;
    if (binaryReading()) {
        char dot1 = 0;
        char dot2 = 0;
        return readInternal(&rawSize, 8) && readInternal(&dot1, 1) && dot1 == '.' &&
               readInternal(&packedSize, 8) && readInternal(&dot2, 1) && dot2 == '.';
    }
    return readTextField(rawSize) && readTextField(packedSize);
}

// Without compression the vector's count says how many bytes to read; an empty vector asks for the
// whole file, which works only from its start, as size bytes must lie ahead. With Zlib the block's
// header decides.
bool File::read(ds::Vector<uint8_t> &data, Compression compression)
{
    if (!okToRead())
        return false;
    if (compression == Compression::None) {
        if (data.empty()) {
            try {
                allocateBytes(data, size);
            } catch (const std::bad_alloc &) {
                error = "Attempted to read beyond file size.";
                return false;
            }
        }
        return readInternal(data.data, data.count);
    }

    data.reserve(0);
    uint64_t rawSize = 0;
    uint64_t packedSize = 0;
    if (!readBlockHeader(rawSize, packedSize)) {
        error = "Failed to read un/compressed length.";
        return false;
    }
    if (packedSize == 0)
        return true;
    // Sizes from a corrupt or hostile file are checked before anything is allocated.
    const bool hex = textReading();
    // Hexadecimal spends two characters per byte: 300 of them hold 150 bytes, which inflate to at
    // most 150 * 1032 + 1024 = 155824.
    if (rawSize > maxInflatedSize(hex ? packedSize / 2 : packedSize)) {
        error = "Failed to read un/compressed length.";
        return false;
    }
    if (packedSize > size - readPosition()) {
        error = "Failed to read compressed buffer.";
        return false;
    }
    ds::Vector<uint8_t> packed;
    try {
        allocateBytes(packed, packedSize);
    } catch (const std::bad_alloc &) {
        error = "Failed to read compressed buffer.";
        return false;
    }
    if (!readInternal(packed.data, packedSize)) {
        error = "Failed to read compressed buffer.";
        return false;
    }
    ds::Vector<uint8_t> result = decompress(packed.data, packedSize, hex, rawSize);
    if (result.empty()) {
        error = qx::String::format(
            "Failed to decompress data (compressed size: %llu, decompressed size: %llu).",
            (unsigned long long)packedSize, (unsigned long long)rawSize);
        return false;
    }
    data.swap(result);
    return true;
}

bool File::checkBufRef(BufRef &view, uint64_t &typeSize, uint64_t &typeElemSize,
                       uint64_t &typeElemCount)
{
    return qx::checkBufRef(view, typeSize, typeElemSize, typeElemCount, error);
}

// Takes the view by value, so the stride checkBufRef fills in stays local. Three forms come out:
// one-byte components as a zlib block in either format, larger ones as raw bytes in binary or as
// numbers separated by single spaces in text.
bool File::write(BufRef view, bool)
{
    uint64_t itemSize = 0;
    uint64_t elemSize = 0;
    uint64_t elemCount = 0;
    if (!okToWrite() || !checkBufRef(view, itemSize, elemSize, elemCount))
        return false;
    if (elemSize == 1) {
        ds::Vector<uint8_t> scratch;
        return write(packedItems(view, itemSize, scratch), view.count * itemSize,
                     Compression::Zlib);
    }

    const DataType elemType = typeElemType(view.type);
    const uint8_t *first = view.ptr + view.offset;
    bool ok = true;
    if (binaryWriting()) {
        if (elemSize != 2 && elemSize != 4 && elemSize != 8) {
            error = qx::String::format("Invalid typeElemSize: %d", int(elemSize));
            return false;
        }
        // Components are stored in memory order, so an item is one run of bytes and a packed
        // view one block: copied whole rather than component by component.
        const uint64_t run = elemCount * elemSize;
        uint64_t total = 0;
        // On overflow of the byte count the builtin returns true and the loop below takes over.
        // That loop also serves strided views: Vec3f items 16 bytes apart write 12 bytes each and
        // leave out the gaps.
        if (run == itemSize && view.stride == itemSize &&
            !__builtin_mul_overflow(view.count, itemSize, &total))
            return writeInternal(first, total);
        for (uint64_t i = 0; i < view.count; ++i)
            if (!writeInternal(first + i * view.stride, run))
                return false;
        return ok;
    }
    // Numbers are written a piece of the buffer at a time, not one String each.
    bool written = true;
    if (forEachTextPiece(view, [&](const std::string &piece) {
            written = writeInternal(piece.data(), piece.size());
            return written;
        }))
        return ok;
    // Separates the two reasons for false: the sink failed to write, or it was never called
    // because the components have no text form.
    if (!written)
        return false;
    for (uint64_t i = 0; i < view.count; ++i) {
        for (uint64_t c = 0; c < elemCount; ++c) {
            if ((i > 0 || c > 0) && !writeInternal(" ", 1))
                return false;
            const qx::String text = componentText(elemType, first + i * view.stride + c * elemSize);
            if (text.isNull()) {
                error = qx::String::format("Invalid typeElemType: %s", typeName(elemType));
                ok = false;
            } else if (!writeText(text)) {
                return false;
            }
        }
    }
    return ok;
}

// Takes characters up to one space or the end of the file. Two spaces in a row give an empty
// token, and other white space stays part of the token.
bool File::readToken(char *token, uint64_t capacity, bool &fits)
{
    uint64_t length = 0;
    fits = true;
    token[0] = '\0';
    // A token ended by the end of the file is fine, one that would start there is an error; the
    // loop alone could not tell.
    if (readPosition() >= size) {
        error = "Attempted to read beyond file size.";
        return false;
    }
    while (readPosition() < size) {
        char c = 0;
        if (!readInternal(&c, 1))
            return false;
        if (c == ' ')
            break;
        // Keeps room for the closing zero, so 1023 characters fit into 1024. Longer tokens are
        // still read to their end, which leaves the next read at the next component.
        if (length + 1 < capacity)
            token[length++] = c;
        else
            fits = false;
    }
    token[length] = '\0';
    return true;
}

namespace {

template <class T> bool parseInto(const qx::String &text, uint8_t *component)
{
    T value{};
    bool ok = false;
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>)
        ok = qx::String::parse(text, value, qx::String::Radix::Dec);
    else
        ok = qx::String::parse(text, value);
    // A token that fails to parse leaves the component as it was. memcpy is used because a view
    // may place components at unaligned addresses.
    if (ok)
        std::memcpy(component, &value, sizeof(T));
    return ok;
}

bool parseComponent(DataType elemType, const qx::String &text, uint8_t *component)
{
    switch (elemType) {
    case DataType::Bool: {
        bool value = false;
        if (!qx::String::parse(text, value))
            return false;
        component[0] = value ? 1 : 0;
        return true;
    }
    case DataType::Char: return parseInto<int8_t>(text, component);
    case DataType::Byte: return parseInto<uint8_t>(text, component);
    case DataType::Int16: return parseInto<int16_t>(text, component);
    case DataType::Int32: return parseInto<int32_t>(text, component);
    case DataType::Int64: return parseInto<int64_t>(text, component);
    case DataType::UInt16: return parseInto<uint16_t>(text, component);
    case DataType::UInt32: return parseInto<uint32_t>(text, component);
    case DataType::UInt64: return parseInto<uint64_t>(text, component);
    case DataType::Float: return parseInto<float>(text, component);
    case DataType::Double: return parseInto<double>(text, component);
    default: return false;
    }
}

} // namespace

bool File::read(BufRef &target)
{
    BufRef view = target;
    uint64_t itemSize = 0;
    uint64_t elemSize = 0;
    uint64_t elemCount = 0;
    if (!okToRead() || !checkBufRef(view, itemSize, elemSize, elemCount))
        return false;
    uint8_t *first = view.ptr + view.offset;

    if (elemSize == 1) {
        uint8_t next = 0;
        // The first byte decides between a compressed block and plain bytes; peek leaves it in
        // place because the block reader expects the dot.
        if (peek(next) && next == '.') {
            ds::Vector<uint8_t> block;
            // A block shorter than one byte per item cannot fill the view.
            if (!read(block, Compression::Zlib) || block.count < view.count) {
                error = qx::String::format(
                    "Decompression failed attempting to read %s[%llu] using stride %llu.",
                    typeName(view.type), (unsigned long long)view.count,
                    (unsigned long long)view.stride);
                return false;
            }
            // The block may hold items of another size than the view's. 300 bytes for 100 items
            // give a step of 3: Rgba8 items get 3 bytes each and keep their fourth. 400 bytes for
            // 100 Rgb8 items give a step of 4, of which 3 are copied.
            const uint64_t step = block.count / view.count;
            const uint64_t copied = step < itemSize ? step : itemSize;
            for (uint64_t i = 0; i < view.count; ++i)
                std::memcpy(first + i * view.stride, block.data + i * step, copied);
            return true;
        }
        if (view.stride == itemSize)
            return readInternal(first, view.count * itemSize);
    }

    if (binaryReading()) {
        if (elemSize != 2 && elemSize != 4 && elemSize != 8) {
            error = qx::String::format("Invalid typeElemSize: %d", int(elemSize));
            return false;
        }
        const uint64_t run = elemCount * elemSize;
        uint64_t total = 0;
        if (run == itemSize && view.stride == itemSize &&
            !__builtin_mul_overflow(view.count, itemSize, &total))
            return readInternal(first, total);
        for (uint64_t i = 0; i < view.count; ++i)
            if (!readInternal(first + i * view.stride, run))
                return false;
        return true;
    }

    const DataType elemType = typeElemType(view.type);
    bool ok = true;
    char token[TokenMax];
    for (uint64_t i = 0; i < view.count; ++i) {
        for (uint64_t c = 0; c < elemCount; ++c) {
            bool fits = true;
            // Running out of tokens ends the read, while a token that does not parse only makes
            // the result false: the rest is still read, so the file ends up behind the view's last
            // token.
            if (!readToken(token, TokenMax, fits))
                return false;
            uint8_t *component = first + i * view.stride + c * elemSize;
            if (!fits || !parseComponent(elemType, qx::String(token), component)) {
                if (elemType == DataType::Null || elemType == DataType::Ptr)
                    error = qx::String::format("Invalid typeElemType: %s", typeName(elemType));
                ok = false;
            }
        }
    }
    return ok;
}

bool File::readDoubles(double *values, uint64_t count, const char *name)
{
    if (!okToRead())
        return false;
    if (!binaryReading()) {
        error = qx::String::format("read(%s&) not supported in text mode.", name);
        return false;
    }
    return readInternal(values, count * sizeof(double));
}

} // namespace impl

File::File() : RefersTo<IRefCounted>(new impl::File())
{
}

impl::File *File::object() const
{
    return static_cast<impl::File *>(m_ptr);
}

bool File::open(const String &path, Mode mode, Format format)
{
    return object()->open(path, mode, format);
}
bool File::close()
{
    return object()->close();
}
bool File::flush()
{
    return object()->flush();
}
int64_t File::seek(int64_t offset, int whence)
{
    return object()->seek(offset, whence);
}
bool File::peek(uint8_t &byte)
{
    return object()->peek(byte);
}
bool File::okToRead()
{
    return object()->okToRead();
}
bool File::okToWrite()
{
    return object()->okToWrite();
}
const String &File::error() const
{
    return object()->error;
}
uint64_t File::size() const
{
    return object()->size;
}
int64_t File::position() const
{
    return object()->position;
}

bool File::write(uint8_t value)
{
    return object()->write(value);
}
bool File::write(uint16_t value)
{
    return object()->write(value);
}
bool File::write(uint32_t value)
{
    return object()->write(value);
}
bool File::write(uint64_t value)
{
    return object()->write(value);
}
bool File::write(float value)
{
    return object()->write(value);
}
bool File::write(double value)
{
    return object()->write(value);
}
bool File::write(const String &text)
{
    return object()->write(text);
}
bool File::write(BufRef view, bool flag)
{
    return object()->write(view, flag);
}

bool File::print(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const String text = String::formatv(format, args);
    va_end(args);
    // Goes through the String overload, so a binary file gets the 8-byte length in front of the
    // formatted text.
    return object()->write(text);
}

bool File::printLn(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const String text = String::formatv(format, args);
    va_end(args);
    return object()->write(text + String("\n"));
}

bool File::write(const void *data, uint64_t n, Compression compression)
{
    return object()->write(data, n, compression);
}

bool File::writeLengthPrefixes(uint64_t rawSize, uint64_t packedSize)
{
    return object()->writeLengthPrefixes(rawSize, packedSize);
}

String File::read()
{
    return object()->read();
}
bool File::read(String &text)
{
    return object()->read(text);
}

bool File::readScalar(void *value, uint64_t n)
{
    return object()->okToRead() && object()->readInternal(value, n);
}

bool File::read(bool &value)
{
    // Read into a byte first, because a bool may hold only 0 or 1 while the file may hold any
    // value.
    uint8_t byte = 0;
    if (!readScalar(&byte, 1))
        return false;
    value = byte != 0;
    return true;
}

bool File::read(ds::Vector<uint8_t> &data, Compression compression)
{
    return object()->read(data, compression);
}

bool File::read(BufRef &view)
{
    return object()->read(view);
}

// pread takes its own offset and moves neither the stream nor the window, so this can be mixed
// with the buffered reads and be const.
bool File::readAt(uint64_t offset, void *destination, uint64_t n) const
{
    const impl::File *file = object();
    if (!file->file || file->mode != Mode::Read || offset > file->size || n > file->size - offset)
        return false;
    const int descriptor = ::fileno(file->file);
    auto *out = static_cast<uint8_t *>(destination);
    while (n > 0) {
        // pread may deliver less than asked, hence the loop; 0 means the file has become shorter
        // than size.
        const ssize_t got = ::pread(descriptor, out, n, off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        out += got;
        offset += uint64_t(got);
        n -= uint64_t(got);
    }
    return true;
}

// The value records hold their components contiguously in storage order.
template <uint64_t Count, class T> bool readRecord(impl::File *file, T &value, const char *name)
{
    // Refuses a record with padding or extra members, which would put the doubles in the wrong
    // places: VecT<3, double> must be 24 bytes.
    static_assert(sizeof(T) == Count * sizeof(double));
    return file->readDoubles(reinterpret_cast<double *>(&value), Count, name);
}

bool File::read(math::VecT<2, double> &v)
{
    return readRecord<2>(object(), v, "Vec2");
}
bool File::read(math::VecT<3, double> &v)
{
    return readRecord<3>(object(), v, "Vec3");
}
bool File::read(math::VecT<4, double> &v)
{
    return readRecord<4>(object(), v, "Vec4");
}
bool File::read(math::PosT<2, double> &v)
{
    return readRecord<2>(object(), v, "Pos2");
}
bool File::read(math::PosT<3, double> &v)
{
    return readRecord<3>(object(), v, "Pos3");
}
bool File::read(math::QuatT<double> &v)
{
    return readRecord<4>(object(), v, "Quat");
}
bool File::read(math::RgbaT<double> &v)
{
    return readRecord<4>(object(), v, "Rgba");
}
bool File::read(math::MatT<3, double> &v)
{
    return readRecord<9>(object(), v, "Mat3");
}
bool File::read(math::MatT<4, double> &v)
{
    return readRecord<16>(object(), v, "Mat4");
}

} // namespace qx
