#pragma once

#include "engine/vantu.h"
#include "foundation/string.h"
#include "renderer/core/vantuobserver.h"
#include "renderer/scene/scene.h"
#include "renderer/solvers/solver.h"
#include "support/logcapture.h"
#include "support/recordingobserver.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/iscene.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qx::vantu::test {

// Waits up to ten seconds for done(); true when it came.
template <class F> bool eventually(F &&done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A solver whose render waits until it is released, stopped or aborted (or returns at once
// with finishAtOnce), and which records what it is given.
class TestSolver : public Solver {
public:
    TestSolver(vantu_sdk::Node pass, SolverClass kind, bool finishAtOnce = false)
        : Solver(std::move(pass)), kind(kind), finishAtOnce(finishAtOnce)
    {
    }
    ~TestSolver() override { joinRenderThread(); }

    bool onSupportsResume() const override { return true; }
    bool onParameter(const SolverParameter &parameter) override
    {
        const std::string name = text(parameter.name);
        offered.emplace_back(name, text(parameter.value));
        for (const std::string &own : taken)
            if (own == name)
                return true;
        return false;
    }
    void onCreateThreads(unsigned) override {}
    void onStart() override
    {
        notifyStart();
        startRenderThread([this] {
            render();
            endRender();
        });
    }
    void onStartThread(Thread &) override {}
    bool denoiserEnabled() const override { return denoise; }
    void generateImage(bool, bool denoiseImage) override { generated.push_back(denoiseImage); }

    // The parameters in the order received, as "name=value".
    std::vector<std::string> received() const
    {
        std::vector<std::string> out;
        for (const auto &[name, value] : offered)
            out.push_back(name + "=" + value);
        return out;
    }

    const SolverClass kind;
    const bool finishAtOnce;
    std::atomic<bool> release{false};
    // Renders on after a stop or abort request, until released.
    std::atomic<bool> ignoreRequests{false};
    std::atomic<bool> failRender{false};
    std::atomic<int> renders{0};
    std::vector<std::string> taken;
    // Every parameter offered to onParameter, in order.
    std::vector<std::pair<std::string, std::string>> offered;
    bool denoise = false;
    std::vector<bool> generated;

private:
    void render()
    {
        renders.fetch_add(1);
        while (!finishAtOnce && !release.load() &&
               (ignoreRequests.load() || (!stopRequested.load() && !abortRequested.load())))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (failRender.load())
            failed.store(true);
    }
};

// An engine object over a scene with the built-in node definitions and settings, whose
// passes get TestSolvers.
class EngineTest : public ::testing::Test {
protected:
    using INode = vantu_sdk::interfaces::INode;

    void SetUp() override
    {
        {
            qx::test::LogCapture quiet; // the test program lacks the library's enum functions
            ASSERT_TRUE(sdkScene().loadDefs(String()));
        }
        ASSERT_NE(sdkScene()->settings(true), nullptr);
        vantu.makeSolver = [this](SolverClass kind, const vantu_sdk::Node &pass) -> Solver * {
            if (refuse)
                return nullptr;
            auto *solver = new TestSolver(pass, kind, finishAtOnce);
            made.push_back(solver);
            return solver;
        };
        vantu.subscribe(&observer);
    }
    void TearDown() override
    {
        vantu.stop(true);
        vantu.unsubscribe(&observer);
    }

    vantu_sdk::Scene &sdkScene() { return vantu.scene()->sdkScene; }
    INode *settings() { return sdkScene()->settings(true); }
    INode *make(const char *type, const char *name)
    {
        INode *node = sdkScene()->createNode(String(type), String(name), String());
        EXPECT_NE(node, nullptr) << type;
        return node;
    }
    INode *beauty(const char *name = "beauty")
    {
        INode *pass = make("beautyPass", name);
        EXPECT_TRUE(settings()->input(String("beautyPass"))->setNode(pass));
        return pass;
    }
    void addExtraPass(INode *pass)
    {
        ASSERT_TRUE(settings()->input(String("extraPasses"))->appendElement()->setNode(pass));
    }
    INode *extra(const char *type, const char *name)
    {
        INode *pass = make(type, name);
        addExtraPass(pass);
        return pass;
    }
    TestSolver *solverOf(const char *pass)
    {
        return static_cast<TestSolver *>(vantu.findSolver(String(pass)));
    }
    std::vector<std::string> solverPasses()
    {
        std::vector<std::string> out;
        for (Solver *solver : vantu.solvers())
            out.push_back(text(solver->passName()));
        return out;
    }
    // Flags that ask for no rebuild.
    static UpdateFlags noChange() { return UpdateFlags(); }
    // Releases every solver's render and waits until the queue is done.
    bool finishAll()
    {
        for (Solver *solver : vantu.solvers())
            static_cast<TestSolver *>(solver)->release.store(true);
        return eventually([this] { return vantu.queueState() == RenderQueue::Done; });
    }

    Vantu vantu;
    RecordingObserver observer;
    std::vector<TestSolver *> made;
    bool refuse = false;
    bool finishAtOnce = false;
};

} // namespace qx::vantu::test
