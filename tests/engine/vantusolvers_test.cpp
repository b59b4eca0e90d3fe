/*
 * Checks how the engine turns a pass node into a solver: the class it picks, the parameters it
 * hands over and their order, and what the shared settings become. Many tests call createSolver()
 * directly, where a null second argument makes a new solver and an existing one is set up again in
 * place. The later tests run the queue on a scene located in a scratch folder and follow the
 * files: render states kept or dropped when solvers are deleted, and images written on request.
 */
#include "engine/vantu.h"

#include "enginetestsupport.h"
#include "foundation/file.h"
#include "renderer/passes/geometrypasses.h"
#include "renderer/passes/shadowpass.h"
#include "renderer/passes/surfaceattributepasses.h"
#include "renderer/solvers/diva.h"
#include "renderer/solvers/interactive.h"
#include "renderer/solvers/photonmapping.h"
#include "support/scratchdir.h"
#include "vantu_sdk/vsiheader.h"

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <locale.h>
#include <optional>

namespace qx::vantu::test {
namespace {

using Texts = std::vector<std::string>;
using vantu_sdk::Node;

// A failed ASSERT leaves only this helper, so the test is marked as failed but its caller runs on.
// Callers choose the C++ type to suit the input, such as 64ull for a count, a long long where -1
// is allowed and 2.0 for a limit.
template <class T> void setInput(vantu_sdk::interfaces::INode *node, const char *name, T value)
{
    ASSERT_TRUE(node->input(String(name))->set(value)) << name;
}

// Gives each class a plain function of the same signature, so a table can hold the class test as a
// function pointer.
template <class T> bool isA(Solver *solver)
{
    return dynamic_cast<T *>(solver) != nullptr;
}

void setText(vantu_sdk::interfaces::INode *node, const char *name, const char *value)
{
    ASSERT_TRUE(node->input(String(name))->setString(String(value))) << name;
}

TEST_F(EngineTest, TheDefaultBeautyPassGetsTheProductionSolver)
{
    INode *pass = beauty();
    // The cast holds because the fixture's factory makes TestSolver objects. Tests that install
    // the built-in factory use dynamic_cast instead.
    TestSolver *solver = static_cast<TestSolver *>(vantu.createSolver(Node(pass), nullptr));
    ASSERT_NE(solver, nullptr);
    // A solver made by a direct call belongs to the caller, unlike those that start() makes, which
    // the engine deletes.
    std::unique_ptr<Solver> owned(solver);
    EXPECT_EQ(solver->kind, SolverClass::Diva);
    EXPECT_EQ(solver->received(),
              (Texts{"endingMode=level", "renderQuality=80", "renderLevel=100",
                     "renderSeconds=14400", "writeImgFromLevel=0", "writeVsiFromLevel=0",
                     "caustics=complexityBased", "causticsComplexity=50", "bouncesDiffuse=-1",
                     "bouncesSpecular=-1", "divaMode=bpt", "divaMode=ptmis", "maxPathDepth=128",
                     "treeModeMaxDepth=2", "disableMis=false", "uniqueUnion=false",
                     "depthImportanceContribution=2", "depthRadianceContribution=1",
                     "includeRenderInfo=false", "keepOutputFiles=false"}));
    // The list above holds text in the node's units, the settings hold the solver's: level 100
    // becomes 1000000000 iterations, complexity 50 becomes 0.5, and -1 bounces become 256.
    EXPECT_EQ(solver->parameters.endingMode, Solver::EndAtLevel);
    EXPECT_EQ(solver->parameters.targetQuality, 80);
    EXPECT_EQ(solver->parameters.targetIterations, 1000000000u);
    EXPECT_EQ(solver->parameters.renderSeconds, 14400.0f);
    EXPECT_EQ(solver->parameters.writeImgFromLevel, 0);
    EXPECT_EQ(solver->parameters.caustics, Solver::CausticsComplexityBased);
    EXPECT_EQ(solver->parameters.causticsComplexity, 0.5f);
    EXPECT_EQ(solver->parameters.bouncesDiffuse, 256u);
    EXPECT_EQ(solver->parameters.bouncesSpecular, 256u);
    EXPECT_EQ(solver->observers.size(), 1u);
    EXPECT_FALSE(solver->interactive.load());

    // With this solver text the second divaMode entry is not sent, so the first one stands.
    setText(pass, "solver", "atlas");
    TestSolver *atlas = static_cast<TestSolver *>(vantu.createSolver(Node(pass), nullptr));
    std::unique_ptr<Solver> ownedAtlas(atlas);
    const Texts received = atlas->received();
    EXPECT_EQ(std::count(received.begin(), received.end(), "divaMode=bpt"), 1);
    EXPECT_EQ(std::count(received.begin(), received.end(), "divaMode=ptmis"), 0);
}

// The engine's own factory: the production solver renders beauty passes and the interactive
// solver interactive ones, each taking its parameters; classes that are not built yet have no
// solver.
TEST_F(EngineTest, TheBuiltInFactoryMakesTheProductionSolver)
{
    // Replaces the fixture's factory, so real solver classes are made from here on and nothing
    // records the offered parameters.
    vantu.makeSolver = Vantu::makeBuiltInSolver;
    INode *pass = beauty();
    std::unique_ptr<Solver> solver(vantu.createSolver(Node(pass), nullptr));
    auto *diva = dynamic_cast<Diva *>(solver.get());
    ASSERT_NE(diva, nullptr);
    // The mode is sent twice, first bpt and then ptmis. The later entry wins, so their order must
    // be kept.
    EXPECT_EQ(diva->divaParameters.mode, DivaMode::PathTracingMis);
    EXPECT_EQ(diva->divaParameters.maxPathDepth, 128u);
    EXPECT_EQ(diva->divaParameters.depthImportanceContribution, 2);
    EXPECT_EQ(diva->parameters.endingMode, Solver::EndAtLevel);

    // The class is chosen when a solver is made, so the same node now gives another one while the
    // first solver stays as it is.
    vantu.enableInteractiveMode();
    std::unique_ptr<Solver> interactive(vantu.createSolver(Node(pass), nullptr));
    auto *vived = dynamic_cast<Vived *>(interactive.get());
    ASSERT_NE(vived, nullptr);
    EXPECT_TRUE(vived->interactive.load());
    EXPECT_EQ(vived->parameters.endingMode, Solver::EndAtTime);
    EXPECT_FALSE(vived->onSupportsResume());
    vantu.disableInteractiveMode();
}

// A "reredo" beauty pass renders with the photon-mapping solver, which takes the depths and
// weights the engine hands a plain beauty pass.
TEST_F(EngineTest, TheBuiltInFactoryMakesThePhotonMappingSolver)
{
    vantu.makeSolver = Vantu::makeBuiltInSolver;
    INode *pass = beauty();
    setText(pass, "solver", "reredo");
    std::unique_ptr<Solver> solver(vantu.createSolver(Node(pass), nullptr));
    auto *photons = dynamic_cast<rudevova::Rudevova *>(solver.get());
    ASSERT_NE(photons, nullptr);
    // These match the texts sent for the default pass, such as maxPathDepth=128, so this class has
    // to know the same parameter names as the production solver.
    EXPECT_EQ(photons->maxPathDepth, 128u);
    EXPECT_EQ(photons->depthImportanceContribution, 2);
    EXPECT_EQ(photons->depthRadianceContribution, 1);
    EXPECT_FALSE(photons->disableMis);
    EXPECT_FALSE(photons->uniqueUnion);
    EXPECT_EQ(photons->parameters.endingMode, Solver::EndAtLevel);
}

// Every auxiliary pass node gets its pass solver, which takes the node's samples (and the
// depth pass its limits).
TEST_F(EngineTest, TheBuiltInFactoryMakesTheAuxiliaryPasses)
{
    vantu.makeSolver = Vantu::makeBuiltInSolver;
    struct Case {
        const char *type;
        bool (*isClass)(Solver *);
        uint32_t samples;
    };
    const Case cases[] = {
        {"albedoPass", &isA<AlbedoPass>, 64},
        {"alphaPass", &isA<AlphaPass>, 64},
        {"materialPass", &isA<MaterialPass>, 64},
        {"objectPass", &isA<ObjectPass>, 64},
        {"normalPass", &isA<NormalPass>, 64},
        {"tangentPass", &isA<TangentPass>, 64},
        {"zPass", &isA<Zpass>, 64},
        {"shadowPass", &isA<ShadowPass>, 64},
        // The background mask takes one sample per pixel and no parameter.
        {"falsePass", &isA<FalsePass>, 32},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        INode *pass = make(c.type, c.type);
        // The input is looked up first, so a node type without one is left alone and its solver
        // must show its own count.
        if (pass->findInput(String("samples")))
            setInput(pass, "samples", 64ull);
        if (std::string(c.type) == "zPass") {
            // Both limits are exact in double and in float, so comparing for equality after the
            // conversion is sound.
            setInput(pass, "min", 2.0);
            setInput(pass, "max", 4.5);
        }
        std::unique_ptr<Solver> solver(vantu.createSolver(Node(pass), nullptr));
        ASSERT_NE(solver, nullptr);
        EXPECT_TRUE(c.isClass(solver.get()));
        auto *auxiliary = dynamic_cast<Pass *>(solver.get());
        ASSERT_NE(auxiliary, nullptr);
        EXPECT_EQ(auxiliary->numSamples, c.samples);
        if (auto *depth = dynamic_cast<Zpass *>(solver.get())) {
            EXPECT_EQ(depth->zMin, 2.0f);
            EXPECT_EQ(depth->zMax, 4.5f);
        }
    }
}

TEST_F(EngineTest, TheSolverClassFollowsSolverEngineModeAndInteractiveMode)
{
    INode *plain = beauty();
    INode *dev = make("beautyPassDev2", "dev");
    struct Case {
        INode *pass;
        const char *solver;
        const char *engineMode;
        bool interactive;
        SolverClass kind;
    };
    // The engine mode matters only on the developer pass, where ppm gives Rudevova although the
    // solver text says ares. Interactive mode beats both: reredo and qmc each end up as Vived.
    const Case cases[] = {
        {plain, "reredo", nullptr, false, SolverClass::Rudevova},
        {plain, "ares", nullptr, false, SolverClass::Diva},
        {dev, "ares", "ppm", false, SolverClass::Rudevova},
        {dev, "ares", "ipr", false, SolverClass::Vived},
        {dev, "ares", "qmc", false, SolverClass::QmcSolver},
        {dev, "ares", "lt", false, SolverClass::Diva},
        {plain, "reredo", nullptr, true, SolverClass::Vived},
        {dev, "ares", "qmc", true, SolverClass::Vived},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.solver) + " " + (c.engineMode ? c.engineMode : "-"));
        setText(c.pass, "solver", c.solver);
        // The nodes are shared between cases and keep their last texts, so each row for the
        // developer pass has to name its own engine mode.
        if (c.engineMode)
            setText(c.pass, "engineMode", c.engineMode);
        c.interactive ? vantu.enableInteractiveMode() : vantu.disableInteractiveMode();
        std::unique_ptr<TestSolver> solver(
            static_cast<TestSolver *>(vantu.createSolver(Node(c.pass), nullptr)));
        ASSERT_NE(solver, nullptr);
        EXPECT_EQ(solver->kind, c.kind);
        EXPECT_EQ(solver->interactive.load(), c.interactive);
    }

