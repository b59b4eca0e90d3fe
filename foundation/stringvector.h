#pragma once

#include "foundation/refcounted.h"
#include "foundation/string.h"
#include "foundation/vector.h"

#include <cstdint>

namespace qx {

namespace impl {

// The shared list behind a StringVector handle.
class StringVector final : public RefCounted, public ds::Vector<qx::String> {};

} // namespace impl

// Shared, mutable list of strings: copies of the handle share one list; dup() makes a
// separate one.
class StringVector : public RefersTo<IRefCounted> {
public:
    StringVector();
    StringVector(const StringVector &other) = default;
    StringVector &operator=(const StringVector &other) = default;
    ~StringVector() override = default;

    uint64_t count() const { return list().count; }
    uint64_t capacity() const { return list().capacity; }
    bool isEmpty() const { return list().count == 0; }
    String &operator[](uint64_t index) { return list()[index]; }
    const String &operator[](uint64_t index) const { return list()[index]; }
    String *begin() { return list().begin(); }
    String *end() { return list().end(); }
    const String *begin() const { return list().begin(); }
    const String *end() const { return list().end(); }

    void push_back(const String &s) { list().push_back(s); }
    void reserve(uint64_t n) { list().reserve(n); }
    String extract(uint64_t index) { return list().extract(index); }
    // Puts s at the front; every caller inserts at index 0.
    void insert(uint64_t index, const String &s);

    String join(const String &separator) const;
    // Exact compares with ==; every other mode compares case-insensitively.
    int64_t find(const String &s, Comparison c = Comparison::Exact) const;
    bool contains(const String &s, Comparison c = Comparison::Exact) const;
    // Removes every element equal to s (always exact; c has no effect).
    void erase(const String &s, Comparison c = Comparison::Exact);
    StringVector dup() const;

private:
    impl::StringVector &list() const { return *static_cast<impl::StringVector *>(m_ptr); }
};

} // namespace qx
