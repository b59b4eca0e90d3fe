#pragma once

#include <cstdint>

namespace qx::vantu {

// Fixed array of N elements held in place (no heap), value-initialised.
template <class T, uint32_t N> struct Array {
    T values[N]{};

    static constexpr uint32_t size() { return N; }
    T &operator[](uint32_t index) { return values[index]; }
    const T &operator[](uint32_t index) const { return values[index]; }
    T *begin() { return values; }
    T *end() { return values + N; }
    const T *begin() const { return values; }
    const T *end() const { return values + N; }
};

} // namespace qx::vantu

namespace qx::vantu {

// N elements held in place followed by the count of those in use. Appending refuses (returns
// null, writes nothing) once all N are in use, so a caller can never write past the end.
template <class T, uint32_t N> struct ArrayN {
    T values[N]{};
    uint32_t count = 0;

    static constexpr uint32_t capacity() { return N; }
    // The next element, counted; null when the array is full.
    T *add()
    {
        if (count >= N)
            return nullptr;
        return &values[count++];
    }
    // Every element back to its initial value, none in use.
    void clear()
    {
        for (T &value : values)
            value = T();
        count = 0;
    }
    T &operator[](uint32_t index) { return values[index]; }
    const T &operator[](uint32_t index) const { return values[index]; }
    // The elements in use.
    T *begin() { return values; }
    T *end() { return values + count; }
    const T *begin() const { return values; }
    const T *end() const { return values + count; }
};

} // namespace qx::vantu
