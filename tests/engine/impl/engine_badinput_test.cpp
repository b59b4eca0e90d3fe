// Bad scenes and files rendered through the whole chain, the way a user's scene from anywhere
// is: each render ends, with its message, and nothing is allocated by what a file declares.

#include "enginefacade.h"
#include "support/scratchdir.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace qx::vantu_sdk::test {
namespace {

// A PNG of 69 bytes whose header declares 65535 x 65535 RGB pixels.
const std::string s_pngBomb(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\xff\xff\x00\x00"
    "\xff\xff\x08\x02\x00\x00\x00\x39\x67\x4e\x07\x00\x00\x00\x0c\x49\x44\x41\x54\x78\x9c\x63"
    "\x60\x60\x60\x00\x00\x00\x04\x00\x01\xf6\x17\x38\x55\x00\x00\x00\x00\x49\x45\x4e\x44\xae"
    "\x42\x60\x82",
    69);
// A grey 2 x 2 RGB PNG.
const std::string s_pngSmall(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00"
    "\x00\x02\x08\x02\x00\x00\x00\xfd\xd4\x9a\x73\x00\x00\x00\x0e\x49\x44\x41\x54\x78\x9c\x63"
    "\x68\x00\x03\x06\x08\x05\x00\x2a\x0e\x06\x01\x15\x9e\x42\xd7\x00\x00\x00\x00\x49\x45\x4e"
    "\x44\xae\x42\x60\x82",
    71);

// The peak resident memory of the process so far, in bytes.
uint64_t peakMemory()
{
    // The peak never falls again during the process, so one large allocation in an earlier case
    // makes the limit fail in all the cases after it too.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in units of 1024 bytes.
    return uint64_t(usage.ru_maxrss) * 1024;
}

bool contains(const std::vector<std::string> &lines, const std::string &text)
{
    for (const std::string &line : lines)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

// Renders each bad scene to its end and checks how the pass stopped, what was logged and, where
// the pass gave no error, that the picture holds finite numbers only.
TEST(EngineBadInput, EveryBadInputEndsWithItsMessage)
{
    const qx::test::ScratchDir files;
    ASSERT_TRUE(files.ok());
    files.put("bomb.png", s_pngBomb);
    files.put("small.png", s_pngSmall);
    const std::string ball = "xform ballXform:\n"
                             "  .steps[0].xform = mat4(1 0 0 0 0 1 0 0 0 0 1 0 0 0 10 1);\n"
                             "  .material = m;\n"
                             "  .children[*] = ball;\n"
                             "sphere ball:\n"
                             "  .radius = 1;\n"
                             "lambert m;\n"
                             "world.children[*] = ballXform;\n";
    // Gives the input lines that name one of the files above, to be put straight after the line
    // that opens a node. The file name is split: image("bomb") sets file to "bomb" and ext to
    // ".png", which together make bomb.png.
    const auto image = [&](const char *name) {
        return "  .dir = \"" + files.dir() + "\";\n  .file = \"" + name +
               "\";\n  .ext = \".png\";\n";
    };

    struct Case {
        const char *what;
        // Scene text added to the test scene with a lit ball, then edits through the SDK.
        std::string text;
        // Runs after the text is parsed, so it can find nodes which that text made. Null when the
        // text alone makes the scene bad.
        std::function<void(Scene &)> edit;
        // A line the render logs (an error or a warning), and the error the pass ends with.
        std::string logged;
        // Empty means that the pass must end without an error and leave a finite image. An empty
        // logged line only means that no message is looked for, as with the aperture, where both
        // are empty.
        std::string passError;
    };
    // The sizes are far beyond the memory limit checked below: 65535 x 65535 pixels at 3 bytes
    // each are about 12.9 GB, against 2 GiB.
    const Case cases[] = {
        {"a render state of 40000 x 40000 pixels", "camera.resolution = vec2(40000, 40000);\n",
         nullptr, "Not enough memory for the render state of pass 'beauty'.",
         "Not enough memory for the render state of pass 'beauty'."},
        {"a file texture that declares 65535 x 65535 pixels",
         "fileTexture bomb:\n" + image("bomb") + "m.reflectance |= bomb.outColor;\n", nullptr,
         "declares 65535 x 65535 pixels, more than the image cache can hold.", ""},
        {"an image dome that declares 65535 x 65535 pixels",
         "imageDome bigDome:\n" + image("bomb") + "settings.environment = bigDome;\n", nullptr,
         "declares 65535 x 65535 pixels, more than the image cache can hold.", ""},
        {"an aperture of 100,000,000 blades",
         "lens.aperture.shape = \"straight\";\nlens.aperture.blades = 100000000u;\n", nullptr, "",
         ""},
        {"a time budget that is not a number", "beauty.stopAt = \"first\";\n",
         [](Scene &scene) {
             ASSERT_TRUE(scene->findNode(String("beauty"))
                             ->input(String("targetTime"))
                             ->set(-std::nan("")));
         },
         "Input 'beauty.targetTime' is not a finite number; its default 240 is used.", ""},
        {"an image dome scaled by a value that is not a number",
         "imageDome smallDome:\n" + image("small") + "settings.environment = smallDome;\n",
         [](Scene &scene) {
             ASSERT_TRUE(scene->findNode(String("smallDome"))
                             ->input(String("scale"))
                             ->set(Vec2d{0, std::nan("")}));
         },
         "Input 'smallDome.scale' is not a finite number; its default (100, 100) is used.", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new output directory, so no render state saved by an earlier case can
        // be resumed.
        const qx::test::ScratchDir output;
        Scene scene = readTestScene();
        // The ball comes first because the texts of the cases refer to its nodes.
        ASSERT_TRUE(scene->parse(String((ball + c.text).c_str())));
        if (c.edit)
            c.edit(scene);
        INode *settings = scene->settings(true);
        ASSERT_TRUE(settings->input(String("outputDir"))->setString(String(output.dir().c_str())));
        ASSERT_TRUE(settings->input(String("threads"))->set(2ll));
        // One level is enough to go through the whole chain and keeps the render short.
        ASSERT_TRUE(scene->findNode(String("beauty"))->input(String("targetLevel"))->set(1ull));

        // The capture starts before the engine exists, so messages from the start of the render
        // are caught too.
        qx::test::LogCapture log;
        RecordingEngineObserver observer;
        Engine engine;
        renderUntilBeautyStops(engine, observer, scene);
        EXPECT_EQ(observer.count("stopped:beauty"), 1u);
        const std::vector<std::string> errors = observer.events("error:");
        if (c.passError.empty()) {
            // The message after the check is evaluated only when the check fails, so front() is
            // not called on an empty list.
            EXPECT_TRUE(errors.empty()) << errors.front();
            // The solver belongs to the running engine, so its image is read before the abort
            // below.
            const qx::vantu::Solver *solver = engine.engine()->vantu()->solvers()[0];
            const auto &image = solver->vsi.buffers.linearImage;
            ASSERT_FALSE(image.empty());
            for (uint64_t i = 0; i < image.count; ++i)
                ASSERT_TRUE(std::isfinite(image.data[i].x) && std::isfinite(image.data[i].y) &&
                            std::isfinite(image.data[i].z))
                    << i;
        } else {
            // Compares the whole list, so a second error would fail the case as well.
            EXPECT_EQ(errors, std::vector<std::string>{"error:beauty:" + c.passError});
        }
        if (!c.logged.empty()) {
            // Errors and warnings are put together because a case does not say which of the two
            // its line is.
            std::vector<std::string> lines = log.texts(LogType::Error);
            for (const std::string &warning : log.texts(LogType::Warning))
                lines.push_back(warning);
            EXPECT_TRUE(contains(lines, c.logged)) << c.logged;
        }
        engine.abort(true);
        // Nothing the files declare was allocated: the test program stays small.
        EXPECT_LT(peakMemory(), uint64_t(2) << 30);
    }
}

// A render state whose header was altered after the save: the resume is refused with the
// reader's message and the render starts afresh, never taking the file's numbers.
TEST(EngineBadInput, ACraftedRenderStateIsRefusedAndTheRenderStartsAfresh)
{
    const qx::test::ScratchDir output;
    Scene scene = readTestScene();
    INode *settings = scene->settings(true);
    ASSERT_TRUE(settings->input(String("outputDir"))->setString(String(output.dir().c_str())));
    ASSERT_TRUE(settings->input(String("threads"))->set(2ll));
    INode *beauty = scene->findNode(String("beauty"));
    ASSERT_TRUE(beauty->input(String("targetLevel"))->set(1ull));
    {
        // The first engine is stopped and destroyed before the file is read, so the saved bytes
        // are those of a finished render.
        RecordingEngineObserver observer;
        Engine engine;
        renderUntilBeautyStops(engine, observer, scene);
        ASSERT_EQ(observer.count("stopped:beauty"), 1u);
        engine.abort(true);
    }
    const std::string path = str(scene->vsiPath(beauty));
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The last altered bytes are the four at offset 43, which end at 47, so the file must be
    // longer than that.
    ASSERT_GT(saved.size(), 47u) << path;

    struct Case {
        const char *what;
        // Where the bytes are overwritten in the saved file. It depends on the layout of the
        // header and has to move with it.
        size_t offset;
        std::string bytes;
    };
    const uint64_t iterations = 4000000000ull;
    const float factor = HUGE_VALF;
    const Case cases[] = {
        {"four billion iterations", 19,
         std::string(reinterpret_cast<const char *>(&iterations), sizeof iterations)},
        {"an infinite sampling factor", 43,
         std::string(reinterpret_cast<const char *>(&factor), sizeof factor)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string crafted = saved;
        // Replaces as many bytes as it writes, so everything after them stays in its place and
        // only the one value differs. Each case starts from the saved bytes, not from what the
        // previous render left in the file.
        crafted.replace(c.offset, c.bytes.size(), c.bytes);
        // The stream is a temporary that is closed at the end of this statement, so the file is
        // complete before the engine opens it.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << crafted;

        qx::test::LogCapture log;
        RecordingEngineObserver observer;
        Engine engine;
        renderUntilBeautyStops(engine, observer, scene);
        EXPECT_EQ(observer.count("stopped:beauty"), 1u);
        // The refusal is logged but is not an error of the pass, which goes on to render.
        EXPECT_TRUE(observer.events("error:").empty());
        EXPECT_TRUE(contains(log.texts(LogType::Error), "VSI: Failed to read VSI data."));
        // A fresh render to level 1 makes one iteration. A count taken from the file, such as
        // 4000000000, would show here.
        EXPECT_EQ(engine.engine()->vantu()->solvers()[0]->iterations.load(), 1u);
        engine.abort(true);
    }
}

} // namespace
} // namespace qx::vantu_sdk::test
