#pragma once

#include "renderer/core/vector2d.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace qx::vantu {

namespace detail {

// Room for n records of T, left unwritten: fresh pages of it cost no memory until a record on
// them is handed out. Null when n records do not fit the address space or memory runs out.
template <class T> T *allocateRecords(uint64_t n)
{
    static_assert(std::is_trivially_destructible_v<T>,
                  "path records are never destroyed one by one");
    if (n == 0 || n > std::numeric_limits<std::size_t>::max() / sizeof(T))
        return nullptr;
    return static_cast<T *>(
        ::operator new[](std::size_t(n) * sizeof(T), std::align_val_t(alignof(T)), std::nothrow));
}

template <class T> struct RecordsDeleter {
    void operator()(T *records) const
    {
        ::operator delete[](records, std::align_val_t(alignof(T)));
    }
};

template <class T> using Records = std::unique_ptr<T[], RecordsDeleter<T>>;

// Readies a record that is handed out for the first time: value-initialised, as it was when
// the whole storage was value-initialised (a record handed out before keeps what its last user
// left). A path reaches a few records of the hundreds a worker reserves, so the rest are never
// written and their pages never made resident (about 1 MiB a worker). Scratch (trivially
// constructible, such as material contexts) is written before it is read and stays as it is.
template <class T> void initialiseRecord(T *record)
{
    if constexpr (!std::is_trivially_default_constructible_v<T>)
        ::new (static_cast<void *>(record)) T();
}

// The next of capacity records that are handed out in order from count on, or null when all
// are in use. Records from made up to count were copied in whole.
template <class T> T *takeRecord(T *records, uint32_t &count, uint32_t capacity, uint32_t &made)
{
    if (count >= capacity)
        return nullptr;
    T *record = records + count;
    if (count >= made) {
        initialiseRecord(record);
        made = count + 1;
    }
    ++count;
    return record;
}

} // namespace detail

// Preallocated storage of path records. Records never move: a vertex may point at its parent.
// When the store is full, `add` either refuses (the path ends) or, for a growable store, adds a
// block as large as the whole store so far; the records already handed out stay where they are.
// A record is value-initialised when it is handed out for the first time.
template <class T> class PathStore {
public:
    // Releases the old storage and reserves room for n records. False, with an empty store
    // (capacity 0), when memory runs out.
    bool create(uint64_t n)
    {
        release();
        if (n == 0)
            return true;
        T *block = detail::allocateRecords<T>(n);
        if (!block)
            return false;
        m_blocks.push_back({detail::Records<T>(block), n});
        m_capacity = n;
        return true;
    }
    void release()
    {
        m_blocks.clear();
        m_blocks.shrink_to_fit();
        m_size = 0;
        m_made = 0;
        m_capacity = 0;
    }
    // The next free record, or null when the store is full and not growable (or out of memory).
    T *add()
    {
        if (m_size == m_capacity && !grow())
            return nullptr;
        // Records are handed out in order: the first never handed out is the one at m_made.
        T *record = &(*this)[m_size];
        if (m_size++ == m_made) {
            detail::initialiseRecord(record);
            ++m_made;
        }
        return record;
    }
    // Makes the memory of the first n records resident now (their pages, not the records:
    // they are still readied when first handed out), so that the thread that hands them out
    // takes no page faults for them.
    void populate(uint64_t n)
    {
        if (!m_blocks.empty())
            populateBytes(m_blocks[0].records.get(), std::min(n, m_blocks[0].count) * sizeof(T));
    }
    // Forgets the records in use (a new path); the storage stays.
    void clear() { m_size = 0; }
    // Gives back the last record handed out.
    void removeLast()
    {
        if (m_size > 0)
            --m_size;
    }

    // Record i of those handed out (i < size()).
    T &operator[](uint64_t i)
    {
        std::size_t b = 0;
        while (i >= m_blocks[b].count)
            i -= m_blocks[b++].count;
        return m_blocks[b].records[std::size_t(i)];
    }
    const T &operator[](uint64_t i) const { return const_cast<PathStore &>(*this)[i]; }

    uint64_t size() const { return m_size; }
    uint64_t capacity() const { return m_capacity; }
    // Whether a full store grows instead of refusing.
    bool growable = false;

private:
    struct Block {
        detail::Records<T> records;
        uint64_t count = 0;
    };

    bool grow()
    {
        if (!growable || m_capacity == 0)
            return false;
        Block block{detail::Records<T>(detail::allocateRecords<T>(m_capacity)), m_capacity};
        if (!block.records)
            return false;
        // A failed push_back leaves the block with its owner, which frees it once.
        try {
            m_blocks.push_back(std::move(block));
        } catch (const std::bad_alloc &) {
            return false;
        }
        m_capacity *= 2;
        return true;
    }

    std::vector<Block> m_blocks;
    uint64_t m_size = 0;
    // Records handed out at least once since the storage was reserved: [0, m_made).
    uint64_t m_made = 0;
    uint64_t m_capacity = 0;
};

