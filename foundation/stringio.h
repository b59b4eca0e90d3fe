#pragma once

#include "foundation/bufref.h"
#include "foundation/string.h"
#include "foundation/vector.h"

#include <cstdarg>
#include <cstdint>

namespace qx {

// Growable, mutable text in which longer texts are composed. Texts of up to 31 characters
// stay inside the object; longer ones live in a heap block that grows by doubling.
class StringIO {
public:
    StringIO();
    explicit StringIO(uint64_t value);
    // The text form of a typed buffer, as text files hold it: one-byte components as a
    // hexadecimal compressed block, others as numbers separated by single spaces. An invalid
    // view gives an empty buffer. The bool has no effect.
    StringIO(const BufRef &view, bool);

    // The text, always NUL-terminated, valid until the next change.
    const char *buf() const { return m_heap.count ? m_heap.data : m_small; }
    uint64_t length() const { return m_length; }
    // Size of the heap block in characters; 0 while the text is held inside the object.
    uint64_t blockSize() const { return m_heap.count; }
    String toString() const { return String(buf(), m_length); }

    StringIO &assign(const char *text);
    StringIO &operator=(const String &text);

    StringIO &write(const StringIO &other, bool newline = false);
    StringIO &write(char c, bool newline = false);
    StringIO &write(const char *text, bool newline = false);
    StringIO &write(const String &text, bool newline = false);
    StringIO &operator<<(const String &text);

    // Replaces the content with the formatted text.
    StringIO &formatv(const char *format, va_list args);
    StringIO &print(const char *format, ...) __attribute__((format(printf, 2, 3)));
    StringIO &printLn(const char *format, ...) __attribute__((format(printf, 2, 3)));

private:
    void append(const char *text, uint64_t count, bool newline);
    void appendv(const char *format, va_list args, bool newline);

    static constexpr uint64_t SmallSize = 32;

    uint64_t m_length = 0;
    char m_small[SmallSize] = {};
    ds::Vector<char> m_heap;
};

} // namespace qx
