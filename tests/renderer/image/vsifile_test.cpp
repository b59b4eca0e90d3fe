#include "renderer/image/vsi.h"

#include "foundation/file.h"
#include "foundation/savefile.h"
#include "support/filesizelimit.h"
#include "support/logcapture.h"
#include "support/scratchdir.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/scene.h"
#include "vsitestsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

namespace qx::vantu {
namespace {

using test::FakeSolver;

template <class T> T fieldAt(const std::string &bytes, size_t offset)
{
    T value{};
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

template <class T> void setField(std::string &bytes, size_t offset, T value)
{
    std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

// A beauty pass rendering with "atlas" in a scene of the built-in definitions.
class VsiFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.ok());
        {
            qx::test::LogCapture quiet; // the test program lacks the library's enum functions
            ASSERT_TRUE(m_scene.loadDefs(String()));
        }
        m_pass = m_scene.createNode(String("beautyPass"), String("beauty"), String());
        ASSERT_TRUE(m_pass);
        ASSERT_TRUE(m_pass->input(String("solver"))->setString(String("atlas")));
    }

    String path(const char *name) const { return String(m_dir.path(name).c_str()); }

    // A w x h state of seed's values, counts from count(i), saved for a run of solver.
    void makeState(Vsi &vsi, uint2 size, uint32_t seed, Solver *solver,
                   const std::function<uint32_t(uint64_t)> &count)
    {
        ASSERT_TRUE(vsi.createProduction(size, 25.0f, solver));
        test::fillAccumulation(vsi, seed);
        for (uint64_t i = 0; i < vsi.buffers.production.sampleCounts.count; ++i)
            vsi.buffers.production.sampleCounts[i] = count(i);
        vsi.header.sceneHash = 0xabcdef0123456789ull;
        vsi.header.iterations = 256;
    }

    // Reads the file's header and body into target; the error text of a refusal.
    // A 3 x 2 pass about to resume (its accumulation all ones) and a copy of that state.
    static void passAboutToResume(Vsi &target, FakeSolver &solver, Vsi &before)
    {
        ASSERT_TRUE(target.createProduction({3, 2}, 0.0f, &solver));
        test::fillAccumulation(target, 1);
        ASSERT_TRUE(before.createProduction({3, 2}, 0.0f, nullptr));
        test::fillAccumulation(before, 1);
    }

    bool load(Vsi &target, const String &file, std::string *error = nullptr)
    {
        VsiHeader header;
        File handle;
        String message;
        bool ok = header.read(file, handle, &message);
        if (ok)
            ok = target.readBody(header, handle, &message);
        handle.close();
        if (error)
            *error = message.buf() ? message.buf() : "";
        return ok;
    }

