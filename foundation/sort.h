#pragma once

#include <cstdint>
#include <utility>

namespace qx::ds {

namespace detail {

template <class T, class Less> void insertionSort(T *items, uint64_t count, Less &less)
{
    for (uint64_t i = 1; i < count; ++i) {
        T value = std::move(items[i]);
        uint64_t j = i;
        for (; j > 0 && less(value, items[j - 1]); --j)
            items[j] = std::move(items[j - 1]);
        items[j] = std::move(value);
    }
}

// Hoare partition around a copy of the middle item. Returns the size of the left part; 0 or
// count when the comparison is too inconsistent to split the range.
template <class T, class Less> uint64_t partition(T *items, uint64_t count, Less &less)
{
    const T pivot = items[count / 2];
    uint64_t i = 0;
    uint64_t j = count - 1;
    for (;;) {
        while (i < count && less(items[i], pivot))
            ++i;
        while (j > 0 && less(pivot, items[j]))
            --j;
        if (i >= j)
            return j + 1 < count ? j + 1 : count;
        std::swap(items[i], items[j]);
        ++i;
        --j;
    }
}

} // namespace detail

// In-place sort of count items by less; not stable. Insertion sort for 32 items or fewer,
// otherwise quicksort around the middle item. Every access stays inside the range whatever
// less answers, so comparisons with a tolerance (which are not strict weak orders) are safe.
template <class T, class Less> void Sort(T *items, uint64_t count, Less less)
{
    while (count > 32) {
        const uint64_t left = detail::partition(items, count, less);
        if (left == 0 || left >= count) {
            detail::insertionSort(items, count, less);
            return;
        }
        // Recursing into the smaller part bounds the stack depth by log2(count).
        if (left < count - left) {
            Sort(items, left, less);
            items += left;
            count -= left;
        } else {
            Sort(items + left, count - left, less);
            count = left;
        }
    }
    detail::insertionSort(items, count, less);
}

} // namespace qx::ds