    // The developer pass appends its own block after the standard one.
    vantu.disableInteractiveMode();
    setText(dev, "engineMode", "lt");
    std::unique_ptr<TestSolver> lt(static_cast<TestSolver *>(vantu.createSolver(Node(dev), nullptr)));
    Texts modes;
    // Picks out the mode entries in the order they were offered. The developer block comes last,
    // so its lt overrides the ptmis of the standard block.
    for (const std::string &parameter : lt->received())
        if (parameter.rfind("divaMode=", 0) == 0)
            modes.push_back(parameter);
    EXPECT_EQ(modes, (Texts{"divaMode=bpt", "divaMode=ptmis", "divaMode=lt"}));
}

TEST_F(EngineTest, InteractiveBeautyPassesRenderForTheIprTime)
{
    INode *pass = beauty();
    vantu.enableInteractiveMode();
    std::unique_ptr<TestSolver> solver(
        static_cast<TestSolver *>(vantu.createSolver(Node(pass), nullptr)));
    ASSERT_NE(solver, nullptr);
    const Texts received = solver->received();
    // Guards the fixed positions read below, the highest of which is 11. They differ from the
    // production list, where the two caustics entries stand at 6 and 7.
    ASSERT_GE(received.size(), 12u);
    EXPECT_EQ(received[0], "endingMode=time");
    EXPECT_EQ(received[3], "renderSeconds=60");
    EXPECT_EQ(received[10], "caustics=complexityBased");
    EXPECT_EQ(received[11], "causticsComplexity=");
    EXPECT_EQ(solver->parameters.endingMode, Solver::EndAtTime);
    EXPECT_EQ(solver->parameters.renderSeconds, 60.0f);
    // This is the same lower bound that a complexity of 0 gets on a production pass.
    EXPECT_EQ(solver->parameters.causticsComplexity, 0.01f);
}