    qx::test::ScratchDir m_dir;
    vantu_sdk::Scene m_scene;
    vantu_sdk::Node m_pass;
};

TEST_F(VsiFile, ASavedStateResumesBitExactly)
{
    FakeSolver first(1000, 12.75);
    Vsi saved;
    makeState(saved, {4, 3}, 5, &first, [](uint64_t) { return 256u; });
    String error;
    ASSERT_TRUE(saved.save(m_pass, path("shot.vsi"), &error)) << error.buf();

    const std::string bytes = m_dir.contents("shot.vsi");
    ASSERT_GT(bytes.size(), 67u);
    EXPECT_EQ(bytes.substr(0, 3), "VSI");
    EXPECT_EQ(fieldAt<uint64_t>(bytes, 3), 7u);
    EXPECT_EQ(fieldAt<uint64_t>(bytes, 11), 0xabcdef0123456789ull);
    EXPECT_EQ(fieldAt<uint64_t>(bytes, 19), 256u);
    EXPECT_EQ(fieldAt<uint32_t>(bytes, 27), 0u);
    EXPECT_EQ(fieldAt<uint32_t>(bytes, 31), 0u);
    EXPECT_EQ(fieldAt<uint32_t>(bytes, 35), 4u);
    EXPECT_EQ(fieldAt<uint32_t>(bytes, 39), 3u);
    EXPECT_EQ(fieldAt<float>(bytes, 43), 0.0f); // uniform counts: no count rows
    EXPECT_EQ(fieldAt<float>(bytes, 47), 25.0f);
    EXPECT_EQ(fieldAt<uint32_t>(bytes, 51), 0u);
    EXPECT_EQ(fieldAt<uint32_t>(bytes, 55), 1u);
    EXPECT_EQ(fieldAt<uint64_t>(bytes, 59), String("atlas").hash());
    // The first body block: the run keys, 8 bytes, compressed.
    EXPECT_EQ(bytes.substr(67, 3), ".1.");
    EXPECT_EQ(fieldAt<uint64_t>(bytes, 70), 8u);
    EXPECT_FALSE(std::filesystem::exists(m_dir.path("shot.vsi.part")));

    FakeSolver second(2000);
    Vsi resumed;
    ASSERT_TRUE(resumed.createProduction({4, 3}, 0.0f, &second));
    std::string message;
    ASSERT_TRUE(load(resumed, path("shot.vsi"), &message)) << message;
    EXPECT_TRUE(resumed.resumed);
    EXPECT_TRUE(test::sameAccumulation(resumed, saved));
    EXPECT_EQ(resumed.header.sceneHash, 0xabcdef0123456789ull);
    EXPECT_EQ(resumed.header.iterations, 256u);
    ASSERT_EQ(resumed.buffers.production.hostKeys.size(), 1u);
    EXPECT_EQ(resumed.buffers.production.hostKeys[0], 1000u);
    EXPECT_EQ(resumed.buffers.production.hostSeconds[0], 12u);

    // The solver's second allocation keeps what was loaded; the new run joins at the save.
    ASSERT_TRUE(resumed.createProduction({4, 3}, 0.0f, &second));
    EXPECT_TRUE(test::sameAccumulation(resumed, saved));
    second.setSeconds(3.5);
    ASSERT_TRUE(resumed.save(m_pass, path("shot.vsi"), nullptr));
    Vsi again;
    ASSERT_TRUE(again.createProduction({4, 3}, 0.0f, nullptr));
    ASSERT_TRUE(load(again, path("shot.vsi")));
    EXPECT_TRUE(test::sameAccumulation(again, saved));
    const Vector<uint64_t> &keys = again.buffers.production.hostKeys;
    const Vector<uint64_t> &seconds = again.buffers.production.hostSeconds;
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0], 2000u);
    EXPECT_EQ(seconds[0], 3u);
    EXPECT_EQ(keys[1], 1000u);
    EXPECT_EQ(seconds[1], 12u);
}

TEST_F(VsiFile, BlocksPackedPieceByPieceResumeBitExactly)
{
    struct Case {
        uint2 size;
        uint64_t pieceBytes;
    };
    // At 5 x 3 the blocks hold 288 (XYZ), 308 (sub-pixels), 360 (albedo) and 480 bytes
    // (normals): pieces of one byte, of an odd size, of a size that ends some blocks exactly
    // and not others, and whole blocks. At 96 x 80 the normals' 245,760 bytes take pieces
    // primed with a full 32 KiB of the input before them.
    const Case cases[] = {
        {{5, 3}, 1}, {{5, 3}, 7}, {{5, 3}, 24}, {{5, 3}, 4096}, {{96, 80}, 40000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.size.x << " x " << c.size.y << ", pieces of "
                                        << c.pieceBytes << " bytes");
        FakeSolver run(3, 1.0);
        Vsi saved;
        makeState(saved, c.size, 9, &run, [](uint64_t i) { return uint32_t(i % 5); });
        saved.savePieceBytes = c.pieceBytes;
        String error;
        ASSERT_TRUE(saved.save(m_pass, path("pieces.vsi"), &error)) << error.buf();

        Vsi read;
        ASSERT_TRUE(read.createProduction(c.size, 0.0f, nullptr));
        std::string message;
        ASSERT_TRUE(load(read, path("pieces.vsi"), &message)) << message;
        EXPECT_TRUE(test::sameAccumulation(read, saved));

        // Packed by the saving thread alone or by more helpers than the machine has cores, the
        // pieces and so the file are the same.
        for (const uint32_t threads : {1u, 2u, 3u, 9u}) {
            SCOPED_TRACE(testing::Message() << threads << " packing threads");
            saved.saveThreads = threads;
            ASSERT_TRUE(saved.save(m_pass, path("threads.vsi"), &error)) << error.buf();
            EXPECT_TRUE(m_dir.contents("threads.vsi") == m_dir.contents("pieces.vsi"));
        }
    }
}

