#pragma once

#include <cstdint>
#include <utility>

namespace qx::ds {

// Growable array. Every slot of the storage holds a constructed T; slots at and beyond count
// hold T(). Elements are placed by assignment. Capacity doubles when full (2, 4, 8, ...).
template <class T>
class Vector {
public:
    Vector() = default;
    Vector(const Vector &other)
    {
        if (other.count == 0)
            return;
        data = new T[other.count]();
        for (uint64_t i = 0; i < other.count; ++i)
            data[i] = other.data[i];
        count = other.count;
        capacity = other.count;
    }
    Vector &operator=(const Vector &other)
    {
        Vector copy(other);
        swap(copy);
        return *this;
    }
    ~Vector() { delete[] data; }

    void swap(Vector &other) noexcept
    {
        std::swap(data, other.data);
        std::swap(count, other.count);
        std::swap(capacity, other.capacity);
    }

    T &operator[](uint64_t index) { return data[index]; }
    const T &operator[](uint64_t index) const { return data[index]; }
    uint64_t size() const { return count; }
    bool empty() const { return count == 0; }
    T *begin() { return data; }
    T *end() { return data + count; }
    const T *begin() const { return data; }
    const T *end() const { return data + count; }
    T &back() { return data[count - 1]; }
    const T &back() const { return data[count - 1]; }

    void push_back(const T &value)
    {
        if (count == capacity) {
            // The value may live in our own storage: keep a copy across the reallocation.
            T copy(value);
            grow();
            data[count++] = copy;
            return;
        }
        data[count++] = value;
    }

    // Sets the capacity to exactly n; shrinking below the count truncates.
    void reserve(uint64_t n)
    {
        if (n == 0) {
            delete[] data;
            data = nullptr;
            count = 0;
            capacity = 0;
            return;
        }
        if (n == capacity)
            return;
        T *storage = new T[n]();
        const uint64_t kept = n > capacity ? count : n;
        for (uint64_t i = 0; i < kept; ++i)
            storage[i] = data[i];
        delete[] data;
        data = storage;
        count = kept;
        capacity = n;
    }

    // Inserts before index; index equal to count appends.
    void insert(uint64_t index, const T &value)
    {
        if (index == count) {
            push_back(value);
            return;
        }
        T copy(value);
        if (count == capacity)
            grow();
        ++count;
        for (uint64_t i = count - 1; i > index; --i)
            data[i] = data[i - 1];
        data[index] = copy;
    }

    // Removes and returns the element at index (index < count).
    T extract(uint64_t index)
    {
        T result = data[index];
        for (uint64_t i = index; i + 1 < count; ++i)
            data[i] = data[i + 1];
        data[count - 1] = T();
        --count;
        return result;
    }

    void pop_back()
    {
        if (count > 0)
            data[--count] = T();
    }

    int64_t find(const T &value) const
    {
        for (uint64_t i = 0; i < count; ++i)
            if (data[i] == value)
                return int64_t(i);
        return -1;
    }

    T *data = nullptr;
    uint64_t count = 0;
    uint64_t capacity = 0;

private:
    void grow() { reserve(count == 0 ? 2 : 2 * count); }
};

} // namespace qx::ds