TEST_F(EngineTest, PassInputsBecomeSharedSettings)
{
    INode *pass = beauty();
    std::unique_ptr<TestSolver> solver(
        static_cast<TestSolver *>(vantu.createSolver(Node(pass), nullptr)));
    ASSERT_NE(solver, nullptr);
    using Setting = int64_t (*)(const SolverParameters &);
    // Each setting is read through a lambda without captures that widens it to int64_t, so one
    // table can cover fields of different types and -1 stays comparable.
    const Setting writeImg = [](const SolverParameters &p) -> int64_t { return p.writeImgFromLevel; };
    const Setting writeVsi = [](const SolverParameters &p) -> int64_t { return p.writeVsiFromLevel; };
    const Setting target = [](const SolverParameters &p) -> int64_t { return p.targetIterations; };
    const Setting diffuse = [](const SolverParameters &p) -> int64_t { return p.bouncesDiffuse; };
    const Setting specular = [](const SolverParameters &p) -> int64_t { return p.bouncesSpecular; };
    const Setting quality = [](const SolverParameters &p) -> int64_t { return p.targetQuality; };
    struct Case {
        const char *input;
        long long value;
        Setting setting;
        int64_t expected;
    };
    // Save levels of -1 and 0 pass through unchanged and those above 100 count as 100, so 250
    // gives 1000001 too. The top target level differs from the top save level: it gives
    // 1000000000. A target level of 0 is raised to 1, bounces above 255 or below 0 become 256, and
    // quality is held between 1 and 100.
    const Case cases[] = {
        {"saveImage", -1, writeImg, -1},
        {"saveImage", 0, writeImg, 0},
        {"saveImage", 5, writeImg, 11},
        {"saveImage", 100, writeImg, 1000001},
        {"saveImage", 250, writeImg, 1000001},
        {"saveVsi", 20, writeVsi, 125},
        {"targetLevel", 100, target, 1000000000},
        {"targetLevel", 1, target, 1},
        {"targetLevel", 0, target, 1},
        {"targetLevel", 50, target, 3891},
        {"bouncesDiffuse", -1, diffuse, 256},
        {"bouncesDiffuse", 300, diffuse, 256},
        {"bouncesDiffuse", 255, diffuse, 255},
        {"bouncesSpecular", 0, specular, 0},
        {"targetQuality", 0, quality, 1},
        {"targetQuality", 150, quality, 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.input) + " " + std::to_string(c.value));
        // The save and bounces inputs accept -1 and are set as signed numbers, the others as
        // unsigned. A new row whose name starts differently is treated as unsigned.
        const bool isSigned = std::string(c.input).rfind("save", 0) == 0 ||
                              std::string(c.input).rfind("bounces", 0) == 0;
        if (isSigned)
            setInput(pass, c.input, c.value);
        else
            setInput(pass, c.input, static_cast<unsigned long long>(c.value));
        // One solver is set up again for each row and must come back as the same pointer. Inputs
        // from earlier rows stay on the node, which does no harm because a row reads only the
        // setting it changed.
        ASSERT_EQ(vantu.createSolver(Node(pass), solver.get()), solver.get());
        EXPECT_EQ(c.setting(solver->parameters), c.expected);
    }

    struct Complexity {
        unsigned long long value;
        float expected;
    };
    // The input is a percentage: 50 becomes 0.5, while 0 is raised to 0.01 and 250 is cut to 1.0.
    for (const Complexity &c : {Complexity{50, 0.5f}, Complexity{0, 0.01f}, Complexity{250, 1.0f}}) {
        setInput(pass, "causticsComplexity", c.value);
        vantu.createSolver(Node(pass), solver.get());
        EXPECT_EQ(solver->parameters.causticsComplexity, c.expected) << c.value;
    }

    struct Caustics {
        const char *text;
        uint32_t mode;
    };
    // The unknown text expects the mode that the row before it sets, so moving it could change the
    // result.
    const Caustics caustics[] = {{"directIndirect", Solver::CausticsAll},
                                 {"onlyDirect", Solver::CausticsOnlyDirect},
                                 {"sideways", Solver::CausticsOnlyDirect},
                                 {"none", Solver::CausticsNone},
                                 {"all", Solver::CausticsAll}};
    qx::test::LogCapture log;
    for (const Caustics &c : caustics) {
        // Each call sends the whole list again, so a bad text left on the node would be logged
        // once more. The next row replaces it, which keeps the error count at one.
        setText(pass, "caustics", c.text);
        vantu.createSolver(Node(pass), solver.get());
        EXPECT_EQ(solver->parameters.caustics, c.mode) << c.text;
    }
    // A known but unsupported choice falls back to ending by level with a warning. An unknown one
    // is an error and gives EndAtFirst, and the message names the parameter endingMode, not the
    // input stopAt.
    setText(pass, "stopAt", "quality");
    vantu.createSolver(Node(pass), solver.get());
    EXPECT_EQ(solver->parameters.endingMode, Solver::EndAtLevel);
    setText(pass, "stopAt", "soon");
    vantu.createSolver(Node(pass), solver.get());
    EXPECT_EQ(solver->parameters.endingMode, Solver::EndAtFirst);
    EXPECT_EQ(log.texts(LogType::Error),
              (Texts{"Invalid 'caustics' parameter: sideways", "Invalid 'endingMode' parameter: soon"}));
    EXPECT_EQ(log.texts(LogType::Warning), Texts{"quality target not supported yet"});
}