TEST_F(VsiFile, RunRecordsStayDescendingAndCountEachRunOnce)
{
    FakeSolver run(500, 2.0);
    Vsi vsi;
    makeState(vsi, {2, 2}, 1, &run, [](uint64_t) { return 4u; });
    ASSERT_TRUE(vsi.save(m_pass, path("a.vsi"), nullptr));
    run.setSeconds(6.0);
    ASSERT_TRUE(vsi.save(m_pass, path("a.vsi"), nullptr)); // the same run, later
    ASSERT_EQ(vsi.buffers.production.hostKeys.size(), 1u);
    EXPECT_EQ(vsi.buffers.production.hostSeconds[0], 6u);

    // A run that resumes its own state adds its time to what the state held for it.
    FakeSolver same(500, 4.0);
    Vsi resumed;
    ASSERT_TRUE(resumed.createProduction({2, 2}, 0.0f, &same));
    ASSERT_TRUE(load(resumed, path("a.vsi")));
    ASSERT_TRUE(resumed.save(m_pass, path("b.vsi"), nullptr));
    ASSERT_TRUE(resumed.save(m_pass, path("b.vsi"), nullptr));
    ASSERT_EQ(resumed.buffers.production.hostKeys.size(), 1u);
    EXPECT_EQ(resumed.buffers.production.hostSeconds[0], 10u);

    // Keys from other hosts merge in key order.
    FakeSolver earlier(100, 1.0);
    Vsi merged;
    ASSERT_TRUE(merged.createProduction({2, 2}, 0.0f, &earlier));
    ASSERT_TRUE(load(merged, path("b.vsi")));
    ASSERT_TRUE(merged.save(m_pass, path("c.vsi"), nullptr));
    FakeSolver later(900, 1.0);
    Vsi last;
    ASSERT_TRUE(last.createProduction({2, 2}, 0.0f, &later));
    ASSERT_TRUE(load(last, path("c.vsi")));
    ASSERT_TRUE(last.save(m_pass, path("c.vsi"), nullptr));
    const Vector<uint64_t> &keys = last.buffers.production.hostKeys;
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0], 900u);
    EXPECT_EQ(keys[1], 500u);
    EXPECT_EQ(keys[2], 100u);
    EXPECT_EQ(last.buffers.production.hostSeconds[1], 10u);
}

