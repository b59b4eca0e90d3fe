#pragma once

#include <cstdint>
#include <cstdlib>
#include <type_traits>
#include <utility>

namespace qx::vantu {

// Zero-filled storage for count elements of elementSize bytes, or null (with an error logged
// that names the image size) when the byte count does not fit the address space or the
// allocation fails. Counts are 64-bit: width x height x channels may pass 2^32. Storage of
// 2 MiB or more is always zero-filled whatever zeroed says. Release with releaseImageStorage
// and the same byte count (count x elementSize).
void *allocateImageStorage(uint64_t count, uint64_t elementSize, uint32_t width, uint32_t height,
                           bool zeroed);
void releaseImageStorage(void *storage, uint64_t bytes);
// Zeroes storage from allocateImageStorage, handing the pages of large storage back to the
// system until they are written again.
void discardImageStorage(void *storage, uint64_t bytes);
// Hands back to the system the pages that lie wholly inside the first prefix of the bytes bytes
// of storage from allocateImageStorage: the prefix's elements then read zero or keep their
// values, those after it are untouched.
void discardImageStoragePrefix(void *storage, uint64_t bytes, uint64_t prefix);
// Lets large storage from allocateImageStorage take small pages only, for scratch written a few
// rows at a time: a huge page makes 2 MiB resident however little of it is written.
void preferSmallPages(void *storage, uint64_t bytes);
// Makes the pages of bytes [offset, offset + length) of large storage from
// allocateImageStorage of `bytes` bytes resident now, their values kept: for memory that many
// threads are about to write, whose first touches would otherwise fault page after page inside
// their work, all at once. The pages of small storage, which comes from the heap, are made
// resident as well.
void populateImageStorage(void *storage, uint64_t bytes, uint64_t offset, uint64_t length);
// Makes the memory pages that hold bytes [begin, begin + bytes) resident now, their values (and
// those of whatever shares their first and last pages) kept.
void populateBytes(void *begin, uint64_t bytes);
// The size of the pieces that populateImageStorage takes one at a time best: a huge page.
uint64_t imageStoragePiece();

namespace detail {
// Logs that a width x height array has more elements than a 32-bit count holds.
void logVector2dTooLarge(uint32_t width, uint32_t height);
} // namespace detail

// The renderer's two-dimensional array {data, width, height, count} of plain values, stored row
// by row (element (x, y) at y * width + x) and owning its storage, or a view of another's
// (viewOf); count is width x height. A failed allocation leaves it empty (0 x 0).
template <class T> class Vector2d {
    static_assert(std::is_trivially_copyable_v<T>, "Vector2d holds plain values only");

public:
    T *data = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t count = 0;

    Vector2d() = default;
    Vector2d(const Vector2d &) = delete;
    Vector2d &operator=(const Vector2d &) = delete;
    Vector2d(Vector2d &&other) noexcept { swap(other); }
    Vector2d &operator=(Vector2d &&other) noexcept
    {
        swap(other);
        return *this;
    }
    ~Vector2d() { release(); }

    // Replaces the contents by width x height zeros; false (and empty) when that cannot be
    // allocated or the element count does not fit in 32 bits. A zero dimension gives an empty
    // array and true.
    bool create(uint32_t newWidth, uint32_t newHeight)
    {
        release();
        const uint64_t elements = uint64_t(newWidth) * newHeight;
        if (elements == 0)
            return true;
        if (elements > UINT32_MAX) {
            detail::logVector2dTooLarge(newWidth, newHeight);
            return false;
        }
        T *storage =
            static_cast<T *>(allocateImageStorage(elements, sizeof(T), newWidth, newHeight, true));
        if (!storage)
            return false;
        data = storage;
        width = newWidth;
        height = newHeight;
        count = uint32_t(elements);
        return true;
    }
    void release()
    {
        if (!m_view)
            releaseImageStorage(data, uint64_t(count) * sizeof(T));
        data = nullptr;
        width = 0;
        height = 0;
        count = 0;
        m_view = false;
    }
    // Makes this a view of the storage of owner, which must outlive it: it reads and writes
    // that storage but never frees it. create and release end the view.
    void viewOf(const Vector2d &owner)
    {
        release();
        data = owner.data;
        width = owner.width;
        height = owner.height;
        count = owner.count;
        m_view = true;
    }
    bool isView() const { return m_view; }
    // Keeps the storage but lets its memory go: every element reads zero afterwards, and large
    // arrays hold no memory until they are written again.
    void discard() { discardImageStorage(data, uint64_t(count) * sizeof(T)); }
    // Lets the memory of the rows above row go, for data that is read no more: their elements
    // read zero or keep their values until they are written again.
    void discardRowsAbove(uint32_t row)
    {
        const uint64_t rows = row < height ? row : height;
        discardImageStoragePrefix(data, uint64_t(count) * sizeof(T), rows * width * sizeof(T));
    }
    void preferSmallPages() { vantu::preferSmallPages(data, uint64_t(count) * sizeof(T)); }
    void populate()
    {
        const uint64_t bytes = uint64_t(count) * sizeof(T);
        vantu::populateImageStorage(data, bytes, 0, bytes);
    }
    void swap(Vector2d &other) noexcept
    {
        std::swap(data, other.data);
        std::swap(width, other.width);
        std::swap(height, other.height);
        std::swap(count, other.count);
        std::swap(m_view, other.m_view);
    }

    bool empty() const { return count == 0; }

    T &operator[](uint64_t index) { return data[index]; }
    const T &operator[](uint64_t index) const { return data[index]; }
    T &at(uint32_t x, uint32_t y) { return data[uint64_t(y) * width + x]; }
    const T &at(uint32_t x, uint32_t y) const { return data[uint64_t(y) * width + x]; }

private:
    bool m_view = false;
};

} // namespace qx::vantu
