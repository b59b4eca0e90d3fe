/*
 * Runs a RenderQueue over scripted solvers and checks which of them start, in what order, and how
 * stop, abort, a failed render and destruction end a run. The fixture creates the solvers and
 * gives them one shared observer, so an event list shows the order across solvers. A run proceeds
 * on another thread, so the tests poll with eventually until a state or counter is reached, then
 * act or assert. Each queue is local to its test and is therefore destroyed before the solvers and
 * scene it was given.
 */
#include "engine/renderqueue.h"

#include "enginetestsupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace qx::vantu::test {
namespace {

// Solvers of beauty passes "a", "b", "c" ... over one render scene, each watched by the
// observer.
class RenderQueueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qx::test::LogCapture quiet; // the test program lacks the library's enum functions
        ASSERT_TRUE(scene.sdkScene.loadDefs(String()));
    }

    TestSolver *solver(const char *name, bool finishAtOnce = false)
    {
        vantu_sdk::Node pass(scene.sdkScene->createNode(String("beautyPass"), String(name),
                                                         String()));
        EXPECT_TRUE(bool(pass));
        // Each solver is owned through a pointer, so the raw pointers handed to the tests stay
        // valid when the vector grows.
        m_solvers.push_back(std::make_unique<TestSolver>(pass, SolverClass::Diva, finishAtOnce));
        m_solvers.back()->addObserver(&observer);
        return m_solvers.back().get();
    }
    static ds::Vector<Solver *> list(std::initializer_list<Solver *> solvers)
    {
        ds::Vector<Solver *> out;
        for (Solver *s : solvers)
            out.push_back(s);
        return out;
    }
    bool done(RenderQueue &queue)
    {
        return eventually([&] { return queue.state() == RenderQueue::Done; });
    }
    std::vector<std::string> starts() { return observer.events("start"); }

    // Members are destroyed in reverse order, so the solvers go before the observer and scene they
    // refer to.
    Scene scene;
    RecordingObserver observer;
    // Counts the calls made by a waiting stop; the counter is atomic because a test also reads it
    // from a second thread.
    std::function<void()> pump = [this] { pumped.fetch_add(1); };
    std::atomic<int> pumped{0};
    std::vector<std::unique_ptr<TestSolver>> m_solvers;
};

