#pragma once

#include "foundation/datatype.h"

#include <cstdint>

namespace qx {

class String;

// View of items of type T: the fields and layout of BufRef, with T's element type.
template <class T> struct BufRefT {
    uint8_t *ptr = nullptr;
    DataType type = DataTypeOf<T>::value;
    uint64_t count = 0;
    uint64_t stride = 0;
    uint64_t offset = 0;

    uint64_t step() const { return stride ? stride : sizeof(T); }
    T &operator[](uint64_t index) const
    {
        return *reinterpret_cast<T *>(ptr + offset + index * step());
    }
};

// View of count items of one element type in memory owned by somebody else. Item i starts at
// ptr + offset + i * stride; a stride of 0 means tightly packed.
struct BufRef {
    uint8_t *ptr = nullptr;
    DataType type = DataType::Null;
    uint64_t count = 0;
    uint64_t stride = 0;
    uint64_t offset = 0;

    // Bytes from the start of one item to the next.
    uint64_t step() const { return stride ? stride : typeSize(type); }
    uint8_t *item(uint64_t index) const { return ptr + offset + index * step(); }

    // The same memory viewed as items of T. Items of another size re-slice the block as
    // tightly packed items of T without converting any bytes.
    template <class T> BufRefT<T> as() const
    {
        constexpr DataType target = DataTypeOf<T>::value;
        static_assert(typeSize(target) == sizeof(T), "item type does not match its DataType");
        const uint64_t size = typeSize(type);
        BufRefT<T> view;
        view.ptr = ptr;
        view.type = target;
        if (size == sizeof(T)) {
            view.count = count;
            view.stride = stride;
            view.offset = offset;
        } else {
            view.count = rescale(count, size, sizeof(T));
            view.stride = sizeof(T);
            // The offset counts bytes from ptr, so it stays as it is whatever the item size.
            view.offset = offset;
        }
        return view;
    }

private:
    // value * numerator / denominator without overflowing 64 bits in between.
    static uint64_t rescale(uint64_t value, uint64_t numerator, uint64_t denominator);
};

static_assert(sizeof(BufRef) == 40);

// Validity check of a view before its items are transferred. On success gives the item
// size, component size and component count, and replaces a stride of 0 in view by the item
// size; on failure leaves the reason in message ("BufRef 'count' is zero.").
bool checkBufRef(BufRef &view, uint64_t &size, uint64_t &elemSize, uint64_t &elemCount,
                 String &message);

} // namespace qx