TEST_F(EngineTest, NumbersAreReadTheSameInEveryLocale)
{
    // The GUI runs in the user's locale, where atof stops at a decimal point.
    locale_t german = newlocale(LC_ALL_MASK, "de_DE.UTF-8", locale_t(0));
    if (!german)
        GTEST_SKIP() << "no German locale installed";
    INode *pass = beauty();
    // The input is in minutes: 240.0125 times 60 is 14400.75 seconds, which a float holds exactly.
    // A reader that stopped at the point would get 240 and so 14400.
    setInput(pass, "targetTime", 240.0125);
    // Switches the locale of this thread only. The old one has to be back in place before the
    // German one is freed.
    const locale_t previous = uselocale(german);
    std::unique_ptr<Solver> solver(vantu.createSolver(Node(pass), nullptr));
    uselocale(previous);
    freelocale(german);
    ASSERT_NE(solver, nullptr);
    EXPECT_EQ(solver->parameters.renderSeconds, 14400.75f);
}

TEST_F(EngineTest, ReinitialisingKeepsTheSolverOfItsOwnPassOnly)
{
    INode *pass = beauty();
    INode *other = make("zPass", "z");
    std::unique_ptr<TestSolver> solver(
        static_cast<TestSolver *>(vantu.createSolver(Node(pass), nullptr)));
    // Set after the first round, in which the shared settings took the default quality of 80. From
    // now on the solver claims this parameter, so the 60 below must not reach them.
    solver->taken = {"renderQuality"};
    const uint64_t count = solver->offered.size();
    const int32_t quality = solver->parameters.targetQuality;
    setInput(pass, "targetQuality", 60ull);
    EXPECT_EQ(vantu.createSolver(Node(pass), solver.get()), solver.get());
    // Claimed parameters are still offered, so the count doubles exactly.
    EXPECT_EQ(solver->offered.size(), 2 * count);
    // A parameter the solver takes itself never reaches the shared settings.
    EXPECT_EQ(solver->parameters.targetQuality, quality);
    EXPECT_EQ(solver->observers.size(), 1u);

    qx::test::LogCapture log;
    // With another pass's node the solver comes back untouched: nothing is offered, and the error
    // is the only sign that the call did not do its work.
    EXPECT_EQ(vantu.createSolver(Node(other), solver.get()), solver.get());
    EXPECT_EQ(solver->offered.size(), 2 * count);
    EXPECT_EQ(log.texts(LogType::Error),
              Texts{"Attempt to re-initialize solver for pass 'beauty' with pass 'z'."});

    // A node that is not a pass gives null before the factory is asked, so made does not grow.
    EXPECT_EQ(vantu.createSolver(Node(make("camera", "cam")), nullptr), nullptr);
    EXPECT_EQ(made.size(), 1u);
}

