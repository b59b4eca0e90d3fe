/*
 * Drives an engine through whole render runs, with starts, stops, aborts, display updates and
 * destruction, and checks what observers hear and which solvers are left. Passes are put on the
 * scene first, then start() makes the solvers and the queue renders them on another thread, so the
 * tests poll with eventually() instead of assuming progress. The test solvers are steered across
 * threads through atomics: ignoreRequests keeps a render going past a stop request, and release
 * lets it end.
 */
#include "engine/vantu.h"

#include "enginetestsupport.h"
#include "renderer/scene/spacepartition.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace qx::vantu::test {
namespace {

using Texts = std::vector<std::string>;

TEST_F(EngineTest, ObserversAreListedOnceEverywhere)
{
    beauty();
    extra("zPass", "z");
    ASSERT_TRUE(vantu.start(noChange(), 0));
    ASSERT_TRUE(finishAll());
    RecordingObserver second;
    // The fixture's observer hears events in other tests without being subscribed there, so it is
    // already listed. Null, a second subscription of it and the doubled second must leave two
    // entries in the partition and in each solver.
    vantu.subscribe(nullptr);
    vantu.subscribe(&observer);
    vantu.subscribe(&second);
    vantu.subscribe(&second);
    const SpacePartition &partition = vantu.scene()->spacePartition;
    EXPECT_EQ(partition.observers.size(), 2u);
    for (Solver *solver : vantu.solvers())
        EXPECT_EQ(solver->observers.size(), 2u);

    RecordingObserver stranger;
    vantu.unsubscribe(&stranger);
    vantu.unsubscribe(nullptr);
    EXPECT_EQ(partition.observers.size(), 2u);
    // The lists hold plain pointers and second is a local, so it must be taken off before it goes
    // out of scope while the fixture's engine lives on.
    vantu.unsubscribe(&second);
    EXPECT_EQ(partition.observers.size(), 1u);
    for (Solver *solver : vantu.solvers())
        EXPECT_EQ(solver->observers[0], &observer);
}

TEST_F(EngineTest, StopAndAbortReachEachSolverOncePerRun)
{
    beauty();
    extra("zPass", "z");
    ASSERT_TRUE(vantu.start(noChange(), 0));
    TestSolver *first = solverOf("beauty");
    // The held render keeps the queue on its first pass, so the three requests below arrive while
    // one solver is running and the other still waits.
    first->ignoreRequests.store(true);
    ASSERT_TRUE(eventually([&] { return first->renders.load() == 1; }));

    // Passing false returns without waiting. A waiting call here would block, because the render
    // ends only once release is set further down.
    vantu.stop(false);
    vantu.stop(false);
    vantu.abort(false);
    // The waiting pass is told as well, which is what keeps it from starting later. The repeated
    // stop adds no event, while an abort after a stop still counts as an event of its own.
    EXPECT_EQ(observer.events("stop"), (Texts{"beauty", "z"}));
    EXPECT_EQ(observer.events("abort"), (Texts{"beauty", "z"}));
    first->release.store(true);
    ASSERT_TRUE(eventually([&] { return vantu.queueState() == RenderQueue::Done; }));
    // The second pass never started.
    EXPECT_EQ(solverOf("z")->renders.load(), 0);

    // An ended solver hears nothing, one asked already hears nothing again, and a waiting
    // stop on a done queue pumps nothing.
    observer.clear();
    observer.pumped.store(0);
    vantu.stop(true);
    vantu.abort(true);
    EXPECT_TRUE(observer.events().empty());
    EXPECT_EQ(observer.pumped.load(), 0);
}

TEST_F(EngineTest, InteractiveModeChangesArmTheDeletionOfSolvers)
{
    EXPECT_FALSE(vantu.interactiveMode());
    EXPECT_FALSE(vantu.deleteSolversOnStart());
    // The engine is not interactive to begin with, so this changes nothing and must not arm the
    // deletion. Only a real change of mode does.
    vantu.disableInteractiveMode();
    EXPECT_FALSE(vantu.deleteSolversOnStart());
    vantu.enableInteractiveMode();
    EXPECT_TRUE(vantu.interactiveMode());
    EXPECT_TRUE(vantu.scene()->interactive);
    EXPECT_TRUE(vantu.deleteSolversOnStart());

    beauty();
    ASSERT_TRUE(vantu.start(noChange(), 0));
    // A start uses the flag up. Enabling the mode that is already on leaves it clear, and the next
    // two calls, which do switch the mode, set it again.
    EXPECT_FALSE(vantu.deleteSolversOnStart());
    vantu.enableInteractiveMode();
    EXPECT_FALSE(vantu.deleteSolversOnStart());
    vantu.disableInteractiveMode();
    EXPECT_FALSE(vantu.scene()->interactive);
    vantu.enableInteractiveMode();
    EXPECT_TRUE(vantu.deleteSolversOnStart());

    // The next start makes a new solver: none is reused across a mode change.
    vantu.stop(true);
    ASSERT_TRUE(vantu.start(noChange(), 0));
    // made keeps the pointer of each solver the factory handed out, so made[0] now names a deleted
    // object and must not be followed.
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(vantu.solvers().size(), 1u);
    EXPECT_EQ(vantu.solvers()[0], made[1]);
}

// Observers hearing a solver's stop ask whether the engine is interactive, with the solver's
// observer lock held; a start deletes the solvers of the old mode outside the mode lock. Under
// ThreadSanitizer an inverted order is reported even though this run cannot deadlock.
TEST_F(EngineTest, SolversDeletedOnStartGoOutsideTheModeLock)
{
    // Calls back into the engine from inside the stop notification, so the mode lock is taken
    // while the solver's observer lock is held.
    struct AskingObserver : RecordingObserver {
        explicit AskingObserver(Vantu &vantu) : vantu(vantu) {}
        void onStop(const String &pass) override
        {
            RecordingObserver::onStop(pass);
            interactive.store(vantu.interactiveMode());
        }
        Vantu &vantu;
        // Starts as true, so that reading false after the stop proves onStop() ran and got an
        // answer.
        std::atomic<bool> interactive{true};
    } asking(vantu);
    vantu.subscribe(&asking);
    beauty();
    ASSERT_TRUE(vantu.start(noChange(), 0));
    TestSolver *first = solverOf("beauty");
    first->ignoreRequests.store(true);
    ASSERT_TRUE(eventually([&] { return first->renders.load() == 1; }));
    vantu.stop(false);
    EXPECT_FALSE(asking.interactive.load());
    first->release.store(true);
    vantu.stop(true);

    // The mode change arms the deletion, so this start removes a solver whose observer list still
    // holds asking. The second entry in made is its replacement.
    vantu.enableInteractiveMode();
    ASSERT_TRUE(vantu.start(noChange(), 0));
    EXPECT_EQ(made.size(), 2u);
    vantu.stop(true);
    // asking dies before the fixture's engine does. The waiting stop comes first, so the run is
    // over when the observer leaves the lists.
    vantu.unsubscribe(&asking);
}

TEST_F(EngineTest, DisplayTransformReachesEverySolver)
{
    beauty();
    extra("zPass", "z");
    // Set while there are no solvers yet, the setting has to be handed over when start() makes
    // them. Cleared later, it has to reach solvers that already exist.
    vantu.enableDisplayTransform();
    ASSERT_TRUE(vantu.start(noChange(), 0));
    for (Solver *solver : vantu.solvers())
        EXPECT_TRUE(solver->displayTransform.load());
    vantu.disableDisplayTransform();
    for (Solver *solver : vantu.solvers())
        EXPECT_FALSE(solver->displayTransform.load());
}

TEST(Vantu, DestroyingItDuringARenderStopsWaitsAndDeletes)
{
    // Declared before the engine so that it outlives it: the destructor still sends the stop and
    // end events here.
    RecordingObserver observer;
    std::atomic<TestSolver *> solver{nullptr};
    auto vantu = std::make_unique<Vantu>();
    {
        qx::test::LogCapture quiet;
        ASSERT_TRUE(vantu->scene()->sdkScene.loadDefs(String()));
    }
    vantu_sdk::interfaces::IScene *scene = vantu->scene()->sdkScene.get();
    vantu_sdk::interfaces::INode *pass =
        scene->createNode(String("beautyPass"), String("beauty"), String());
    ASSERT_TRUE(scene->settings(true)->input(String("beautyPass"))->setNode(pass));
    vantu->makeSolver = [&](SolverClass kind, const vantu_sdk::Node &node) -> Solver * {
        auto *made = new TestSolver(node, kind);
        // Set before the solver is handed over, so no request can end the render before the test
        // has seen it run.
        made->ignoreRequests.store(true);
        solver.store(made);
        return made;
    };
    vantu->subscribe(&observer);
    ASSERT_TRUE(vantu->start(UpdateFlags(), 0));
    ASSERT_TRUE(eventually([&] { return solver.load()->renders.load() == 1; }));
    // The solver keeps rendering after its stop request until the waiting thread has pumped
    // (the start pumped too, while the space partition was built).
    observer.pumped.store(0);
    // Runs beside the destructor, which can return only if it pumps events while it waits for the
    // render. The result of eventually() is ignored: if it gives up, the render is released all
    // the same and the last check fails instead of the test hanging.
    std::thread releaser([&] {
        eventually([&] { return observer.pumped.load() >= 3; });
        solver.load()->release.store(true);
    });
    // The solver is deleted in here, so from now on only the observer's records may be read.
    vantu.reset();
    releaser.join();
    EXPECT_EQ(observer.events("stop"), Texts{"beauty"});
    EXPECT_EQ(observer.events("end"), Texts{"beauty"});
    EXPECT_GE(observer.pumped.load(), 3);
}

TEST_F(EngineTest, DisplayUpdatesRegenerateOnlyEndedPasses)
{
    beauty();
    ASSERT_TRUE(vantu.start(noChange(), 0));
    TestSolver *solver = solverOf("beauty");
    solver->denoise = true;
    ASSERT_TRUE(eventually([&] { return solver->renders.load() == 1; }));

    // Still rendering: nothing is sent.
    vantu.requestDisplayUpdate(String("beauty"));
    // A request that sends nothing must still read as done, or a caller polling this would wait
    // forever.
    EXPECT_TRUE(vantu.displayUpdateDone());
    EXPECT_TRUE(solver->generated.empty());

    ASSERT_TRUE(finishAll());
    observer.clear();
    solver->iterations.store(4096);
    // An image to deliver.
    ASSERT_TRUE(solver->vsi.buffers.linearImage.create(2, 2));
    ASSERT_TRUE(solver->vsi.buffers.rgba8Image.create(2, 2));
    struct Case {
        const char *pass;
        size_t images;
    };
    // An empty or unknown name still gives a thread to join, but no image. The matching name must
    // stay last: generated is not cleared between cases, so its size equals c.images only while
    // the earlier ones added nothing.
    const Case cases[] = {{"", 0}, {"elsewhere", 0}, {"beauty", 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pass);
        observer.clear();
        observer.pumped.store(0);
        std::thread update = vantu.requestDisplayUpdateNoBlockingGui(String(c.pass));
        ASSERT_TRUE(update.joinable());
        // This loop plays the GUI thread, pumping events until the update reports that it is done.
        // The join comes after it, as joining first would stop the pumping.
        while (!vantu.displayUpdateDone()) {
            observer.doEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        update.join();
        EXPECT_EQ(observer.events("image").size(), c.images);
        EXPECT_EQ(solver->generated.size(), c.images);
    }
    EXPECT_EQ(solver->generated, std::vector<bool>{true});
    EXPECT_EQ(solver->vsi.header.iterations, 4096u);
    // A target level of 50 asks for 3891 iterations, so the 4096 set above have reached that
    // level.
    EXPECT_EQ(solver->level, 50u);
}

TEST_F(EngineTest, APreparationFailureLeavesARebuildOwed)
{
    beauty();
    bool fail = true;
    bool askRebuild = true;
    // Runs the real preparation, then overrides both of its answers from the captured locals, so
    // failure and the wish for a rebuild can be switched separately.
    vantu.prepareScene = [&](Scene &scene, UpdateFlags flags, bool &rebuild) {
        const bool ok = prepareSceneForRender(scene, flags, rebuild);
        rebuild = askRebuild;
        return ok && !fail;
    };
    qx::test::LogCapture log;
    // The failed start wanted a rebuild but never got to it: there is no progress and no solver.
    // The wish has to survive until the next start.
    EXPECT_FALSE(vantu.start(noChange(), 0));
    EXPECT_EQ(log.texts(LogType::Error), Texts{"The scene cannot be prepared."});
    EXPECT_TRUE(vantu.solvers().empty());
    EXPECT_TRUE(observer.events("progress").empty());

    // The owed rebuild runs although neither the flags nor the preparation ask for it.
    fail = false;
    askRebuild = false;
    ASSERT_TRUE(vantu.start(noChange(), 0));
    const Texts progress = observer.events("progress");
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), ":Space Partition=1.000000");
    EXPECT_TRUE(vantu.scene()->spacePartition.isBuilt());

