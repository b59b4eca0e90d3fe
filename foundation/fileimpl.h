#pragma once

// Private to foundation/file.cpp (and its test): the state behind a File handle.

#include "foundation/file.h"

#include <cstdint>
#include <cstdio>

namespace qx {

namespace impl {

// The open file and its buffer. In read mode the buffer holds the window [bufStart, bufEnd)
// of which fill bytes are consumed; in write mode it holds fill bytes not yet written.
class File final : public RefCounted {
public:
    static constexpr uint64_t BufferSize = 0x100000;

    File();
    ~File() override;
    File(const File &) = delete;
    File &operator=(const File &) = delete;

    bool open(const qx::String &path, qx::File::Mode mode, qx::File::Format format);
    bool close();
    bool flush();
    int64_t seek(int64_t offset, int whence);
    bool okToRead();
    bool okToWrite();

    bool readInternal(void *destination, uint64_t n);
    bool writeInternal(const void *source, uint64_t n);

    bool write(uint8_t value);
    bool write(uint16_t value);
    bool write(uint32_t value);
    bool write(uint64_t value);
    bool write(float value);
    bool write(double value);
    bool write(const qx::String &text);
    bool write(const void *data, uint64_t n, Compression compression);
    bool writeLengthPrefixes(uint64_t rawSize, uint64_t packedSize);
    bool write(BufRef view, bool = false);

    qx::String read();
    bool read(qx::String &text);
    bool read(ds::Vector<uint8_t> &data, Compression compression);
    bool read(BufRef &view);
    // count 8-byte doubles into values; name is the value type for the refusal message.
    bool readDoubles(double *values, uint64_t count, const char *name);
    // The validity check of a view; its message goes to the error text.
    bool checkBufRef(BufRef &view, uint64_t &typeSize, uint64_t &typeElemSize,
                     uint64_t &typeElemCount);
    // The next byte without consuming it; read mode only.
    bool peek(uint8_t &byte);

    // Write and WriteAtEnd both write; WriteAtEnd appends to what the file holds.
    bool writing() const
    {
        return mode == qx::File::Mode::Write || mode == qx::File::Mode::WriteAtEnd;
    }
    bool textWriting() const { return writing() && format == qx::File::Format::Text; }
    bool binaryWriting() const { return writing() && format == qx::File::Format::Binary; }
    bool binaryReading() const
    {
        return mode == qx::File::Mode::Read && format == qx::File::Format::Binary;
    }
    bool textReading() const
    {
        return mode == qx::File::Mode::Read && format == qx::File::Format::Text;
    }
    // File offset of the next byte to read.
    uint64_t readPosition() const;

    FILE *file = nullptr;
    qx::File::Mode mode = qx::File::Mode::Read;
    qx::File::Format format = qx::File::Format::Text;
    qx::String error;
    // Why the first write since opening failed, or null: bytes once lost leave the file
    // incomplete however the later writes and the close go.
    qx::String lostWrite;
    uint64_t size = 0;
    uint64_t filePos = 0;
    uint64_t bufStart = 0;
    uint64_t bufEnd = 0;
    uint64_t fill = 0;
    // Left uninitialised: only bytes below fill (or within the window) are ever read.
    uint8_t buffer[BufferSize];
    int64_t position = 0;

private:
    bool loadBuffer();
    // A read of at least a buffer's size while the buffer is used up goes straight from the
    // stream into the destination, without passing through the buffer.
    bool readDirect(uint8_t *out, uint64_t n);
    // n bytes from the stream at filePos; on a short read the error is set, the stream put
    // back at filePos and the window emptied.
    bool readStream(void *out, uint64_t n);
    bool writeText(const qx::String &text);
    bool readBlockHeader(uint64_t &rawSize, uint64_t &packedSize);
    bool readTextField(uint64_t &value);
    bool readToken(char *token, uint64_t capacity, bool &fits);
};

} // namespace impl

} // namespace qx