TEST_F(EngineTest, AuxiliaryPassesTakeTheirSampleCounts)
{
    INode *z = make("zPass", "z");
    setInput(z, "samples", 16ull);
    setInput(z, "min", 0.5);
    setInput(z, "max", 20.0);
    std::unique_ptr<TestSolver> solver(
        static_cast<TestSolver *>(vantu.createSolver(Node(z), nullptr)));
    ASSERT_NE(solver, nullptr);
    EXPECT_EQ(solver->kind, SolverClass::Zpass);
    // Only the pass's own parameters are sent, with none of the beauty block. Numbers are written
    // in their short form, so 20.0 arrives as 20.
    EXPECT_EQ(solver->received(), (Texts{"numSamples=16", "zMin=0.5", "zMax=20"}));
    std::unique_ptr<TestSolver> none(
        static_cast<TestSolver *>(vantu.createSolver(Node(make("falsePass", "f")), nullptr)));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->kind, SolverClass::FalsePass);
    EXPECT_TRUE(none->received().empty());
}

TEST_F(EngineTest, FindSolverMatchesPassNames)
{
    beauty();
    extra("zPass", "z");
    ASSERT_TRUE(vantu.start(noChange(), 0));
    // An empty name is treated like an unknown one and gives null.
    EXPECT_EQ(vantu.findSolver(String("")), nullptr);
    EXPECT_EQ(vantu.findSolver(String("missing")), nullptr);
    ASSERT_NE(solverOf("z"), nullptr);
    EXPECT_EQ(text(solverOf("z")->passName()), "z");
}

