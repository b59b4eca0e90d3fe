#include "renderer/core/pathstorage.h"

#include "foundation/os.h"
#include "support/pageresidency.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace qx::vantu {
namespace {

struct Vertex {
    const Vertex *parent = nullptr;
    int32_t instance = -1;
    uint32_t depth = 0;
};
struct Scratch {
    float values[4] = {};
};
struct NestedPair {
    int32_t instance = -1;
    int32_t record = -1;
};
struct Branch {
    int32_t medium = -1;
    float smoothness = 0;
};
struct Segment {
    float t = 0;
};
struct Spectrum {
    float values[8] = {};
};

using Tree = SolverTree<Vertex, Scratch, NestedPair>;

// Resident pages among those holding bytes [begin, begin + bytes).
uint64_t residentPages(const void *begin, uint64_t bytes)
{
    const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
    const uintptr_t first = reinterpret_cast<uintptr_t>(begin) / page * page;
    const uintptr_t end = reinterpret_cast<uintptr_t>(begin) + bytes;
    std::vector<unsigned char> flags((end - first + page - 1) / page);
    if (mincore(reinterpret_cast<void *>(first), end - first, flags.data()) != 0)
        return UINT64_MAX;
    uint64_t resident = 0;
    for (unsigned char f : flags)
        resident += f & 1u;
    return resident;
}

TEST(PathStorage, FreshTreeIsEmptyAndSized)
{
    Tree tree;
    ASSERT_TRUE(tree.create(512));
    EXPECT_EQ(tree.nodeCount(), 0u);
    EXPECT_EQ(tree.nodes.capacity(), 512u);
    EXPECT_EQ(tree.materialSamples.capacity(), 512u);
    EXPECT_EQ(tree.entered.count, 0u);
    EXPECT_EQ(tree.entered.capacity(), 512u);
    EXPECT_EQ(tree.entered.currentMedium, -1);
    EXPECT_EQ(tree.snapshotDepth, 0u);
    for (const auto &snapshot : tree.snapshots) {
        EXPECT_EQ(snapshot.count, 0u);
        EXPECT_EQ(snapshot.capacity(), 512u);
        EXPECT_EQ(snapshot.currentMedium, -1);
    }
    // Records start reset.
    Vertex *root = tree.add();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->parent, nullptr);
    EXPECT_EQ(root->instance, -1);
}

TEST(PathStorage, FullStoreEndsThePath)
{
    Tree tree;
    ASSERT_TRUE(tree.create(3));
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(tree.add(), nullptr);
    EXPECT_EQ(tree.add(), nullptr);
    EXPECT_EQ(tree.nodeCount(), 3u);
    EXPECT_EQ(tree.nodes.capacity(), 3u);

    NestedPair *pair = nullptr;
    for (int i = 0; i < 3; ++i)
        pair = tree.entered.add();
    EXPECT_NE(pair, nullptr);
    EXPECT_EQ(tree.entered.add(), nullptr);
}

TEST(PathStorage, CreateAgainStartsFromZero)
{
    Tree tree;
    ASSERT_TRUE(tree.create(8));
    tree.add()->depth = 5;
    tree.add();
    tree.entered.add();
    tree.entered.currentMedium = 0;
    tree.snapshots[2].add();
    tree.snapshotDepth = 3;
    ASSERT_TRUE(tree.create(4));
    EXPECT_EQ(tree.nodeCount(), 0u);
    EXPECT_EQ(tree.nodes.capacity(), 4u);
    EXPECT_EQ(tree.entered.count, 0u);
    EXPECT_EQ(tree.entered.currentMedium, -1);
    EXPECT_EQ(tree.snapshots[2].count, 0u);
    EXPECT_EQ(tree.snapshotDepth, 0u);
    EXPECT_EQ(tree.add()->depth, 0u);
}

// A growable store adds blocks: vertices already handed out keep their addresses, so parent
// links stay valid, and their contents survive.
TEST(PathStorage, GrowingKeepsLiveRecordsInPlace)
{
    Tree tree;
    ASSERT_TRUE(tree.create(4));
    tree.setGrowable(true);
    std::vector<Vertex *> handedOut;
    const Vertex *parent = nullptr;
    for (uint32_t i = 0; i < 37; ++i) {
        Vertex *vertex = tree.add();
        ASSERT_NE(vertex, nullptr);
        vertex->parent = parent;
        vertex->depth = i;
        handedOut.push_back(vertex);
        parent = vertex;
    }
    EXPECT_EQ(tree.nodeCount(), 37u);
    EXPECT_EQ(tree.nodes.capacity(), 64u);
    EXPECT_EQ(tree.materialSamples.capacity(), 64u);
    for (uint32_t i = 0; i < 37; ++i) {
        EXPECT_EQ(&tree.nodes[i], handedOut[i]);
        EXPECT_EQ(tree.nodes[i].depth, i);
        EXPECT_EQ(tree.nodes[i].parent, i == 0 ? nullptr : handedOut[i - 1]);
    }
    // A new path reuses the storage.
    tree.nodes.clear();
    EXPECT_EQ(tree.add(), handedOut[0]);
}