    // Now nothing asks for one; the ground references are reset all the same.
    SpacePartition &partition = vantu.scene()->spacePartition;
    // Any non-null address will do as a marker, since the test only compares it with null
    // afterwards.
    partition.groundInstance = reinterpret_cast<const Instance *>(&partition);
    observer.clear();
    vantu.stop(true);
    ASSERT_TRUE(vantu.start(noChange(), 0));
    EXPECT_TRUE(observer.events("progress").empty());
    EXPECT_EQ(partition.groundInstance, nullptr);

    // The geometry and the ground-plane bytes each rebuild.
    for (UpdateFlags flags : {UpdateFlags{.groundPlane = 1}, UpdateFlags{.geometry = 1}}) {
        // The owed rebuild was paid above and the preparation still asks for none, so progress
        // here can come only from the single flag set in this round.
        observer.clear();
        vantu.stop(true);
        ASSERT_TRUE(vantu.start(flags, 0));
        EXPECT_FALSE(observer.events("progress").empty());
    }
}

TEST_F(EngineTest, ProductionQueuesEveryPassBeautyFirst)
{
    finishAtOnce = true;
    extra("zPass", "z");
    extra("normalPass", "normal");
    beauty();
    qx::test::LogCapture log;
    ASSERT_TRUE(vantu.start(noChange(), 7));
    ASSERT_TRUE(eventually([&] { return vantu.queueState() == RenderQueue::Done; }));
    // The beauty pass was added to the scene last but starts first. The extra passes keep the
    // order in which they were added.
    EXPECT_EQ(observer.events("start"), (Texts{"beauty", "z", "normal"}));
    ASSERT_EQ(made.size(), 3u);
    EXPECT_EQ(made[0]->kind, SolverClass::Diva);
    EXPECT_EQ(made[1]->kind, SolverClass::Zpass);
    EXPECT_EQ(made[2]->kind, SolverClass::NormalPass);
    EXPECT_EQ(made[0]->sceneHash, 7u);
    EXPECT_TRUE(log.texts(LogType::Error).empty());
    EXPECT_TRUE(log.texts(LogType::Warning).empty());

    // A restart reuses the solvers of passes still present, re-applying their parameters,
    // and deletes the solver of a pass that is gone.
    const uint64_t applied = made[0]->offered.size();
    // Entry 0 is the z pass. It is set to null rather than taken out, so the start also has to
    // skip an empty entry to reach the normal pass.
    ASSERT_TRUE(settings()->input(String("extraPasses"))->input(uint64_t(0))->setNode(nullptr));
    ASSERT_TRUE(vantu.start(noChange(), 7));
    EXPECT_EQ(made.size(), 3u);
    EXPECT_EQ(solverPasses(), (Texts{"beauty", "normal"}));
    EXPECT_EQ(made[0]->offered.size(), 2 * applied);
    EXPECT_EQ(made[0]->observers.size(), 1u);
}

