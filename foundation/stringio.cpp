/*
 * Composes text in a buffer inside the object, moving it to a heap block once it reaches 32
 * characters. The write, print and << calls, like the typed-buffer constructor, all end in append,
 * while assign replaces the whole text. Both keep one rule: buf() reads the heap block whenever
 * its count is nonzero and m_small otherwise, and m_length leaves out the terminating NUL.
 */
#include "foundation/stringio.h"

#include "foundation/buffertext.h"
#include "foundation/compression.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace qx {

namespace {

// Gives the block exactly n characters, keeping its text and zeroing the rest.
void resizeBlock(ds::Vector<char> &block, uint64_t n)
{
    // n must not be below the current count, or the unsigned difference given to memset wraps to a
    // huge size.
    const uint64_t old = block.count;
    block.reserve(n);
    std::memset(block.data + old, 0, n - old);
    block.count = n;
}

} // namespace

StringIO::StringIO() = default;

StringIO::StringIO(uint64_t value)
{
    const String text(value);
    append(text.buf(), text.length(), false);
}

StringIO::StringIO(const BufRef &source, bool)
{
    BufRef view = source;
    uint64_t itemSize = 0;
    uint64_t elemSize = 0;
    uint64_t elemCount = 0;
    String message;
    if (!checkBufRef(view, itemSize, elemSize, elemCount, message))
        return;

    if (elemSize == 1) {
        ds::Vector<uint8_t> scratch;
        const uint64_t rawSize = view.count * itemSize;
        const ds::Vector<uint8_t> hex =
            compress(packedItems(view, itemSize, scratch), rawSize, true, Compression::Zlib);
        if (hex.empty()) {
            write(".1.0.0.");
            return;
        }
        // The header carries the byte count before compression, then the length of the text that
        // follows: 10 items of 4 bytes begin with ".1.40.".
        print(".1.%llu.%llu.", (unsigned long long)rawSize, (unsigned long long)hex.count);
        append(reinterpret_cast<const char *>(hex.data), hex.count, false);
        return;
    }

    // Numbers are written a piece of the buffer at a time, not one String each.
    if (forEachTextPiece(view, [&](const std::string &piece) {
            append(piece.data(), piece.size(), false);
            return true;
        }))
        return;
    const DataType elemType = typeElemType(view.type);
    const uint8_t *first = view.ptr + view.offset;
    for (uint64_t i = 0; i < view.count; ++i) {
        for (uint64_t c = 0; c < elemCount; ++c) {
            // The separator precedes every component but the very first, so 2 items of 3
            // components give six numbers and five spaces.
            if (i > 0 || c > 0)
                append(" ", 1, false);
            const String text = componentText(elemType, first + i * view.stride + c * elemSize);
            append(text.buf(), text.length(), false);
        }
    }
}

StringIO &StringIO::assign(const char *text)
{
    // The block goes first because buf() prefers it to m_small for as long as its count is
    // nonzero.
    m_heap.reserve(0);
    m_length = 0;
    std::memset(m_small, 0, SmallSize);
    const uint64_t n = text ? std::strlen(text) : 0;
    if (n < SmallSize) {
        std::memcpy(m_small, text ? text : "", n);
    } else {
        // Leaves room for later appends: 32 characters get a block of 65. The memcpy brings no
        // NUL, so the zeroed tail has to supply it.
        resizeBlock(m_heap, 2 * n + 1);
        std::memcpy(m_heap.data, text, n);
    }
    m_length = n;
    return *this;
}

StringIO &StringIO::operator=(const String &text)
{
    return assign(text.buf());
}

void StringIO::append(const char *text, uint64_t count, bool newline)
{
    // Our own text may move to the heap block or be reallocated below: copy it out first.
    const char *own = buf();
    // The range includes the terminating NUL at m_length. The copy lies outside this buffer, so
    // the nested call goes straight on to the append.
    if (count > 0 && text >= own && text < own + m_length + 1) {
        const String copy(text, count);
        append(copy.buf(), count, newline);
        return;
    }
    const uint64_t total = m_length + (newline ? 1 : 0) + count;
    char *target = nullptr;
    if (total < SmallSize && m_heap.count == 0) {
        target = m_small;
    } else {
        // The first block fits exactly and later ones double: reaching 32 characters allocates 33,
        // and growing on to 40 allocates 81.
        if (m_heap.count < total + 1) {
            const bool hadBlock = m_heap.count > 0;
            resizeBlock(m_heap, hadBlock ? 2 * total + 1 : total + 1);
            if (!hadBlock) {
                // A first block holds only zeros, so the text must move over before m_small is
                // cleared.
                std::memcpy(m_heap.data, m_small, m_length);
                std::memset(m_small, 0, SmallSize);
            }
        }
        target = m_heap.data;
    }
    std::memcpy(target + m_length, text, count);
    if (newline)
        target[total - 1] = '\n';
    target[total] = '\0';
    m_length = total;
}

StringIO &StringIO::write(const StringIO &other, bool newline)
{
    append(other.buf(), other.length(), newline);
    return *this;
}

StringIO &StringIO::write(char c, bool newline)
{
    append(&c, c ? 1 : 0, newline);
    return *this;
}

StringIO &StringIO::write(const char *text, bool newline)
{
    append(text ? text : "", text ? std::strlen(text) : 0, newline);
    return *this;
}

StringIO &StringIO::write(const String &text, bool newline)
{
    append(text.buf(), text.length(), newline);
    return *this;
}

StringIO &StringIO::operator<<(const String &text)
{
    return write(text, false);
}

StringIO &StringIO::formatv(const char *format, va_list args)
{
    assign(nullptr);
    if (format && *format)
        appendv(format, args, false);
    return *this;
}

void StringIO::appendv(const char *format, va_list args, bool newline)
{
    // Formatting ends in a separate String before append changes the buffer, so arguments may
    // point into this object's own text.
    const String text = String::formatv(format, args);
    append(text.buf(), text.length(), newline);
}

StringIO &StringIO::print(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    appendv(format, args, false);
    va_end(args);
    return *this;
}

StringIO &StringIO::printLn(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    appendv(format, args, true);
    va_end(args);
    return *this;
}

} // namespace qx