// A production render of a beauty pass stored beside a scene file in a scratch folder.
class SolverFiles : public EngineTest {
protected:
    void SetUp() override
    {
        // The base has to be set up first, because the lines below use its scene and add a pass to
        // it.
        EngineTest::SetUp();
        ASSERT_TRUE(m_dir.ok());
        // The final and temporary state paths are asked of the scene, so it needs a location
        // before a render or a test uses them.
        sdkScene()->setLocation(String(m_dir.path("shot.vsx").c_str()));
        m_pass = beauty();
        finishAtOnce = true;
    }
    std::string finalPath() { return text(sdkScene()->vsiPath(m_pass)); }
    std::string tempPath() { return text(sdkScene()->vsiTempPath(m_pass)); }
    // Writes a state file made of a header alone. Iterations and scene hash are set because the
    // choice between two states rests on them.
    void writeHeader(const std::string &path, uint64_t iterations, uint64_t hash)
    {
        VsiHeader header;
        header.iterations = iterations;
        header.sceneHash = hash;
        File file;
        ASSERT_TRUE(file.open(String(path.c_str()), File::Mode::Write, File::Format::Binary));
        ASSERT_TRUE(header.write(file, nullptr));
        ASSERT_TRUE(file.close());
    }
    // The iteration count of the header at path; none when it cannot be read.
    std::optional<uint64_t> iterationsAt(const std::string &path)
    {
        VsiHeader header;
        if (!header.read(String(path.c_str()), nullptr))
            return std::nullopt;
        return header.iterations;
    }
    // Renders to the end with hash.
    void render(uint64_t hash)
    {
        ASSERT_TRUE(vantu.start(noChange(), hash));
        ASSERT_TRUE(eventually([&] { return vantu.queueState() == RenderQueue::Done; }));
    }

