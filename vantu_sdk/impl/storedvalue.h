#pragma once

#include "foundation/string.h"
#include "vantu_sdk/impl/attrdata.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace qx::vantu_sdk::impl {

// The value cell as an input keeps it: the same type and payload as an AttrData, in 40 bytes
// instead of 136. Every payload up to 32 bytes (the scalars, the vectors, colours and
// quaternions, texts, node references and child lists) stays inline; the rare larger ones
// (Mat3, Mat4, Buffer) move to a block of a whole AttrData payload that the slot owns. A scene
// holds one slot per input, so the inline size decides most of a large scene's memory.
//
// The type is one byte after the payload, so the 7 bytes of padding that end the slot are free
// for an owner that declares it [[no_unique_address]] and its next members small: an input
// keeps its flags and reference count there.
//
// Converting to and from AttrData copies the payload bytes, like assigning one AttrData to
// another: what the payload owns (text, buffer items, children, a node reference) changes no
// owner, and the caller decides which side holds it. Only the slot's own block is copied or
// released with the slot.
class StoredValue {
public:
    static constexpr size_t s_inlineSize = 32;

    explicit StoredValue(const AttrData &cell) { assign(cell); }
    StoredValue(const StoredValue &other) { assign(other.cell()); }
    StoredValue &operator=(const StoredValue &other)
    {
        if (this != &other)
            assign(other.cell());
        return *this;
    }
    StoredValue &operator=(const AttrData &cell)
    {
        assign(cell);
        return *this;
    }
    ~StoredValue()
    {
        if (outOfLine(type()))
            delete[] block();
    }

    AttrType type() const { return static_cast<AttrType>(m_type); }
    // The cell with this slot's type and payload (uncovered payload bytes zero).
    AttrData cell() const
    {
        AttrData cell = AttrData::make(type());
        std::memcpy(cell.payload, bytes(), outOfLine(type()) ? sizeof(cell.payload) : s_inlineSize);
        return cell;
    }
    operator AttrData() const { return cell(); }

    // The payload read as, or overwritten with, a value of T from its first byte on; T fits
    // the slot's type, as for AttrData.
    template <class T> T as() const
    {
        static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= sizeof(AttrData::payload));
        T value;
        std::memcpy(&value, bytes(), sizeof(T));
        return value;
    }
    template <class T> void store(const T &value)
    {
        static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= sizeof(AttrData::payload));
        if constexpr (sizeof(T) > s_inlineSize) {
            // Only a type kept out of line has a payload this large.
            if (!outOfLine(type()))
                return;
        }
        std::memcpy(bytes(), &value, sizeof(T));
    }
    void zero()
    {
        std::memset(bytes(), 0, outOfLine(type()) ? sizeof(AttrData::payload) : s_inlineSize);
    }

    // The text of a String slot (empty for a null pointer); null for any other type.
    const char *text() const
    {
        if (type() != AttrType::String)
            return nullptr;
        const char *text = as<const char *>();
        return text ? text : "";
    }
    // AttrData::free on the payload; the type stays.
    void free()
    {
        AttrData released = cell();
        released.free();
        assign(released);
    }
    // AttrData::makeCopy into this slot (a String gets its own text).
    void makeCopy(const AttrData &source)
    {
        AttrData copy;
        copy.makeCopy(source);
        assign(copy);
    }
    String desc() const { return cell().desc(); }
    String valueToString() const { return cell().valueToString(); }

    // The types whose payload does not fit inline.
    static bool outOfLine(AttrType type)
    {
        return type == AttrType::Mat3 || type == AttrType::Mat4 || type == AttrType::Buffer;
    }

private:
    void assign(const AttrData &cell);
    unsigned char *block() const
    {
        unsigned char *pointer;
        std::memcpy(&pointer, m_inline, sizeof(pointer));
        return pointer;
    }
    unsigned char *bytes() { return outOfLine(type()) ? block() : m_inline; }
    const unsigned char *bytes() const { return outOfLine(type()) ? block() : m_inline; }

    alignas(8) unsigned char m_inline[s_inlineSize] = {};
    uint8_t m_type = static_cast<uint8_t>(AttrType::Null);
};

static_assert(AttrTypeCount <= 255);

static_assert(sizeof(StoredValue) == 40);
static_assert(sizeof(ChildrenPayload) <= StoredValue::s_inlineSize);
static_assert(sizeof(Vec4d) <= StoredValue::s_inlineSize);

} // namespace qx::vantu_sdk::impl
