#pragma once

#include "foundation/bufref.h"
#include "foundation/compression.h"
#include "foundation/mathtypes.h"
#include "foundation/refcounted.h"
#include "foundation/string.h"
#include "foundation/vector.h"

#include <cstdint>
#include <type_traits>

namespace qx {

namespace impl {
class File;
}

// Reader and writer of text and binary files through a 1 MiB buffer. Text files hold numbers
// as decimal text, binary files as little-endian bytes with length prefixes; one-byte
// buffers travel as zlib blocks. Failures return false (or an empty value) and leave their
// message in error(). Copies of a handle share one open file.
class File : public RefersTo<IRefCounted> {
public:
    enum class Mode : int32_t { Read = 0, Write = 1, WriteAtEnd = 2 };
    enum class Format : int32_t { Text = 0, Binary = 1 };

    File();
    File(const File &other) = default;
    File &operator=(const File &other) = default;
    ~File() override = default;

    bool open(const String &path, Mode mode, Format format);
    bool close();
    bool flush();
    // whence as for fseek; returns the new position (0 or -1 on failure).
    int64_t seek(int64_t offset, int whence);
    bool okToRead();
    bool okToWrite();

    const String &error() const;
    uint64_t size() const;
    int64_t position() const;

    bool write(uint8_t value);
    bool write(uint16_t value);
    bool write(uint32_t value);
    bool write(uint64_t value);
    bool write(float value);
    bool write(double value);
    bool write(const String &text);
    bool print(const char *format, ...) __attribute__((format(printf, 2, 3)));
    bool printLn(const char *format, ...) __attribute__((format(printf, 2, 3)));
    // Compression::None writes the bytes as they are; Zlib writes a compressed block.
    bool write(const void *data, uint64_t n, Compression compression);
    bool writeLengthPrefixes(uint64_t rawSize, uint64_t packedSize);
    // The items a view names: one-byte components as one compressed block, wider ones
    // component by component (raw bytes, or decimal texts separated by single spaces).
    // The bool has no effect.
    bool write(BufRef view, bool = false);

    // The whole file as text, up to its first zero byte. Text files only.
    String read();
    // A length-prefixed string (8-byte length, then the characters).
    bool read(String &text);
    template <class T>
        requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>)
    bool read(T &value)
    {
        return readScalar(&value, sizeof(T));
    }
    bool read(bool &value);
    // None fills data's count of bytes (the whole file when data is empty); Zlib reads a
    // compressed block.
    bool read(ds::Vector<uint8_t> &data, Compression compression);
    // Fills the items that the view names; the caller gives type and count.
    bool read(BufRef &view);
    // n bytes as they stand from offset (counted from the start of the file) into
    // destination, leaving the read position where it is, so that several threads may read
    // parts of one file at once. Read mode only; a failure leaves error() as it was.
    bool readAt(uint64_t offset, void *destination, uint64_t n) const;

    // Components as 8-byte doubles, binary files only.
    bool read(math::VecT<2, double> &value);
    bool read(math::VecT<3, double> &value);
    bool read(math::VecT<4, double> &value);
    bool read(math::PosT<2, double> &value);
    bool read(math::PosT<3, double> &value);
    bool read(math::QuatT<double> &value);
    bool read(math::RgbaT<double> &value);
    bool read(math::MatT<3, double> &value);
    bool read(math::MatT<4, double> &value);

    // The next byte without consuming it; read mode only.
    bool peek(uint8_t &byte);

    impl::File *object() const;

private:
    bool readScalar(void *value, uint64_t n);
};

} // namespace qx
