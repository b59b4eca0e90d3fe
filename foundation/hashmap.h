#pragma once

#include "foundation/string.h"
#include "foundation/vector.h"

#include <cstdint>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace qx::ds {

// Hash of a pointer value: the 8-byte case of the CityHash-derived hash over its bytes.
inline uint64_t pointerHash(const void *pointer)
{
    constexpr uint64_t K = 0x9ddfea08eb382d69ULL;
    const uint64_t value = reinterpret_cast<uintptr_t>(pointer);
    const uint64_t lo = value & 0xffffffffULL;
    const uint64_t hi = value >> 32;
    const uint64_t u = 8 + uint32_t(lo << 3);
    const uint64_t v = hi;
    uint64_t a = (u ^ v) * K;
    a ^= a >> 47;
    uint64_t b = (v ^ a) * K;
    b ^= b >> 47;
    return b * K;
}

// Key hashes: strings their cached hash, 64-bit integers themselves, pointers and handles the
// pointer hash of the object.
inline uint64_t keyHash(const String &key) { return key.hash(); }
inline uint64_t keyHash(uint64_t key) { return key; }
template <class T>
uint64_t keyHash(T *key)
{
    return pointerHash(key);
}
template <class T>
    requires requires(const T &handle) { handle.get(); }
uint64_t keyHash(const T &handle)
{
    return pointerHash(handle.get());
}

// Hash map of 256 fixed buckets chosen by the low 8 bits of the key hash. Lookup with find or
// [] inserts a default entry. Entries are found by hash and then confirmed by key equality,
// so keys whose hashes collide (possible for pointers) stay distinct entries; the bucket and
// the order within it are those of the hash alone.
template <class K, class V>
class HashMap {
public:
    static constexpr int BucketCount = 256;

    struct Node {
        uint64_t hash = 0;
        K key{};
        V value{};
    };

    HashMap() = default;
    HashMap(const HashMap &other)
        : m_buckets(other.m_buckets ? new Buckets(*other.m_buckets) : nullptr)
    {
    }
    HashMap(HashMap &&other) noexcept : m_buckets(other.m_buckets) { other.m_buckets = nullptr; }
    HashMap &operator=(const HashMap &other)
    {
        if (this != &other) {
            Buckets *copy = other.m_buckets ? new Buckets(*other.m_buckets) : nullptr;
            delete m_buckets;
            m_buckets = copy;
        }
        return *this;
    }
    HashMap &operator=(HashMap &&other) noexcept
    {
        std::swap(m_buckets, other.m_buckets);
        return *this;
    }
    ~HashMap() { delete m_buckets; }

    V &set(const K &key, const V &value)
    {
        const uint64_t hash = keyHash(key);
        Vector<Node> &bucket = buckets()->bucket[hash & 0xff];
        if (Node *node = lookup(bucket, hash, key)) {
            node->value = value;
            return node->value;
        }
        Node node;
        node.hash = hash;
        node.key = key;
        node.value = value;
        bucket.push_back(node);
        return bucket.back().value;
    }

    V &find(const K &key)
    {
        if (Node *node = lookup(key))
            return node->value;
        return set(key, V());
    }
    V &operator[](const K &key) { return find(key); }

    V &at(const K &key)
    {
        if (Node *node = lookup(key))
            return node->value;
        throw std::out_of_range("key");
    }
    const V &at(const K &key) const { return const_cast<HashMap *>(this)->at(key); }

    // Lookup without inserting.
    bool contains(const K &key) const { return const_cast<HashMap *>(this)->lookup(key); }
    V *tryGet(const K &key) const
    {
        Node *node = const_cast<HashMap *>(this)->lookup(key);
        return node ? &node->value : nullptr;
    }

    void remove(const K &key)
    {
        if (!m_buckets)
            return;
        const uint64_t hash = keyHash(key);
        Vector<Node> &bucket = m_buckets->bucket[hash & 0xff];
        for (uint64_t i = 0; i < bucket.count; ++i) {
            if (bucket[i].hash == hash && bucket[i].key == key) {
                bucket.extract(i);
                return;
            }
        }
    }

    // All keys (values) in bucket order 0 to 255, within a bucket in the order of adding.
    Vector<K> keys() const
    {
        Vector<K> result;
        for (const Vector<Node> &bucket : allBuckets())
            for (const Node &node : bucket)
                result.push_back(node.key);
        return result;
    }
    Vector<V> values() const
    {
        Vector<V> result;
        for (const Vector<Node> &bucket : allBuckets())
            for (const Node &node : bucket)
                result.push_back(node.value);
        return result;
    }

    uint64_t size() const
    {
        uint64_t total = 0;
        for (const Vector<Node> &bucket : allBuckets())
            total += bucket.count;
        return total;
    }
    bool empty() const { return size() == 0; }
    void clear()
    {
        delete m_buckets;
        m_buckets = nullptr;
    }

    // Visits every entry in key order.
    template <class F>
    void forEach(F &&visit) const
    {
        for (const Vector<Node> &bucket : allBuckets())
            for (const Node &node : bucket)
                visit(node.key, node.value);
    }

private:
    Node *lookup(const K &key)
    {
        if (!m_buckets)
            return nullptr;
        const uint64_t hash = keyHash(key);
        return lookup(m_buckets->bucket[hash & 0xff], hash, key);
    }
    static Node *lookup(Vector<Node> &bucket, uint64_t hash, const K &key)
    {
        for (Node &node : bucket)
            if (node.hash == hash && node.key == key)
                return &node;
        return nullptr;
    }

    // The 256 buckets, allocated with the first entry: node types, inputs, metadata records
    // and layout items each carry several maps, most of them empty for their whole life.
    struct Buckets {
        Vector<Node> bucket[BucketCount];
    };
    Buckets *buckets()
    {
        if (!m_buckets)
            m_buckets = new Buckets();
        return m_buckets;
    }
    // Empty buckets to walk when nothing was ever added.
    static const Buckets &noBuckets()
    {
        static const Buckets s_none;
        return s_none;
    }
    const Vector<Node> (&allBuckets() const)[BucketCount]
    {
        return (m_buckets ? *m_buckets : noBuckets()).bucket;
    }

    Buckets *m_buckets = nullptr;
};

} // namespace qx::ds
