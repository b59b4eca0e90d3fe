#include "vantu_sdk/impl/scene.h"

#include "scenetestsupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace qx::vantu_sdk::test {
namespace {

using Strings = std::vector<std::string>;

impl::Scene *implOf(const Scene &scene)
{
    return static_cast<impl::Scene *>(scene.get());
}

TEST(Scene, StartsEmptyWithUndoOffAndEventsOn)
{
    Scene first;
    Scene second;
    EXPECT_EQ(implOf(second)->sceneId(), implOf(first)->sceneId() + 1);
    EXPECT_GE(implOf(first)->sceneId(), 1);

    EXPECT_EQ(first->fileVersion(), 20210319u);
    EXPECT_TRUE(first->fileTime().isEmpty());
    EXPECT_EQ(first->fileComments().count(), 0u);
    EXPECT_EQ(first->nodeCount(), 0u);
    EXPECT_FALSE(first->undoEnabled());
    EXPECT_EQ(first->undoLimit(), -1);
    EXPECT_FALSE(first->canUndo());
    EXPECT_FALSE(first->canRedo());
    EXPECT_TRUE(first->eventsEnabled());
    EXPECT_FALSE(first->inEventGroup());
    EXPECT_FALSE(first->inUndoGroup());
    EXPECT_FALSE(first->unsubscribeAll());

    implOf(first)->pushFileComment(String("made by hand"));
    EXPECT_EQ(strings(first->fileComments()), (Strings{"made by hand"}));
}

TEST(Scene, AnEmptyHandleIgnoresItsOperations)
{
    Scene empty(nullptr);
    EXPECT_FALSE(empty);
    empty.popUndoGroup(String("a"), String("b"));
}

TEST(Scene, SubscribingKeepsOneEntryPerObserver)
{
    Scene scene;
    RecordingObserver a, b;
    EXPECT_TRUE(scene->subscribe(&a));
    EXPECT_FALSE(scene->subscribe(&a));
    EXPECT_TRUE(scene->subscribe(&b));
    implOf(scene)->notifyInputAdded(nullptr);
    EXPECT_EQ(a.events, (Strings{"inputAdded:null"}));
    EXPECT_EQ(b.events, (Strings{"inputAdded:null"}));

    EXPECT_TRUE(scene->unsubscribe(&a));
    EXPECT_FALSE(scene->unsubscribe(&a));
    implOf(scene)->notifyInputRemoved(nullptr);
    EXPECT_EQ(a.events.size(), 1u);
    EXPECT_EQ(b.events, (Strings{"inputAdded:null", "inputRemoved:null"}));

    EXPECT_TRUE(scene->unsubscribeAll());
    EXPECT_FALSE(scene->unsubscribeAll());
    implOf(scene)->notifyInputAdded(nullptr);
    EXPECT_EQ(b.events.size(), 2u);
}

TEST(Scene, ObserversChangingTheListDuringADelivery)
{
    Scene scene;
    RecordingObserver first, second, late;

    // The first observer unsubscribes itself and the second, and subscribes a third: only
    // the first hears this notification; the third hears the next one.
    first.then = [&](const std::string &) {
        scene->unsubscribe(&first);
        scene->unsubscribe(&second);
        scene->subscribe(&late);
    };
    scene->subscribe(&first);
    scene->subscribe(&second);
    implOf(scene)->notifyInputAdded(nullptr);
    implOf(scene)->notifyInputAdded(nullptr);
    EXPECT_EQ(first.events.size(), 1u);
    EXPECT_TRUE(second.events.empty());
    EXPECT_EQ(late.events.size(), 1u);
}

TEST(Scene, ANestedChangeIsDeliveredBeforeTheOuterDeliveryGoesOn)
{
    Scene scene;
    RecordingObserver first, second;
    first.then = [&](const std::string &entry) {
        if (entry == "inputAdded:null")
            implOf(scene)->notifyInputRemoved(nullptr);
    };
    scene->subscribe(&first);
    scene->subscribe(&second);
    implOf(scene)->notifyInputAdded(nullptr);
    EXPECT_EQ(second.events, (Strings{"inputRemoved:null", "inputAdded:null"}));
}

TEST(Scene, OnlyTheOutermostEventGroupIsAnnounced)
{
    Scene scene;
    RecordingObserver observer;
    scene->subscribe(&observer);
    scene->pushEventGroup();
    scene->pushEventGroup();
    EXPECT_TRUE(scene->inEventGroup());
    implOf(scene)->notifyInputAdded(nullptr);
    scene->popEventGroup();
    EXPECT_TRUE(scene->inEventGroup());
    scene->popEventGroup();
    EXPECT_FALSE(scene->inEventGroup());
    EXPECT_EQ(observer.events, (Strings{"beginEvent", "inputAdded:null", "endEvent"}));

    // Group boundaries are announced also while events are disabled; the count adds up.
    observer.events.clear();
    scene->disableEvents();
    scene->disableEvents();
    scene->enableEvents();
    EXPECT_FALSE(scene->eventsEnabled());
    scene->pushEventGroup();
    implOf(scene)->notifyInputAdded(nullptr);
    scene->popEventGroup();
    scene->enableEvents();
    EXPECT_TRUE(scene->eventsEnabled());
    EXPECT_EQ(observer.events, (Strings{"beginEvent", "endEvent"}));
}

TEST(Scene, PopGroupClosesTheUndoGroupThenTheEventGroup)
{
    Scene scene;
    RecordingObserver observer;
    scene->subscribe(&observer);
    scene->enableUndo();
    scene->pushEventGroup();
    scene->pushUndoGroup();
    implOf(scene)->popGroup(String(), String());
    EXPECT_EQ(observer.events, (Strings{"beginEvent", "beginUndo", "endUndo", "endEvent"}));
}

TEST(Scene, DestroyingASceneCallsNoObserver)
{
    RecordingObserver observer;
    {
        Scene scene;
        scene->subscribe(&observer);
        scene->pushEventGroup();
    }
    EXPECT_EQ(observer.events, (Strings{"beginEvent"}));
}

TEST(Scene, ScenesMadeOnManyThreadsGetDistinctNumbers)
{
    constexpr int threadCount = 8;
    constexpr int perThread = 50;
    std::vector<std::vector<int64_t>> ids(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back([&ids, t] {
            for (int i = 0; i < perThread; ++i) {
                Scene scene;
                ids[t].push_back(implOf(scene)->sceneId());
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    std::set<int64_t> unique;
    for (const auto &list : ids)
        unique.insert(list.begin(), list.end());
    EXPECT_EQ(unique.size(), size_t(threadCount * perThread));
}

// Observers come and go on other threads while the editing thread delivers.
TEST(Scene, SubscribingFromOtherThreadsDuringDeliveries)
{
    Scene scene;
    RecordingObserver steady;
    scene->subscribe(&steady);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            RecordingObserver passing;
            while (!stop) {
                scene->subscribe(&passing);
                scene->unsubscribe(&passing);
            }
        });
    for (int i = 0; i < 2000; ++i)
        implOf(scene)->notifyInputAdded(nullptr);
    stop = true;
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(steady.events.size(), 2000u);
}

} // namespace
} // namespace qx::vantu_sdk::test
