// A material fed by a long chain of connected textures, rendered through the whole chain (scene
// text, the engine facade, the solvers) where the render threads have the usual stack, as they
// do under a limit of the address space: the evaluation past what that stack takes is refused,
// and the user is told once a render.

#include "impl/enginefacade.h"
#include "support/nodechain.h"
#include "support/scratchdir.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <optional>
#include <string>
#include <vector>

namespace qx::vantu_sdk::test {
namespace {

#if defined(__SANITIZE_THREAD__)
constexpr bool UnderThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool UnderThreadSanitizer = true;
#else
constexpr bool UnderThreadSanitizer = false;
#endif
#else
constexpr bool UnderThreadSanitizer = false;
#endif

// Limits the process's address space while it exists, far above what it uses: render threads
// then start with the usual stack and the usual evaluation limit.
class LimitedAddressSpace {
public:
    LimitedAddressSpace()
    {
        m_ok = getrlimit(RLIMIT_AS, &m_previous) == 0;
        rlimit limited = m_previous;
        limited.rlim_cur =
            m_previous.rlim_max == RLIM_INFINITY ? rlim_t(1) << 46 : m_previous.rlim_max;
        m_ok = m_ok && limited.rlim_cur != RLIM_INFINITY && setrlimit(RLIMIT_AS, &limited) == 0;
    }
    ~LimitedAddressSpace()
    {
        if (m_ok)
            setrlimit(RLIMIT_AS, &m_previous);
    }
    LimitedAddressSpace(const LimitedAddressSpace &) = delete;
    LimitedAddressSpace &operator=(const LimitedAddressSpace &) = delete;
    bool ok() const { return m_ok; }

private:
    rlimit m_previous{};
    bool m_ok = false;
};

// The warnings of a render of a ball five units in front of the camera of the facade tests,
// whose Lambert reflectance is the last of a chain of colour transforms (tex0 holding the
// colour, each later one reading the one before), by the developer pass in the engine mode to
// two iterations on two threads.
std::vector<std::string> renderChain(int length, const char *engineMode)
{
    std::string text = "# vantu scene\n"
                       "xform ballXform:\n"
                       "  .steps[0].xform = mat4(1 0 0 0 0 1 0 0 0 0 1 0 0 0 10 1);\n"
                       "  .material = m;\n"
                       "  .children[*] = ball;\n"
                       "sphere ball:\n"
                       "  .radius = 1;\n"
                       "lambert m:\n"
                       "  .reflectance |= tex" +
                       std::to_string(length - 1) +
                       ".outColor;\n"
                       "beautyPassDev2 dev:\n"
                       "  .stopAt = \"level\";\n"
                       "  .targetLevel = 2u;\n" +
                       qx::test::rgbXformChainText(length);
    const qx::test::ScratchDir output;
    Scene scene = readTestScene();
    EXPECT_TRUE(scene->parse(String(text.c_str())));
    EXPECT_TRUE(scene->findNode(String("ballXform"))->parentTo(scene->world(true)));
    // The smallest image a camera takes: every sample of the ball reads the chain.
    EXPECT_TRUE(scene->findNode(String("camera"))->input(String("resolution"))->setVec2({32, 32}));
    INode *settings = scene->settings(true);
    EXPECT_TRUE(settings->input(String("outputDir"))->setString(String(output.dir().c_str())));
    EXPECT_TRUE(settings->input(String("outputName"))->setString(String("chain")));
    EXPECT_TRUE(settings->input(String("threads"))->set(2ll));
    INode *pass = scene->findNode(String("dev"));
    EXPECT_TRUE(pass->input(String("engineMode"))->setString(String(engineMode)));
    EXPECT_TRUE(settings->input(String("beautyPass"))->setNode(pass));

    RecordingEngineObserver observer;
    qx::test::LogCapture log;
    {
        Engine engine;
        renderUntilBeautyStops(engine, observer, scene, "dev");
        EXPECT_EQ(observer.count("stopped:dev"), 1u);
        engine.abort(true);
    }
    size_t images = 0;
    for (const std::string &event : observer.events())
        images += event.rfind("image:dev:", 0) == 0;
    // Images go out after every iteration: the warning comes with one of them, not with each.
    EXPECT_GT(images, 1u);
    return log.texts(LogType::Warning);
}

// Under a limit of the address space, a chain of 20,000 is refused past about 10,000 levels in
// each of the render's samples of the ball, and the warning names the chain's top node and the
// one left unevaluated: one warning however many samples and images, in the production solver
// and the interactive solver. A chain of 100 is read whole, in silence. (The ball took the value
// a middle level kept at its preparation, without a word.) Without the limit the render reads
// every level of the chain on every thread, in silence too. (The solver's render thread, which
// runs jobs beside the workers, had the usual stack: the samples it took were refused past about
// 7,000 levels.)
TEST(DeepChainRender, AChainTooDeepToEvaluateIsReportedOnceARender)
{
    if (UnderThreadSanitizer)
        GTEST_SKIP() << "ThreadSanitizer's shadow memory needs more address space than a limit "
                        "leaves, and its record of calls ends short of a chain read whole";
    struct Case {
        bool limited;
        int length;
        bool refused;
    };
    const Case cases[] = {{true, 100, false}, {true, 20000, true}, {false, 20000, false}};
    const std::string start = "The chain of connected nodes that 'tex19999' reads is too deep "
                              "to be evaluated: 'tex";
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + (c.limited ? " limited" : ""));
        std::optional<LimitedAddressSpace> limit;
        if (c.limited) {
            limit.emplace();
            ASSERT_TRUE(limit->ok());
        }
        // Unlimited, the interactive solver alone: reading the whole chain at every sample is
        // slow, and its coarse levels run on the render thread as much as on the workers.
        for (const char *mode : {"ptmis", "ipr"}) {
            if (!c.limited && std::string(mode) != "ipr")
                continue;
            SCOPED_TRACE(mode);
            std::vector<std::string> chain;
            for (const std::string &warning : renderChain(c.length, mode))
                if (warning.rfind("The chain of connected nodes", 0) == 0)
                    chain.push_back(warning);
            if (!c.refused) {
                EXPECT_TRUE(chain.empty()) << chain.front();
                continue;
            }
            ASSERT_EQ(chain.size(), 1u);
            EXPECT_EQ(chain[0].rfind(start, 0), 0u) << chain[0];
        }
    }
}

} // namespace
} // namespace qx::vantu_sdk::test