// An entered-dielectric list: (instance, nested record) pairs with a fixed room and the index of
// the current medium (-1 none).
template <class Pair> class DielectricList {
    // Pairs are written whole (added or copied from another list) before they are read.
    static_assert(std::is_trivially_copyable_v<Pair>);

public:
    bool create(uint32_t n)
    {
        m_pairs.reset();
        m_capacity = 0;
        m_made = 0;
        reset();
        if (n == 0)
            return true;
        m_pairs.reset(detail::allocateRecords<Pair>(n));
        if (!m_pairs)
            return false;
        m_capacity = n;
        return true;
    }
    void reset()
    {
        count = 0;
        currentMedium = -1;
    }
    // The next pair, or null when the list is full.
    Pair *add() { return detail::takeRecord(m_pairs.get(), count, m_capacity, m_made); }
    Pair &operator[](uint32_t i) { return m_pairs[i]; }
    const Pair &operator[](uint32_t i) const { return m_pairs[i]; }
    uint32_t capacity() const { return m_capacity; }

    uint32_t count = 0;
    int32_t currentMedium = -1;

private:
    detail::Records<Pair> m_pairs;
    uint32_t m_capacity = 0;
    // Pairs below this index have been written (handed out or copied in).
    uint32_t m_made = 0;
};

// The per-worker store of one kind of path vertex: the vertices with one material-sample
// scratch record each, the entered-dielectric list and its snapshots. Everything a path needs
// is allocated by create, so tracing never allocates (unless the store is made growable).
template <class Node, class Scratch, class Pair> class SolverTree {
public:
    static constexpr uint32_t kSnapshots = 8;

    // Room for n vertices and for n entered-dielectric pairs in the list and in each snapshot;
    // a full store ends the path. False, with an empty tree, when memory runs out.
    bool create(uint32_t n)
    {
        bool ok = nodes.create(n) && materialSamples.create(n) && entered.create(n);
        for (DielectricList<Pair> &snapshot : snapshots)
            ok = ok && snapshot.create(n);
        nodes.growable = false;
        materialSamples.growable = false;
        snapshotDepth = 0;
        if (!ok)
            release();
        return ok;
    }
    void release()
    {
        nodes.release();
        materialSamples.release();
        entered.create(0);
        for (DielectricList<Pair> &snapshot : snapshots)
            snapshot.create(0);
        snapshotDepth = 0;
    }
    // Makes the memory of the first `bytes` bytes of the vertices and of the scratch resident.
    void populate(uint64_t bytes)
    {
        nodes.populate(bytes / sizeof(Node));
        materialSamples.populate(bytes / sizeof(Scratch));
    }
    // Lets a full store grow (without moving vertices) instead of ending the path.
    void setGrowable(bool growable)
    {
        nodes.growable = growable;
        materialSamples.growable = growable;
    }
    // The next vertex, or null when the path must end.
    Node *add()
    {
        Node *node = nodes.add();
        if (node && !materialSamples.add()) {
            nodes.removeLast();
            return nullptr;
        }
        return node;
    }
    uint64_t nodeCount() const { return nodes.size(); }

    PathStore<Node> nodes;
    PathStore<Scratch> materialSamples;
    DielectricList<Pair> entered;
    DielectricList<Pair> snapshots[kSnapshots];
    uint32_t snapshotDepth = 0;
};

// Storage of the shadow-ray segments of a connection: n segment records and n
// entered-dielectric pairs, the nested branch the shadow rays start in, and the transmittance
// the visibility test leaves.
template <class Segment, class Pair, class Branch, class Spectrum> class VisibilityPath {
public:
    bool create(uint32_t n, const Branch &branch)
    {
        m_segments.reset();
        m_crossings.reset();
        m_segmentCapacity = 0;
        m_segmentsMade = 0;
        segmentCount = 0;
        startBranch = branch;
        bool ok = entered.create(n);
        if (ok && n > 0) {
            m_segments.reset(detail::allocateRecords<Segment>(n));
            m_crossings.reset(detail::allocateRecords<double>(n));
            ok = m_segments != nullptr && m_crossings != nullptr;
        }
        if (!ok) {
            entered.create(0);
            return false;
        }
        m_segmentCapacity = n;
        return true;
    }
    // The next segment record, or null when the path holds no more.
    Segment *addSegment()
    {
        return detail::takeRecord(m_segments.get(), segmentCount, m_segmentCapacity,
                                  m_segmentsMade);
    }
    Segment &segment(uint32_t i) { return m_segments[i]; }
    const Segment &segment(uint32_t i) const { return m_segments[i]; }
    // Where along the shadow ray segment i begins (the distance of the surface crossed there).
    double &crossing(uint32_t i) { return m_crossings[i]; }
    double crossing(uint32_t i) const { return m_crossings[i]; }
    uint32_t segmentCapacity() const { return m_segmentCapacity; }

    uint32_t segmentCount = 0;
    DielectricList<Pair> entered;
    Branch startBranch{};
    Spectrum transmittance{};

private:
    detail::Records<Segment> m_segments;
    detail::Records<double> m_crossings;
    uint32_t m_segmentCapacity = 0;
    // Segments below this index have been handed out at least once.
    uint32_t m_segmentsMade = 0;
};

} // namespace qx::vantu