    qx::test::ScratchDir m_dir;
    INode *m_pass = nullptr;
};

TEST_F(SolverFiles, DeletingSolversKeepsTheRenderStateWithMoreWork)
{
    constexpr uint64_t hash = 1234;
    struct Case {
        std::optional<uint64_t> final, temp;
        uint64_t tempHash;
        std::optional<uint64_t> kept;
    };
    // The temporary state replaces the final one only if its hash is that of the run and it has
    // more iterations. So 150 beats 100, but with a foreign hash it loses to 100, and with no
    // final file beside it nothing is kept. With equal counts either file gives 150.
    const Case cases[] = {
        {100, 150, hash, 150},
        {150, 150, hash, 150},
        {150, 100, hash, 150},
        {std::nullopt, 150, hash, 150},
        {std::nullopt, 150, hash + 1, std::nullopt},
        {100, 150, hash + 1, 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.final.value_or(0)) + " " + std::to_string(*c.temp));
        // The solver must have run with this hash, since deletion checks the temporary state
        // against the hash of the solver's run.
        render(hash);
        // Clears whatever the run or the case before left behind, so that the case alone decides
        // which files exist. Removing a missing file is not an error.
        std::filesystem::remove(finalPath());
        if (c.final)
            writeHeader(finalPath(), *c.final, hash);
        writeHeader(tempPath(), *c.temp, c.tempHash);
        vantu.deleteSolvers();
        EXPECT_TRUE(vantu.solvers().empty());
        // The list gives back its storage too, rather than just dropping to size zero.
        EXPECT_EQ(vantu.solvers().capacity, 0u);
        EXPECT_EQ(iterationsAt(finalPath()), c.kept);
        // The temporary file goes in each case, whether it was taken over or discarded.
        EXPECT_FALSE(std::filesystem::exists(tempPath()));
    }

    // Nothing to delete: nothing is logged.
    qx::test::LogCapture log;
    vantu.deleteSolvers();
    EXPECT_TRUE(log.entries().empty());
}

TEST_F(SolverFiles, ASolverThatNeverRanTouchesNoFile)
{
    // The second beauty pass never starts: its solver has no scene to name files by.
    INode *second = extra("beautyPass", "second");
    const std::string secondTemp = text(sdkScene()->vsiTempPath(second));
    // SetUp() makes renders end at once. Turned off, the first pass keeps the queue busy until the
    // stop, so the second one is never reached.
    finishAtOnce = false;
    qx::test::LogCapture log;
    ASSERT_TRUE(vantu.start(noChange(), 0));
    vantu.stop(true);
    ASSERT_EQ(solverOf("second")->renders.load(), 0);
    // Written with the hash of this start at the very path the second solver would use, so nothing
    // but the missing run can save it from deletion.
    writeHeader(secondTemp, 10, 0);
    vantu.deleteSolvers();
    EXPECT_TRUE(std::filesystem::exists(secondTemp));
}

