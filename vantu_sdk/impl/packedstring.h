#pragma once

#include "foundation/string.h"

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

    operator String() const { return Handle(m_text); }
    const char *buf() const { return m_text->bytes ? m_text->bytes : ""; }

private:
    // A handle over a text that is already shared.
    class Handle : public String {
    public:
        explicit Handle(qx::impl::String *text) { reset(text); }
    };

    qx::impl::String *m_text;
};

} // namespace qx::vantu_sdk::impl
