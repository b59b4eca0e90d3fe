#include "vantu_sdk/impl/scene.h"

#include "scenetestsupport.h"
#include "support/logcapture.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/inodeiterator.h"
#include "vantu_sdk/sceneobserver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace qx::vantu_sdk::test {
namespace {

using Strings = std::vector<std::string>;
using interfaces::INode;

Scene sceneWithDefs()
{
    Scene scene;
    qx::test::LogCapture quiet;
    EXPECT_TRUE(scene->loadDefs(String()));
    return scene;
}

// A box under the world and a camera that the settings name.
class SceneHash : public ::testing::Test {
protected:
    void SetUp() override
    {
        scene = sceneWithDefs();
        box = scene->createNode(String("box"), String("box"), String());
        camera = scene->createNode(String("camera"), String("cam"), String());
        ASSERT_TRUE(box->parentTo(scene->world(true)));
        ASSERT_TRUE(scene->settings(true)->input(String("camera"))->setNode(camera));
    }
    void setReal(INode *node, const char *input, double value)
    {
        ASSERT_TRUE(node->input(String(input))->set(value)) << input;
    }
    uint64_t hash() const { return scene->hash(StringVector()); }

    Scene scene;
    INode *box = nullptr;
    INode *camera = nullptr;
};

TEST_F(SceneHash, PostProcessChangesKeepTheHashAndContentChangesDoNot)
{
    const uint64_t before = hash();
    EXPECT_EQ(hash(), before);

    struct Case {
        const char *node;
        const char *input;
        double value;
        bool changes;
    };
    const Case cases[] = {
        {"cam", "ev", 3, false},
        {"settings", "iprScale", 0.25, false},
        {"box", "sizeX", 7, true},
        {"cam", "zoom", 2, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.node) + "." + c.input);
        const uint64_t old = hash();
        setReal(scene->findNode(String(c.node)), c.input, c.value);
        EXPECT_FALSE(scene->dirtyKnown());
        EXPECT_EQ(hash() != old, c.changes);
    }
}

TEST_F(SceneHash, TheSkipNamesJoinTheCallersList)
{
    StringVector list;
    list.push_back(String("mine"));
    list.push_back(String("iso"));
    const uint64_t withList = scene->hash(list);
    const Strings expected = {
        "mine",       "iso",         "settings",   "renderPass",   "tonemapping",
        "lensFilter", "colorSpace",  "iprDenoise", "denoise",      "denoiserTextureStrength",
        "bloom",      "diffraction", "ev",         "exposureMode", "sharpness",
        "filters"};
    EXPECT_EQ(strings(list), expected);

    // Ignoring the box's type leaves the box out.
    StringVector boxes;
    boxes.push_back(String("box"));
    const uint64_t withoutBoxes = scene->hash(boxes);
    EXPECT_NE(withoutBoxes, hash());
    setReal(box, "sizeY", 9);
    boxes = StringVector();
    boxes.push_back(String("box"));
    EXPECT_EQ(scene->hash(boxes), withoutBoxes);
    EXPECT_NE(withList, 0u);
}

// Making the core nodes during the hash must not change what the same content hashes to, or
// a render could never be resumed by its hash.
TEST(SceneHashCore, MakingTheCoreNodesDoesNotChangeTheHash)
{
    Scene fresh = sceneWithDefs();
    Scene prepared = sceneWithDefs();
    prepared->state(true);
    prepared->settings(true);

    const uint64_t first = fresh->hash(StringVector());
    EXPECT_NE(fresh->findNode(String("settings")), nullptr);
    EXPECT_EQ(first, prepared->hash(StringVector()));
    fresh->markChanged();
    EXPECT_EQ(fresh->hash(StringVector()), first) << "recomputed with the core nodes present";
}