TEST_F(EngineTest, APassListedTwiceGetsOneSolver)
{
    INode *pass = beauty();
    // The one node is now the beauty pass and two extra passes. The repeats bring on the warning,
    // logged once, but no further solver.
    addExtraPass(pass);
    addExtraPass(pass);
    qx::test::LogCapture log;
    ASSERT_TRUE(vantu.start(noChange(), 0));
    EXPECT_EQ(solverPasses(), Texts{"beauty"});
    EXPECT_EQ(log.texts(LogType::Warning), Texts{"Rendering more than one beauty pass."});
}

TEST_F(EngineTest, InteractiveModeRendersOnlyTheFirstBeautyPass)
{
    extra("zPass", "z");
    extra("beautyPass", "second");
    beauty();
    // In this mode the z pass and the second beauty pass are left out silently. Being listed as an
    // extra before the main pass was set gives second no priority.
    vantu.enableInteractiveMode();
    qx::test::LogCapture log;
    ASSERT_TRUE(vantu.start(noChange(), 0));
    EXPECT_EQ(solverPasses(), Texts{"beauty"});
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]->kind, SolverClass::Vived);
    EXPECT_TRUE(made[0]->interactive.load());
    EXPECT_TRUE(log.texts(LogType::Warning).empty());
    EXPECT_TRUE(log.texts(LogType::Error).empty());
}