TEST_F(RenderQueueTest, StartRunsFirstInFrontOnlyWhenItIsNotListed)
{
    TestSolver *a = solver("a", true);
    TestSolver *b = solver("b", true);
    TestSolver *c = solver("c", true);
    RenderQueue queue;
    // With neither a first solver nor a list there is nothing to run, so start refuses and the
    // state stays Done.
    EXPECT_FALSE(queue.start(nullptr, ds::Vector<Solver *>(), &scene, 0));
    EXPECT_EQ(queue.state(), RenderQueue::Done);

    struct Case {
        Solver *first;
        std::vector<Solver *> listed;
        std::vector<std::string> order;
    };
    // A listed first solver keeps its place: b with {a, b, c} gives a, b, c. An unlisted one goes
    // in front: c with {a, b} gives c, a, b. A null one adds nothing.
    const Case cases[] = {
        {b, {a, b, c}, {"a", "b", "c"}},
        {c, {a, b}, {"c", "a", "b"}},
        {a, {}, {"a"}},
        {nullptr, {b, a}, {"b", "a"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.order.front());
        // Events pile up across runs; without this the second case would also see the starts of
        // the first.
        observer.clear();
        ds::Vector<Solver *> listed;
        for (Solver *s : k.listed)
            listed.push_back(s);
        ASSERT_TRUE(queue.start(k.first, listed, &scene, 42));
        ASSERT_TRUE(done(queue));
        EXPECT_EQ(starts(), k.order);
    }
    // The last argument of start reaches the solver as its scene hash. Solver a takes part in all
    // four cases, hence four renders below.
    EXPECT_EQ(a->sceneHash, 42u);
    // Each start joined the run before it, which had ended by itself.
    EXPECT_EQ(a->renders.load(), 4);
}

TEST_F(RenderQueueTest, StopReachesTheRunningSolverOnceAndStartsNoFurtherSolver)
{
    TestSolver *a = solver("a");
    TestSolver *b = solver("b");
    RenderQueue queue;
    ASSERT_TRUE(queue.start(nullptr, list({a, b}), &scene, 0));
    // Waiting for the render to begin makes sure the stop meets a running solver.
    ASSERT_TRUE(eventually([&] { return a->renders.load() == 1; }));

    queue.stop(false, pump);
    queue.stop(false, pump);
    ASSERT_TRUE(done(queue));
    // Two requests must give a single stop event, and without waiting neither may call the pump.
    EXPECT_EQ(observer.events("stop"), std::vector<std::string>{"a"});
    EXPECT_EQ(b->renders.load(), 0);
    EXPECT_EQ(pumped.load(), 0);

    // A done queue returns from a waiting stop before pumping.
    queue.stop(true, pump);
    EXPECT_EQ(pumped.load(), 0);
}

TEST_F(RenderQueueTest, WaitingStopPumpsUntilTheQueueIsDone)
{
    TestSolver *a = solver("a");
    a->ignoreRequests.store(true);
    RenderQueue queue;
    ASSERT_TRUE(queue.start(nullptr, list({a}), &scene, 0));
    ASSERT_TRUE(eventually([&] { return a->renders.load() == 1; }));
    // The waiting stop blocks this thread, so another one has to release the solver, after five
    // pumps.
    std::thread releaser([&] {
        eventually([&] { return pumped.load() >= 5; });
        a->release.store(true);
    });
    queue.stop(true, pump);
    releaser.join();
    EXPECT_EQ(queue.state(), RenderQueue::Done);
    EXPECT_GE(pumped.load(), 5);
    // The solver sets its ended flag before it tells its observers.
    EXPECT_TRUE(eventually([&] { return observer.events("end") == std::vector<std::string>{"a"}; }));
}

TEST_F(RenderQueueTest, AbortAfterStopAbortsWithoutASecondStop)
{
    TestSolver *a = solver("a");
    // Holding the solver in its render keeps the run from reaching Done before Stopping and
    // Aborting have been observed.
    a->ignoreRequests.store(true);
    RenderQueue queue;
    ASSERT_TRUE(queue.start(nullptr, list({a}), &scene, 0));
    ASSERT_TRUE(eventually([&] { return a->renders.load() == 1; }));
    queue.stop(false, pump);
    ASSERT_TRUE(eventually([&] { return queue.state() == RenderQueue::Stopping; }));
    queue.abort(false, pump);
    ASSERT_TRUE(eventually([&] { return queue.state() == RenderQueue::Aborting; }));
    a->release.store(true);
    ASSERT_TRUE(done(queue));
    EXPECT_EQ(observer.events("stop"), std::vector<std::string>{"a"});
    EXPECT_EQ(observer.events("abort"), std::vector<std::string>{"a"});
}

TEST_F(RenderQueueTest, AFailedSolverEndsTheRun)
{
    TestSolver *a = solver("a", true);
    TestSolver *b = solver("b", true);
    TestSolver *c = solver("c", true);
    b->failRender.store(true);
    RenderQueue queue;
    ASSERT_TRUE(queue.start(nullptr, list({a, b, c}), &scene, 0));
    ASSERT_TRUE(done(queue));
    EXPECT_EQ(starts(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(c->renders.load(), 0);

    // The next run starts afresh.
    b->failRender.store(false);
    // The same queue must accept a new run after a failure; c, never reached before, now renders
    // once.
    ASSERT_TRUE(queue.start(nullptr, list({b, c}), &scene, 0));
    ASSERT_TRUE(done(queue));
    EXPECT_EQ(c->renders.load(), 1);
}

TEST_F(RenderQueueTest, AStopRightAfterStartIsNeverLost)
{
    // The request can come before the render thread has begun; it must still keep the
    // second solver from starting and make a waiting stop wait for the run.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        // Fresh solvers start each round with zero counts. Only b finishes at once, so a lost stop
        // would leave the run waiting on a.
        TestSolver *a = solver("a");
        TestSolver *b = solver("b", true);
        RenderQueue queue;
        ASSERT_TRUE(queue.start(nullptr, list({a, b}), &scene, 0));
        // Even rounds wait for the end of the run, odd rounds only place the request.
        queue.stop(round % 2 == 0, pump);
        ASSERT_TRUE(done(queue));
        EXPECT_EQ(b->renders.load(), 0);
    }
}

TEST_F(RenderQueueTest, DestroyingTheQueueEndsAndJoinsItsRun)
{
    TestSolver *a = solver("a");
    {
        RenderQueue queue;
        ASSERT_TRUE(queue.start(nullptr, list({a}), &scene, 0));
        ASSERT_TRUE(eventually([&] { return a->renders.load() == 1; }));
    }
    // Checked without polling, because the queue's destructor must not return before the run has
    // ended.
    EXPECT_TRUE(a->ended.load());
    // The solver sets its ended flag before it tells its observers.
    EXPECT_TRUE(eventually([&] { return observer.events("end") == std::vector<std::string>{"a"}; }));
}

} // namespace
} // namespace qx::vantu::test