TEST_F(SolverFiles, ReRenderReplacesOnePassInPlace)
{
    extra("zPass", "z");
    extra("normalPass", "normal");
    render(5);
    // Copied out, because reRender() changes the engine's own list in place.
    const std::vector<Solver *> before(vantu.solvers().begin(), vantu.solvers().end());
    observer.clear();
    ASSERT_TRUE(vantu.reRender(String("z"), 9));
    ASSERT_TRUE(eventually([&] { return vantu.queueState() == RenderQueue::Done; }));
    ASSERT_EQ(made.size(), 4u);
    ASSERT_EQ(vantu.solvers().size(), 3u);
    EXPECT_EQ(vantu.solvers()[0], before[0]);
    // The full render made three solvers, so made[3] is the fourth, the replacement. It takes the
    // slot of the old one, which keeps the order of the passes.
    EXPECT_EQ(vantu.solvers()[1], made[3]);
    EXPECT_EQ(vantu.solvers()[2], before[2]);
    EXPECT_EQ(solverPasses(), (Texts{"beauty", "z", "normal"}));
    EXPECT_EQ(observer.events("start"), Texts{"z"});
    // Only a beauty pass, the one pass that resumes, keeps the scene hash of its run.
    EXPECT_EQ(vantu.solvers()[1]->sceneHash, 0u);

    qx::test::LogCapture log;
    EXPECT_FALSE(vantu.reRender(String("nope"), 0));
    // The old solver is gone by the time its replacement is refused. The failed call therefore
    // shortens the list, and normal has no solver left.
    refuse = true;
    EXPECT_FALSE(vantu.reRender(String("normal"), 0));
    EXPECT_EQ(log.texts(LogType::Error), (Texts{"Cannot find solver for pass 'nope'.",
                                                "Cannot create solver for pass 'normal'."}));
    EXPECT_EQ(solverPasses(), (Texts{"beauty", "z"}));
}

TEST_F(SolverFiles, WriteImageWritesNowOrWithTheNextImage)
{
    // There is no solver before the first start, so the request is refused.
    EXPECT_FALSE(vantu.writeImage(String("beauty"), String("x.png"), 8, String("auto")));
    finishAtOnce = false;
    ASSERT_TRUE(vantu.start(noChange(), 0));
    TestSolver *solver = solverOf("beauty");
    // The queue's thread is done with the solver's start once its render runs.
    ASSERT_TRUE(eventually([&] { return solver->renders.load() == 1; }));
    ASSERT_TRUE(solver->vsi.buffers.linearImage.create(4, 2));
    ASSERT_TRUE(solver->vsi.buffers.rgba8Image.create(4, 2));
    // Fills all 8 pixels of the 4 by 2 image, so the file has something to hold.
    for (uint64_t i = 0; i < 8; ++i)
        solver->vsi.buffers.linearImage.data[i] = float3{0.25f, 0.5f, 0.75f};

    const std::string early = m_dir.path("early.png");
    const std::string late = m_dir.path("late.exr");
    EXPECT_TRUE(vantu.writeImage(String("beauty"), String(early.c_str()), 8, String("auto")));
    // While a render runs, a request only waits for the next image, and true means that it was
    // accepted. One request is kept at a time, so this one replaces the early one, which is never
    // written.
    EXPECT_TRUE(vantu.writeImage(String("beauty"), String(late.c_str()), 16, String("auto")));
    EXPECT_FALSE(std::filesystem::exists(late));
    // Stands in for the next image of the render: the waiting file is written on this call and
    // observers hear of the image once.
    solver->notifyImage();
    EXPECT_FALSE(std::filesystem::exists(early));
    EXPECT_TRUE(std::filesystem::exists(late));
    EXPECT_EQ(observer.events("image"), Texts{"beauty"});

    ASSERT_TRUE(finishAll());
    const std::string now = m_dir.path("now.png");
    // After the end no further image will come, so the file has to be there when the call returns.
    EXPECT_TRUE(vantu.writeImage(String("beauty"), String(now.c_str()), 8, String("auto")));
    EXPECT_TRUE(std::filesystem::exists(now));
}

} // namespace
} // namespace qx::vantu::test
