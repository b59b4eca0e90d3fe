/*
 * Checks the binary header of a saved render state: how it is read, how it is written, and when a
 * scene agrees to resume from it. Expected bytes come from HeaderBytes, whose fields a test alters
 * before putting the result into a scratch folder and reading it back through VsiHeader. The
 * resume tests add a live scene and compare the header with its hash, solver and camera
 * resolution. Since the scene hash follows the scene's inputs, a matching header has to be built
 * after the scene is changed, not before.
 */
#include "vantu_sdk/vsiheader.h"

#include "foundation/compression.h"
#include "foundation/file.h"
#include "scenetestsupport.h"
#include "support/logcapture.h"
#include "support/scratchdir.h"
#include "testsupport.h"
#include "vsitestsupport.h"
#include "vantu_sdk/impl/scene.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace qx::vantu_sdk::test {
namespace {

using interfaces::INode;
using vantu::VsiHeader;

class VsiHeaderRead : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.ok()); }

    // Puts the bytes into the scratch folder and returns the full path for VsiHeader::read. Tests
    // that loop over cases keep the default name, so they rely on each call replacing the previous
    // contents.
    String write(const std::string &bytes, const char *name = "state.vsi")
    {
        m_dir.put(name, bytes);
        return String(m_dir.path(name).c_str());
    }

    qx::test::ScratchDir m_dir;
};

TEST_F(VsiHeaderRead, AVersion7HeaderReadsEveryFieldAndStopsAtTheBody)
{
    HeaderBytes fields;
    fields.idSolver = String("ares").hash();
    fields.samplingFactor = 1.5f;
    const std::string header = fields.bytes();
    // The size is 3 bytes of ID, three 8-byte values (version, scene hash, iterations), eight
    // 4-byte values from the preview width to the host count, and the 8-byte solver: 3 + 24 + 32 +
    // 8 = 67.
    ASSERT_EQ(header.size(), 67u);

    VsiHeader read;
    File file;
    // Starts non-empty so that the check below proves a successful read clears old text, rather
    // than merely leaving the string alone.
    String error("stale");
    // The trailing "body" gives the reader something to run into: if it took too much, the
    // position would pass 67 instead of the read failing at the end of the file.
    ASSERT_TRUE(read.read(write(header + "body"), file, &error));
    EXPECT_EQ(text(error), "");
    EXPECT_EQ(file.position(), 67);
    // The ID is three characters with no terminator to rely on, so the length is passed
    // explicitly.
    EXPECT_EQ(std::string(read.id, 3), "VSI");
    EXPECT_EQ(read.version, 7u);
    EXPECT_EQ(read.sceneHash, fields.sceneHash);
    EXPECT_EQ(read.iterations, 256u);
    EXPECT_EQ(read.previewXRes, 0u);
    EXPECT_EQ(read.previewYRes, 0u);
    EXPECT_EQ(read.xRes, 500u);
    EXPECT_EQ(read.yRes, 500u);
    EXPECT_EQ(read.samplingFactor, 1.5f);
    EXPECT_EQ(read.sharpness, 0.25f);
    EXPECT_EQ(read.flags, 1u);
    EXPECT_EQ(read.numHosts, 2u);
    EXPECT_EQ(read.idSolver, fields.idSolver);
}

TEST_F(VsiHeaderRead, TheWriterLaysOutTheCurrentVersionByteForByte)
{
    HeaderBytes fields;
    fields.idSolver = String("atlas").hash();
    fields.samplingFactor = 1.0681316f;

    VsiHeader record;
    record.version = 4; // the writer always writes the current layout
    record.sceneHash = fields.sceneHash;
    record.iterations = fields.iterations;
    record.previewXRes = 8; // and never a preview
    record.previewYRes = 8;
    record.xRes = fields.xRes;
    record.yRes = fields.yRes;
    record.samplingFactor = fields.samplingFactor;
    record.sharpness = fields.sharpness;
    record.flags = fields.flags;
    record.numHosts = fields.numHosts;
    record.idSolver = fields.idSolver;

    const String path(m_dir.path("written.vsi").c_str());
    File file;
    ASSERT_TRUE(file.open(path, File::Mode::Write, File::Format::Binary));
    String error;
    ASSERT_TRUE(record.write(file, &error));
    // Closing comes before the comparison, so that buffered bytes have reached the disk when the
    // file is read back.
    ASSERT_TRUE(file.close());
    // Compares raw bytes instead of reading the record back, because a layout mistake shared by
    // the reader and the writer would cancel out in a round trip. The version and preview size in
    // fields were left at their defaults, 7 and 0 x 0.
    EXPECT_EQ(m_dir.contents("written.vsi"), fields.bytes());
}