// Stored render states are found by the hash: a scene of thousands of nodes must keep the
// value it always had, whatever order the node hashes are worked out in.
TEST(SceneHashLarge, ThousandsOfNodesKeepTheirValue)
{
    Scene scene = sceneWithDefs();
    INode *world = scene->world(true);
    for (int i = 0; i < 3000; ++i) {
        INode *box = scene->createNode(String("box"), String::format("box%d", i), String());
        ASSERT_TRUE(box->parentTo(world));
        ASSERT_TRUE(box->input(String("sizeX"))->set(double(i % 7 + 1)));
    }
    const uint64_t first = scene->hash(StringVector());
    EXPECT_EQ(first, 4370325295498133133ull) << "the value the serial walk gave";
    scene->markChanged();
    EXPECT_EQ(scene->hash(StringVector()), first);
    ASSERT_TRUE(scene->findNode(String("box2999"))->input(String("sizeX"))->set(9.0));
    EXPECT_NE(scene->hash(StringVector()), first);
}

TEST(SceneDirty, AnswerIsCachedUntilTheNextChange)
{
    Scene scene = sceneWithDefs();
    EXPECT_TRUE(scene->isDirty()) << "the core nodes were just made";
    EXPECT_TRUE(scene->dirtyKnown());

    auto cleanAll = [&] {
        for (int64_t i = 0; i < int64_t(scene->nodeCount()); ++i)
            scene->findNode(i)->setDirty(false);
    };
    cleanAll();
    EXPECT_TRUE(scene->isDirty()) << "clearing flags does not forget the cached answer";

    scene->markChanged();
    EXPECT_FALSE(scene->isDirty());

    INode *box = scene->createNode(String("box"), String("box"), String());
    ASSERT_TRUE(box->parentTo(scene->world(true)));
    cleanAll();
    scene->markChanged();
    EXPECT_FALSE(scene->isDirty());
    ASSERT_TRUE(box->input(String("sizeX"))->set(4.0));
    EXPECT_TRUE(scene->isDirty());
}

// The engine's timers hash and query the dirty state of a scene that the editing thread keeps
// adding nodes to, while observers look nodes up from inside their calls. Every path takes the
// scene's mutexes in one order, so neither thread can wait for the other; under
// ThreadSanitizer an inverted order is reported even when this run does not deadlock.
TEST(SceneLockOrder, EditingAndHashingThreadsNeverWaitForEachOther)
{
    Scene scene = sceneWithDefs();
    scene->state(true);
    scene->settings(true);

    struct LookingObserver : SceneObserver {
        explicit LookingObserver(const Scene &scene) : scene(scene) {}
        void onNodeAdded(Node) override { found += scene->findNode(String("global")) ? 1 : 0; }
        void onNodeRemoved(Node) override {}
        void onNodeRenamed(Node, String) override {}
        void onInputChanged(Input) override {}
        void onInputConnected(Input) override {}
        const Scene &scene;
        int found = 0;
    } observer(scene);
    ASSERT_TRUE(scene->subscribe(&observer));

    constexpr int rounds = 200;
    auto editing = std::async(std::launch::async, [&] {
        for (int i = 0; i < rounds; ++i)
            scene->createNode(String("box"), String("box"), String());
    });
    auto hashing = std::async(std::launch::async, [&] {
        for (int i = 0; i < rounds; ++i) {
            scene->markChanged();
            scene->hash(StringVector());
            scene->isDirty();
        }
    });
    const auto limit = std::chrono::seconds(120);
    if (editing.wait_for(limit) != std::future_status::ready ||
        hashing.wait_for(limit) != std::future_status::ready) {
        // Deadlocked threads can be neither joined nor abandoned: end the run.
        std::fprintf(stderr, "The editing and hashing threads deadlocked.\n");
        std::_Exit(1);
    }
    EXPECT_EQ(observer.found, rounds);
    EXPECT_TRUE(scene->unsubscribe(&observer));
}

} // namespace
} // namespace qx::vantu_sdk::test