TEST_F(EngineTest, FailedStartsSayWhy)
{
    struct Case {
        const char *what;
        bool beautyPass;
        bool interactive;
        bool refuse;
        Texts errors;
    };
    const Case cases[] = {
        {"no passes", false, false, false,
         {"There are no render passes.", "Failed to create solvers."}},
        {"no beauty in IPR", false, true, false,
         {"IPR requires at least one beauty pass.", "Failed to create solvers."}},
        {"no solver made", true, false, true, {"Failed to create solvers."}},
    };
    // The cases share one engine and its scene keeps the passes made earlier, so their order
    // matters: first no pass, then a z pass alone, then a beauty pass as well.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.beautyPass)
            beauty("shot");
        if (!c.beautyPass && c.interactive)
            extra("zPass", "z");
        c.interactive ? vantu.enableInteractiveMode() : vantu.disableInteractiveMode();
        // The refusing factory yields no solver for a valid pass, so just the general error is
        // logged, without a more exact one before it.
        refuse = c.refuse;
        qx::test::LogCapture log;
        EXPECT_FALSE(vantu.start(noChange(), 0));
        EXPECT_EQ(log.texts(LogType::Error), c.errors);
        EXPECT_TRUE(vantu.solvers().empty());
    }
}

} // namespace
} // namespace qx::vantu::test