// Builds the file by hand, since the writer never stores a preview: the first part of a plain
// header, a new preview size, the pixels, then the rest of the header.
TEST_F(VsiHeaderRead, APreviewRecordMovesTheLaterFieldsBack)
{
    HeaderBytes fields;
    fields.idSolver = 77;
    const std::string header = fields.bytes();
    const String path(m_dir.path("preview.vsi").c_str());
    {
        File out;
        ASSERT_TRUE(out.open(path, File::Mode::Write, File::Format::Binary));
        const uint8_t pixels[4] = {1, 2, 3, 4};
        const uint32_t previewSize = 2;
        // The first 27 bytes end after the iterations (3 + 8 + 8 + 8). The two sizes written next
        // take the place of the 8 bytes at 27 to 34, which is why the copy continues at 35.
        ASSERT_TRUE(out.write(header.data(), 27, Compression::None));
        ASSERT_TRUE(out.write(previewSize) && out.write(previewSize));
        // A 2 x 2 preview at one byte per pixel makes 4 bytes, stored compressed. The later fields
        // therefore start wherever the compressed data ends, and reading them correctly shows that
        // the preview was consumed exactly.
        ASSERT_TRUE(out.write(pixels, 4, Compression::Zlib));
        ASSERT_TRUE(out.write(header.data() + 35, header.size() - 35, Compression::None));
        ASSERT_TRUE(out.close());
    }
    VsiHeader read;
    ASSERT_TRUE(read.read(path, nullptr));
    EXPECT_EQ(read.previewXRes, 2u);
    EXPECT_EQ(read.previewYRes, 2u);
    EXPECT_EQ(std::vector<uint8_t>(read.preview.begin(), read.preview.end()),
              (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(read.xRes, 500u);
    EXPECT_EQ(read.idSolver, fields.idSolver);
    EXPECT_EQ(read.numHosts, 2u);

    // Reading again starts from a clean record.
    ASSERT_TRUE(read.read(write(header), nullptr));
    EXPECT_EQ(read.previewXRes, 0u);
    EXPECT_TRUE(read.preview.empty());
}

// Version 4 ends after the flags at 55 bytes, version 5 adds the 4-byte host count (59), and
// version 6 adds the 8-byte solver (67). Fields a version lacks must read as 0.
TEST_F(VsiHeaderRead, OlderVersionsStopBeforeTheFieldsTheyLack)
{
    struct Case {
        uint64_t version;
        int64_t size;
        uint32_t numHosts;
    };
    for (const Case &c : {Case{4, 55, 0}, Case{5, 59, 2}, Case{6, 67, 2}}) {
        SCOPED_TRACE(c.version);
        HeaderBytes fields;
        fields.version = c.version;
        fields.idSolver = 99;
        const std::string bytes = fields.bytes();
        ASSERT_EQ(int64_t(bytes.size()), c.size);
        VsiHeader read;
        File file;
        ASSERT_TRUE(read.read(write(bytes + "body"), file, nullptr));
        // The position is what exposes an overread: the 4 bytes of "body" could pass for a version
        // 4 file's missing host count, and the read would still succeed, but at 59 instead of 55.
        EXPECT_EQ(file.position(), c.size);
        EXPECT_EQ(read.numHosts, c.numHosts);
        EXPECT_EQ(read.idSolver, c.version >= 6 ? 99u : 0u);
    }
}

TEST_F(VsiHeaderRead, BrokenHeadersFailWithTheStepThatFailed)
{
    // Builds a full-length header with one field altered, so a failure comes from that value and
    // not from missing bytes.
    const auto with = [](auto change) {
        HeaderBytes fields;
        change(fields);
        return fields.bytes();
    };
    const std::string good = HeaderBytes().bytes();
    struct Case {
        const char *what;
        std::string bytes;
        const char *error;
    };
    // The truncated cases cut the good header exactly where a field begins, so the named field is
    // the first one without bytes: 11 is after ID and version, 19 after the hash, 27 after the
    // iterations, and so on. An unacceptable sampling factor gives the same message as a missing
    // one. NaN has its own case because it compares false with any bound, so a plain "too small"
    // test would let it through.
    const Case cases[] = {
        {"empty", "", "failed to read file ID."},
        {"short id", "VS", "failed to read file ID."},
        {"other id", with([](HeaderBytes &h) { h.id = "VSJ"; }), "wrong file ID."},
        {"no version", "VSI", "failed to read version."},
        {"version 3", with([](HeaderBytes &h) { h.version = 3; }), "deprecated version invalid."},
        {"no hash", good.substr(0, 11), "failed to read scene hash."},
        {"no iterations", good.substr(0, 19), "failed to read number of iterations."},
        {"no preview width", good.substr(0, 27), "failed to read preview xres."},
        {"no preview height", good.substr(0, 31), "failed to read preview yres."},
        {"no width", good.substr(0, 35), "failed to read xRes."},
        {"no height", good.substr(0, 39), "failed to read yRes."},
        {"no factor", good.substr(0, 43), "failed to read samplingFactor."},
        {"half factor", with([](HeaderBytes &h) { h.samplingFactor = 0.5f; }),
         "failed to read samplingFactor."},
        {"NaN factor",
         with([](HeaderBytes &h) { h.samplingFactor = std::numeric_limits<float>::quiet_NaN(); }),
         "failed to read samplingFactor."},
        {"negative factor", with([](HeaderBytes &h) { h.samplingFactor = -1.0f; }),
         "failed to read samplingFactor."},
        {"no sharpness", good.substr(0, 47), "failed to read sharpness."},
        {"no flags", good.substr(0, 51), "failed to read flags."},
        {"no hosts", good.substr(0, 55), "failed to read num hosts."},
        {"no solver", good.substr(0, 59), "failed to read idSolver."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VsiHeader read;
        String error;
        EXPECT_FALSE(read.read(write(c.bytes), &error));
        EXPECT_EQ(text(error), c.error);
    }

    VsiHeader read;
    String error;
    EXPECT_FALSE(read.read(String(m_dir.path("missing.vsi").c_str()), &error));
    EXPECT_EQ(text(error), "failed to open file.");
    // The error pointer is optional on the failing path too.
    EXPECT_FALSE(read.read(write("VSJ"), nullptr));
}

// A scene whose beauty pass renders with "ares" through a camera of 500 x 500 pixels.
class VsiResume : public VsiHeaderRead {
protected:
    void SetUp() override
    {
        // The base class comes first because it checks the scratch folder, which the scene's
        // location below depends on.
        VsiHeaderRead::SetUp();
        // Whether the variable existed is kept apart from its value, since unset and set to an
        // empty string are different states to restore. The value is copied because setenv may
        // invalidate the pointer getenv returned.
        if (const char *previous = std::getenv("VANTU_LOG_DEV")) {
            m_hadLogDev = true;
            m_previousLogDev = previous;
        }
        // Turns on the developer log lines, which the mismatch tests compare word for word.
        setenv("VANTU_LOG_DEV", "1", 1);
        {
            qx::test::LogCapture quiet; // the test program lacks the library's enum functions
            ASSERT_TRUE(scene->loadDefs(String()));
        }
        INode *settings = scene->settings(true);
        pass = scene->createNode(String("beautyPass"), String("beauty"), String());
        camera = scene->createNode(String("camera"), String("cam"), String());
        ASSERT_TRUE(settings->input(String("beautyPass"))->setNode(pass));
        ASSERT_TRUE(settings->input(String("camera"))->setNode(camera));
        // The location fixes where states are looked for: shot.vsx leads to shot.vsi and
        // shot.vsi.tmp in the same folder.
        scene->setLocation(String(m_dir.path("shot.vsx").c_str()));
    }
    // The environment belongs to the whole process, so without this the setting would leak into
    // tests that run later.
    void TearDown() override
    {
        if (m_hadLogDev)
            setenv("VANTU_LOG_DEV", m_previousLogDev.c_str(), 1);
        else
            unsetenv("VANTU_LOG_DEV");
    }

    // Takes the scene's hash at the moment of the call. After an input that counts in the hash is
    // changed, an earlier result no longer matches and has to be made again.
    HeaderBytes matching() const
    {
        HeaderBytes fields;
        fields.sceneHash = scene->hash(StringVector());
        fields.idSolver = String("ares").hash();
        return fields;
    }
    // Sends the fields through a real file and then asks about the scene as it is now. The read
    // has its own expectation, so a refusal to resume cannot be mistaken for an unreadable header.
    bool canResume(const HeaderBytes &fields)
    {
        VsiHeader header;
        EXPECT_TRUE(header.read(write(fields.bytes()), nullptr));
        return header.canResume(Node(pass), scene->hash(StringVector()));
    }
    void setResolution(double x, double y)
    {
        ASSERT_TRUE(camera->input(String("resolution"))->set(Vec2d{x, y}));
    }

    Scene scene;
    INode *pass = nullptr;
    INode *camera = nullptr;

private:
    bool m_hadLogDev = false;
    std::string m_previousLogDev;
};

// "byName" ignores the hash, "disabled" refuses even an equal one, and case does not matter. An
// empty mode acts like "byHash", and an unknown word does not let a differing hash through.
TEST_F(VsiResume, TheModeDecidesWhetherTheSceneHashMustMatch)
{
    struct Case {
        const char *mode;
        bool sameHash;
        bool resumes;
    };
    const Case cases[] = {
        {"byHash", true, true}, {"byHash", false, false},  {"BYNAME", false, true},
        {"byName", true, true}, {"disabled", true, false}, {"DisAbled", true, false},
        {"", true, true},       {"", false, false},        {"sometimes", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.sameHash ? " same" : " other"));
        ASSERT_TRUE(pass->input(String("resume"))->setString(String(c.mode)));
        HeaderBytes fields = matching();
        // Flipping the lowest bit guarantees a different hash, whatever the scene's value is.
        if (!c.sameHash)
            fields.sceneHash ^= 1;
        EXPECT_EQ(canResume(fields), c.resumes);
    }

    // Only the current layout resumes.
    ASSERT_TRUE(pass->input(String("resume"))->setString(String("byName")));
    // With "byName" the hash cannot be the cause, and the remaining fields match or are absent, so
    // the version alone explains the refusal.
    for (uint64_t version : {4, 5, 6}) {
        HeaderBytes fields = matching();
        fields.version = version;
        EXPECT_FALSE(canResume(fields)) << version;
    }
}

TEST_F(VsiResume, TheSolverAndTheRoundedResolutionMustMatch)
{
    qx::test::LogCapture log;
    HeaderBytes fields = matching();
    fields.idSolver = String("atlas").hash();
    EXPECT_FALSE(canResume(fields));
    // Comparing the whole list also proves that nothing else was logged at this level.
    EXPECT_EQ(log.texts(LogType::Info),
              std::vector<std::string>{"Cannot resume beauty due to solver mismatch (expected " +
                                       std::to_string(String("ares").hash()) + " found " +
                                       std::to_string(String("atlas").hash()) + ")."});
    fields.idSolver = 0; // written by a pass that was no beauty pass: not compared
    EXPECT_TRUE(canResume(fields));

    // The resolution is part of the scene hash: each header is made after the change.
    struct Case {
        double x, y;
        uint32_t xRes, yRes;
        const char *mismatch;
    };
    // Camera sizes round to the nearest pixel: 1919.6 x 1080.2 becomes 1920 x 1080 and resumes,
    // while 1921 against a stored 1920 is refused for a single pixel. In the message "expected" is
    // the camera and "found" is the header.
    const Case cases[] = {
        {1919.6, 1080.2, 1920, 1080, nullptr},
        {1921, 1080, 1920, 1080, "expected 1921 x 1080 found 1920 x 1080"},
        // Values no size can have saturate instead of overflowing: NaN counts as 0, 1e30 as
        // the largest count, which no file holds.
        {std::numeric_limits<double>::quiet_NaN(), 1e30, 0, std::numeric_limits<uint32_t>::max(),
         "expected 0 x 9223372036854775807 found 0 x 4294967295"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.x);
        setResolution(c.x, c.y);
        // Starting afresh also restores the "ares" solver that was set to 0 above.
        fields = matching();
        fields.xRes = c.xRes;
        fields.yRes = c.yRes;
        log.clear();
        EXPECT_EQ(canResume(fields), c.mismatch == nullptr);
        if (c.mismatch) {
            EXPECT_EQ(log.texts(LogType::Info),
                      std::vector<std::string>{"Cannot resume beauty due to resolution mismatch (" +
                                               std::string(c.mismatch) + ")."});
        }
    }

    // The developer lines stay quiet unless asked for.
    unsetenv("VANTU_LOG_DEV");
    log.clear();
    // The last case's fields still mismatch, so the refusal stays and only its message goes. The
    // variable was set for the earlier checks, so this also shows that clearing it takes effect at
    // once.
    EXPECT_FALSE(canResume(fields));
    EXPECT_TRUE(log.texts(LogType::Info).empty());
}

// A pbr set with a metallic map makes "<material>_metallicTex", whose inputs the earlier meta
// rule left out of the hash ("_meta" in its name): a state saved then carries that hash, which
// the scene's own hash no longer is, and it resumes still. The figure is the earlier build's
// hash of this scene.
TEST_F(VsiResume, AStateSavedUnderTheEarlierMetaRuleResumes)
{
    INode *gold = scene->createNode(String("principled"), String("gold"), String());
    INode *metallic =
        scene->createNode(String("fileTexture"), String("gold_metallicTex"), String());
    ASSERT_TRUE(gold && metallic);
    ASSERT_TRUE(metallic->input(String("file"))->setString(String("gold_metallic")));
    ASSERT_TRUE(metallic->input(String("ext"))->setString(String(".png")));
    interfaces::IInput *base = gold->input(String("base"));
    ASSERT_TRUE(base && base->input(String("metallic")));
    // Together with the default material set below, this links the texture to the settings through
    // gold, so the texture can count in the scene's hash.
    ASSERT_TRUE(base->input(String("metallic"))->connect(metallic->output(String("outAverage"))));
    ASSERT_TRUE(scene->settings(true)->input(String("defaultMaterial"))->setNode(gold));
    const uint64_t current = scene->hash(StringVector());
    StringVector earlierRule;
    // Passing this rule name to hash() asks for the value under the earlier rule, so both hashes
    // can be taken from one scene.
    earlierRule.push_back(String(interfaces::IScene::NameMetaRule));
    const uint64_t earlier = scene->hash(earlierRule);
    // A literal, so that a change to the hashing shows up even when it shifts both computed values
    // alike. States already on disk carry this number.
    constexpr uint64_t EarlierBuildsHash = 0xee3677ba94d99e06ull;
    EXPECT_EQ(earlier, EarlierBuildsHash);
    EXPECT_NE(current, earlier);
    // The map counts now: a change to it changes the hash.
    ASSERT_TRUE(metallic->input(String("file"))->setString(String("gold_metal")));
    EXPECT_NE(scene->hash(StringVector()), current);
    // The same edit leaves the earlier hash alone, because that rule skips this node's inputs.
    // Restoring the name then brings the current hash back, so it depends on the values and not on
    // the edits made.
    EXPECT_EQ(scene->hash(earlierRule), earlier);
    ASSERT_TRUE(metallic->input(String("file"))->setString(String("gold_metallic")));
    EXPECT_EQ(scene->hash(StringVector()), current);

    HeaderBytes fields = matching();
    EXPECT_TRUE(canResume(fields));
    fields.sceneHash = EarlierBuildsHash;
    // The header now differs from the hash handed to canResume, yet it is accepted. The flipped
    // bit at the end shows that this is one extra accepted value, not a looser comparison.
    EXPECT_TRUE(canResume(fields));
    m_dir.put("shot.vsi", fields.bytes());
    EXPECT_TRUE(scene->canResumeVsi(pass));
    fields.sceneHash ^= 1;
    EXPECT_FALSE(canResume(fields));
}

TEST_F(VsiResume, TheSceneTriesTheMainFileThenTheTemporaryOne)
{
    const std::string main = text(scene->vsiPath(pass));
    const std::string temporary = text(scene->vsiTempPath(pass));
    EXPECT_EQ(main, m_dir.path("shot.vsi"));
    EXPECT_EQ(temporary, m_dir.path("shot.vsi.tmp"));
    // No state exists yet, and a missing file counts as "cannot resume".
    EXPECT_FALSE(scene->canResumeVsi(pass));
    EXPECT_FALSE(vantu::canResumeVsi(String(main.c_str()), Node(pass), 0));

    HeaderBytes stale = matching();
    stale.sceneHash ^= 1;
    m_dir.put("shot.vsi", matching().bytes());
    EXPECT_TRUE(scene->canResumeVsi(pass));
    m_dir.put("shot.vsi", stale.bytes());
    EXPECT_FALSE(scene->canResumeVsi(pass));
    // The main file is still stale here, so a main file that fails the check must not end the
    // search.
    m_dir.put("shot.vsi.tmp", matching().bytes());
    EXPECT_TRUE(scene->canResumeVsi(pass));
    // With the main file gone, the temporary one is enough by itself.
    std::filesystem::remove(main);
    EXPECT_TRUE(scene->canResumeVsi(pass));
    // A temporary file with a wrong ID is refused like a missing one, which leaves nothing to
    // resume from.
    m_dir.put("shot.vsi.tmp", "VSJ");
    EXPECT_FALSE(scene->canResumeVsi(pass));
}

} // namespace
} // namespace qx::vantu_sdk::test
