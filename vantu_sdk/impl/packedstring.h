#pragma once

#include "foundation/string.h"

#include <cstdint>
#include <cstring>

namespace qx::vantu_sdk::impl {

// A String's shared text held in one pointer, without the handle's own table pointer: for the
// records a large scene holds by the million (an input's name). Copies share the text.
class PackedString {
public:
    PackedString() : PackedString(String()) {}
    PackedString(const String &text) : m_text(const_cast<qx::impl::String *>(text.object()))
    {
        m_text->incRef();
    }
    PackedString(const PackedString &other) : m_text(other.m_text) { m_text->incRef(); }
    PackedString &operator=(const PackedString &other)
    {
        other.m_text->incRef();
        m_text->decRef();
        m_text = other.m_text;
        return *this;
    }
    ~PackedString() { m_text->decRef(); }

    // A handle of its own costs three counted steps more than a comparison: lookups and
    // hashes use the members below.
    operator String() const { return Handle(m_text); }
    const char *buf() const { return m_text->bytes ? m_text->bytes : ""; }
    uint64_t hash() const { return m_text->hash; }
    // As String's own == and compareNoCase.
    bool operator==(const String &other) const
    {
        return m_text == other.object() ||
               (m_text->hash == other.hash() && std::strcmp(buf(), other.buf()) == 0);
    }
    int32_t compareNoCase(const String &other) const
    {
        return compareBytes(buf(), other.buf(), true);
    }

private:
    // A handle over a text that is already shared.
    class Handle : public String {
    public:
        explicit Handle(qx::impl::String *text) { reset(text); }
    };

    qx::impl::String *m_text;
};

} // namespace qx::vantu_sdk::impl