// A worker reserves hundreds of records of which a path uses a few: the rest must cost no
// memory. 64 MiB or more of each kind, past malloc's largest mapping threshold, so the storage
// is fresh. Where the system backs fresh memory with huge pages, the first record's page is one
// of 2 MiB: what is allowed is a few of those, against the whole storage if every record were
// written.
TEST(PathStorage, RecordsNeverHandedOutStayUntouched)
{
    constexpr uint32_t n = 8u << 20;
    PathStore<Vertex> store;
    ASSERT_TRUE(store.create(n));
    DielectricList<NestedPair> list;
    ASSERT_TRUE(list.create(n));
    VisibilityPath<Branch, NestedPair, Branch, Spectrum> path;
    ASSERT_TRUE(path.create(n, Branch{}));
    for (int i = 0; i < 100; ++i) {
        ASSERT_NE(store.add(), nullptr);
        ASSERT_NE(list.add(), nullptr);
        ASSERT_NE(path.addSegment(), nullptr);
    }
    const uint64_t allowed = (4u << 20) / uint64_t(sysconf(_SC_PAGESIZE));
    EXPECT_LE(residentPages(&store[0], uint64_t(n) * sizeof(Vertex)), allowed);
    EXPECT_LE(residentPages(&list[0], uint64_t(n) * sizeof(NestedPair)), allowed);
    EXPECT_LE(residentPages(&path.segment(0), uint64_t(n) * sizeof(Branch)), allowed);
}

// A worker's tree is made resident for the first bytes its paths reach before the worker runs:
// handing those vertices and their scratch out takes no page faults, they still start reset,
// and the storage past them stays untouched.
TEST(PathStorage, PopulatedTreeHandsOutItsFirstRecordsWithoutFaults)
{
    constexpr uint32_t n = 4u << 20;
    constexpr uint64_t bytes = 64 << 10;
    Tree tree;
    ASSERT_TRUE(tree.create(n));
    tree.populate(bytes);
    const uint64_t faults = qx::test::threadMinorFaults();
    bool reset = true;
    for (uint64_t i = 0; i < bytes / sizeof(Scratch); ++i) {
        Vertex *vertex = tree.add();
        ASSERT_NE(vertex, nullptr);
        reset = reset && vertex->instance == -1 && vertex->parent == nullptr;
        vertex->instance = 1;
        tree.materialSamples[i].values[0] = 1.0f;
    }
    // AddressSanitizer's shadow of the records takes page faults of its own.
    if (!qx::os::s_sanitized) {
        EXPECT_EQ(qx::test::threadMinorFaults(), faults);
    }
    EXPECT_TRUE(reset);
    const uint64_t allowed = (4u << 20) / uint64_t(sysconf(_SC_PAGESIZE));
    EXPECT_LE(residentPages(&tree.nodes[0], uint64_t(n) * sizeof(Vertex)), allowed);
    EXPECT_LE(residentPages(&tree.materialSamples[0], uint64_t(n) * sizeof(Scratch)), allowed);
}

// Records are reset when first handed out, in every block of a growing store and after pairs
// were copied into a list directly; a record handed out again keeps what it held.
TEST(PathStorage, RecordsStartResetWhenFirstHandedOut)
{
    PathStore<Vertex> store;
    ASSERT_TRUE(store.create(2));
    store.growable = true;
    for (uint32_t i = 0; i < 11; ++i) {
        Vertex *vertex = store.add();
        ASSERT_NE(vertex, nullptr);
        EXPECT_EQ(vertex->instance, -1) << i;
        vertex->instance = int32_t(i);
    }
    store.clear();
    EXPECT_EQ(store.add()->instance, 0);

    DielectricList<NestedPair> list;
    ASSERT_TRUE(list.create(8));
    for (uint32_t i = 0; i < 3; ++i)
        list[i] = {int32_t(i), int32_t(i)};
    list.count = 3;
    NestedPair *fresh = list.add();
    ASSERT_EQ(fresh, &list[3]);
    EXPECT_EQ(fresh->instance, -1);
    EXPECT_EQ(fresh->record, -1);
    EXPECT_EQ(list[2].instance, 2);
}

TEST(PathStorage, AllocationFailureLeavesAnEmptyStore)
{
    PathStore<Vertex> store;
    ASSERT_TRUE(store.create(16));
    // More records than the address space holds: refused before any allocation.
    EXPECT_FALSE(store.create(UINT64_MAX / 2));
    EXPECT_EQ(store.capacity(), 0u);
    EXPECT_EQ(store.size(), 0u);
    EXPECT_EQ(store.add(), nullptr);
}

TEST(PathStorage, VisibilityPathStartsInItsBranch)
{
    VisibilityPath<Segment, NestedPair, Branch, Spectrum> path;
    ASSERT_TRUE(path.create(16, Branch{3, 0.5f}));
    EXPECT_EQ(path.startBranch.medium, 3);
    EXPECT_EQ(path.startBranch.smoothness, 0.5f);
    EXPECT_EQ(path.segmentCount, 0u);
    EXPECT_EQ(path.segmentCapacity(), 16u);
    EXPECT_EQ(path.entered.count, 0u);
    EXPECT_EQ(path.entered.capacity(), 16u);
    EXPECT_EQ(path.entered.currentMedium, -1);
    for (int i = 0; i < 16; ++i)
        EXPECT_NE(path.addSegment(), nullptr);
    EXPECT_EQ(path.addSegment(), nullptr);

    ASSERT_TRUE(path.create(2, Branch{}));
    EXPECT_EQ(path.segmentCount, 0u);
    EXPECT_EQ(path.startBranch.medium, -1);
}

} // namespace
} // namespace qx::vantu