TEST_F(VsiFile, SampleCountsAreStoredExactlyOrScaled)
{
    struct Case {
        const char *what;
        uint32_t counts[4];
        float factor;
        uint32_t readBack[4];
    };
    const Case cases[] = {
        {"uniform: no rows, every count the iterations", {7, 7, 7, 7}, 0.0f, {256, 256, 256, 256}},
        {"below 65536: exact", {40000, 0, 3, 65535}, 1.0f, {40000, 0, 3, 65535}},
        {"above: scaled, 0 kept as 1",
         {70000, 0, 1000, 2},
         float(70000.0 / 65535.0),
         {70000, 1, 1000, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Vsi vsi;
        makeState(vsi, {2, 2}, 2, nullptr, [&](uint64_t i) { return c.counts[i]; });
        ASSERT_TRUE(vsi.save(m_pass, path("counts.vsi"), nullptr));
        EXPECT_EQ(fieldAt<float>(m_dir.contents("counts.vsi"), 43), c.factor);

        Vsi read;
        ASSERT_TRUE(read.createProduction({2, 2}, 0.0f, nullptr));
        ASSERT_TRUE(load(read, path("counts.vsi")));
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(read.buffers.production.sampleCounts[i], c.readBack[i]) << i;
    }
}

TEST_F(VsiFile, ThePassSolverIsRecordedForBeautyPassesOnly)
{
    Vsi vsi;
    makeState(vsi, {1, 1}, 0, nullptr, [](uint64_t) { return 1u; });
    ASSERT_TRUE(vsi.save(vantu_sdk::Node(), path("none.vsi"), nullptr));
    EXPECT_EQ(fieldAt<uint64_t>(m_dir.contents("none.vsi"), 59), 0u);
    EXPECT_EQ(fieldAt<uint32_t>(m_dir.contents("none.vsi"), 55), 0u);
    // A state without run records still resumes.
    Vsi read;
    ASSERT_TRUE(read.createProduction({1, 1}, 0.0f, nullptr));
    EXPECT_TRUE(load(read, path("none.vsi")));
}

TEST_F(VsiFile, DamagedFilesAreRefusedAndLeaveThePassUntouched)
{
    FakeSolver run(77, 1.0);
    Vsi source;
    makeState(source, {3, 2}, 9, &run, [](uint64_t i) { return uint32_t(i * 3); });
    ASSERT_TRUE(source.save(m_pass, path("good.vsi"), nullptr));
    const std::string good = m_dir.contents("good.vsi");
    // Offsets of the blocks: keys at 67; each block is ".1." + u64 + "." + u64 + "." + data.
    std::vector<size_t> blocks;
    for (size_t at = 67; at + 21 <= good.size();) {
        blocks.push_back(at);
        at += 21 + fieldAt<uint64_t>(good, at + 12);
    }
    ASSERT_EQ(blocks.size(), 2u + 4u + 2u); // keys, seconds, four sums, two count rows
    const size_t xyz = blocks[2];
    // The colour block of a 2 x 2 state, one pixel column short for this one.
    Vsi smaller;
    makeState(smaller, {2, 2}, 9, &run, [](uint64_t) { return 1u; });
    ASSERT_TRUE(smaller.save(m_pass, path("small.vsi"), nullptr));
    const std::string small = m_dir.contents("small.vsi");
    const size_t smallXyz = 67 + 2 * (21 + 8);
    const std::string smallerXyz =
        small.substr(smallXyz, 21 + fieldAt<uint64_t>(small, smallXyz + 12));

    const auto with = [&](const std::function<void(std::string &)> &change) {
        std::string bytes = good;
        change(bytes);
        return bytes;
    };
    struct Case {
        const char *what;
        std::string bytes;
        std::string error;
    };
    const Case cases[] = {
        {"header only", good.substr(0, 67), "Failed to read VSI data."},
        {"cut inside the sums", good.substr(0, xyz + 30), "Failed to read VSI data."},
        {"cut inside the last count row", good.substr(0, good.size() - 3),
         "Failed to read VSI sample counts."},
        {"a block claims a huge size",
         with([&](std::string &b) { setField<uint64_t>(b, xyz + 3, uint64_t(1) << 60); }),
         "Failed to read VSI data."},
        {"a block claims a huge compressed size",
         with([&](std::string &b) { setField<uint64_t>(b, xyz + 12, uint64_t(1) << 60); }),
         "Failed to read VSI data."},
        {"a block of the wrong size",
         with([&](std::string &b) { b.replace(xyz, blocks[3] - xyz, smallerXyz); }),
         "Failed to read VSI data."},
        {"a damaged zlib stream", with([&](std::string &b) {
             for (size_t i = xyz + 23; i < xyz + 33; ++i)
                 b[i] = char(b[i] ^ 0x5a);
         }),
         "Failed to read VSI data."},
        {"a huge run count", with([](std::string &b) { setField<uint32_t>(b, 55, 0xffffffffu); }),
         "Failed to read VSI data."},
        {"another resolution", with([](std::string &b) { setField<uint32_t>(b, 35, 4u); }),
         "VSI resolution does not match the pass."},
        {"an older version", with([](std::string &b) { setField<uint64_t>(b, 3, 6u); }),
         "VSI version cannot be resumed."},
        // Counts that no 32-bit count holds, and levels past what an int holds.
        {"an iteration count of four billion",
         with([](std::string &b) { setField<uint64_t>(b, 19, 4000000000ull); }),
         "VSI iteration count is out of range."},
        {"a sampling factor of 1e30", with([](std::string &b) { setField<float>(b, 43, 1e30f); }),
         "VSI sample counts are out of range."},
        {"an infinite sampling factor",
         with([](std::string &b) { setField<float>(b, 43, HUGE_VALF); }),
         "VSI sample counts are out of range."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        m_dir.put("bad.vsi", c.bytes);
        FakeSolver other(88);
        Vsi target, before;
        passAboutToResume(target, other, before);

        std::string error;
        EXPECT_FALSE(load(target, path("bad.vsi"), &error));
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(target.resumed);
        EXPECT_TRUE(test::sameAccumulation(target, before));
        ASSERT_EQ(target.buffers.production.hostKeys.size(), 1u);
        EXPECT_EQ(target.buffers.production.hostKeys[0], 88u);
    }

    // Blocks stored as plain bytes are read too.
    std::string plain = good.substr(0, 67);
    for (size_t i = 0; i < blocks.size(); ++i) {
        const size_t end = i + 1 < blocks.size() ? blocks[i + 1] : good.size();
        ds::Vector<uint8_t> packed;
        const std::string block = good.substr(blocks[i], end - blocks[i]);
        m_dir.put("block.bin", block);
        File handle;
        ASSERT_TRUE(handle.open(path("block.bin"), File::Mode::Read, File::Format::Binary));
        ASSERT_TRUE(handle.read(packed, Compression::Zlib));
        plain.append(reinterpret_cast<const char *>(packed.data), packed.count);
    }
    m_dir.put("plain.vsi", plain);
    Vsi read;
    ASSERT_TRUE(read.createProduction({3, 2}, 0.0f, nullptr));
    ASSERT_TRUE(load(read, path("plain.vsi")));
    EXPECT_TRUE(test::sameAccumulation(read, source));
}

// Every byte of the header, and bytes all over the body, changed one at a time: each file is
// either read whole or refused, and a refused one leaves the pass as it was.
TEST_F(VsiFile, ADamagedByteAnywhereIsReadWholeOrRefusedCleanly)
{
    FakeSolver run(77, 1.0);
    Vsi source;
    makeState(source, {3, 2}, 9, &run, [](uint64_t i) { return uint32_t(i * 3); });
    ASSERT_TRUE(source.save(m_pass, path("good.vsi"), nullptr));
    const std::string good = m_dir.contents("good.vsi");
    std::vector<size_t> positions;
    for (size_t i = 0; i < 67; ++i)
        positions.push_back(i);
    uint64_t state = 0x853c49e6748fea9bull;
    for (int i = 0; i < 40; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        positions.push_back(67 + size_t(state >> 33) % (good.size() - 67));
    }
    qx::test::LogCapture log;
    for (const size_t at : positions) {
        {
            SCOPED_TRACE(at);
            std::string bytes = good;
            bytes[at] = char(uint8_t(bytes[at]) ^ (at < 67 ? 0xff : 0x01));
            m_dir.put("bad.vsi", bytes);
            FakeSolver other(88);
            Vsi target, before;
            passAboutToResume(target, other, before);
            if (!load(target, path("bad.vsi"))) {
                EXPECT_FALSE(target.resumed);
                EXPECT_TRUE(test::sameAccumulation(target, before));
            }
        }
    }
}

TEST_F(VsiFile, AFailedSaveNeverReplacesTheFileItWouldWrite)
{
    FakeSolver run(5, 1.0);
    Vsi vsi;
    makeState(vsi, {16, 16}, 4, &run, [](uint64_t i) { return uint32_t(i); });
    ASSERT_TRUE(vsi.save(m_pass, path("kept.vsi"), nullptr));
    const std::string good = m_dir.contents("kept.vsi");

    vsi.header.iterations = 512;
    {
        qx::test::FileSizeLimit limit(100);
        ASSERT_TRUE(limit.set());
        String error;
        EXPECT_FALSE(vsi.save(m_pass, path("kept.vsi"), &error));
        // The system's reason, not just the step.
        EXPECT_EQ(std::string(error.buf()), "failed to write VSI data (File too large).");
    }
    EXPECT_EQ(m_dir.contents("kept.vsi"), good);
    // Nothing is left beside it.
    size_t files = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(m_dir.dir()))
        ++files;
    EXPECT_EQ(files, 1u);

    String error;
    EXPECT_FALSE(vsi.save(m_pass, path("missing/dir/x.vsi"), &error));
    EXPECT_EQ(std::string(error.buf()), "failed to open VSI for writing: " +
                                            m_dir.path("missing/dir/x.vsi") +
                                            " (No such file or directory).");
}

// A save killed part-way leaves its file beside the state; the next save of that state clears
// it, while another process's save under way (holding its file) and unrelated files stay.
TEST_F(VsiFile, ASaveRemovesWhatKilledSavesOfTheSameFileLeft)
{
    FakeSolver run(5, 1.0);
    Vsi vsi;
    makeState(vsi, {8, 8}, 4, &run, [](uint64_t i) { return uint32_t(i); });
    m_dir.put("s.vsi.partAb3dE9", "killed save");
    m_dir.put("s.vsi.partlonger7", "not a save's name");
    m_dir.put("other.vsi.partAb3dE9", "another state's");
    fs::SaveFile underWay(path("s.vsi.part"));
    ASSERT_FALSE(underWay.path().isNull());
    ASSERT_TRUE(vsi.save(m_pass, path("s.vsi"), nullptr));
    EXPECT_FALSE(m_dir.exists("s.vsi.partAb3dE9"));
    EXPECT_TRUE(std::filesystem::exists(underWay.path().buf()));
    for (const char *kept : {"s.vsi.partlonger7", "other.vsi.partAb3dE9", "s.vsi"})
        EXPECT_TRUE(m_dir.exists(kept)) << kept;
}

} // namespace
} // namespace qx::vantu
