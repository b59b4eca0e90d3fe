/*
 * Reads scenes from text, binary and zip input and checks what the reader leaves behind. The
 * fixture gives each test a scratch folder, a scene with its definitions loaded and a log capture;
 * a test writes bytes into the folder, reads them, then compares nodes, input values, messages and
 * files on disk. Input is literal text, the output of VsxBytes, an archive packed by ZipWriter, or
 * one laid out record by record by zipBytes. Message lists are compared whole, so a test that
 * checks several reads clears the shared log before each or opens a capture of its own.
 */
#include "vantu_sdk/impl/scene.h"

#include "foundation/zip.h"
#include "scenetestsupport.h"
#include "support/logcapture.h"
#include "support/scratchdir.h"
#include "vantu_sdk/impl/archive.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/scene.h"
#include "vsxtestsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace qx::vantu_sdk::test {
namespace {

using interfaces::IInput;
using interfaces::INode;

// Copies by length and not up to a terminator, so an embedded zero byte would show up in a
// comparison instead of cutting the text short.
std::string str(const String &s)
{
    return std::string(s.buf(), s.length());
}

// One entry of a hand-made archive: stored (or marked with another method), with Unix mode
// bits, so that names and kinds libzip would refuse to write can be had.
struct ZipEntry {
    std::string name;
    std::string data;
    // The default is a regular file readable by everyone and writable by its owner; 0120777 makes
    // the entry a symbolic link whose data is the link's target.
    uint32_t mode = 0100644;
    // Only a label: zipBytes writes the data uncompressed whatever the value, so anything but 0
    // yields an entry that claims a method it does not use.
    uint16_t method = 0;
};

// The CRC-32 that zip headers carry, worked out bit by bit without a table. Readers check unpacked
// data against it, so a wrong value would get good entries rejected. Empty data gives 0, the
// complement of the starting value.
uint32_t crc32(const std::string &data)
{
    uint32_t crc = 0xFFFFFFFFu;
    // The loop variable must be unsigned: a signed char of 0x80 or more would be sign-extended and
    // disturb the upper 24 bits of crc.
    for (unsigned char c : data) {
        crc ^= c;
        // Subtracting the low bit from 0 gives a mask of all ones or all zeros, so the polynomial
        // is mixed in just when the bit shifted out was 1.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Appends a local header and the data of each entry to out while collecting the matching directory
// records in central, then joins the two and closes with the end record. Names are neither checked
// nor normalised, which is the point of it. For one entry "a" holding "x" the local part is 30 + 1
// + 1 = 32 bytes, so the directory starts at 32 and is 46 + 1 = 47 bytes long.
std::string zipBytes(const std::vector<ZipEntry> &entries)
{
    // Zip numbers are little-endian. Emitting them byte by byte keeps the result the same on every
    // host: 0x04034b50 comes out as "PK", 3, 4.
    const auto u16 = [](std::string &s, uint32_t v) {
        s += char(v & 0xFF);
        s += char((v >> 8) & 0xFF);
    };
    const auto u32 = [](std::string &s, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            s += char((v >> (8 * i)) & 0xFF);
    };
    std::string out;
    std::string central;
    for (const ZipEntry &e : entries) {
        // Must be taken before the header is appended, since the directory record points at the
        // header's first byte; the first entry gets 0.
        const uint32_t offset = uint32_t(out.size());
        const uint32_t crc = crc32(e.data);
        const uint32_t size = uint32_t(e.data.size());
        u32(out, 0x04034b50);
        for (uint32_t v : {20u, 0u, uint32_t(e.method), 0u, 0x21u})
            u16(out, v);
        // The size is written twice, as the compressed and the uncompressed length, which agree
        // because the data is stored as it is.
        for (uint32_t v : {crc, size, size})
            u32(out, v);
        u16(out, uint32_t(e.name.size()));
        u16(out, 0);
        out += e.name + e.data;

        u32(central, 0x02014b50);
        // Made by Unix (3), so that the mode bits in the external attributes count.
        for (uint32_t v : {0x031Eu, 20u, 0u, uint32_t(e.method), 0u, 0x21u})
            u16(central, v);
        for (uint32_t v : {crc, size, size})
            u32(central, v);
        for (uint32_t v : {uint32_t(e.name.size()), 0u, 0u, 0u, 0u})
            u16(central, v);
        // The Unix mode occupies the upper 16 bits of the external attributes: 0120777 is 0xA1FF,
        // so a link is written as 0xA1FF0000.
        u32(central, e.mode << 16);
        u32(central, offset);
        central += e.name;
    }
    // Has to be read before central is appended, or it would give the end of the directory instead
    // of its start.
    const uint32_t centralOffset = uint32_t(out.size());
    out += central;
    u32(out, 0x06054b50);
    // The entry count appears twice, for this disk and for the whole archive. Both fields have 16
    // bits, so the helper suits lists of up to 65535 entries.
    for (uint32_t v : {0u, 0u, uint32_t(entries.size()), uint32_t(entries.size())})
        u16(out, v);
    u32(out, uint32_t(central.size()));
    u32(out, centralOffset);
    u16(out, 0);
    return out;
}

// Members are built in the order m_dir, m_scene, m_log and destroyed in reverse, so the folder
// outlives the scene, and m_log does not exist yet while the scene is constructed.
class SceneReadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes the framework skip the test body, so no test runs without a
        // folder or definitions.
        ASSERT_TRUE(m_dir.ok());
        qx::test::LogCapture quiet;
        ASSERT_TRUE(scene()->loadDefs(String()));
    }
    // Observers are locals of the test bodies and are gone by the time this runs, so the scene has
    // to forget their pointers before anything makes it notify again.
    void TearDown() override { scene()->unsubscribeAll(); }

    interfaces::IScene *scene() const { return m_scene.get(); }
    // The cast is unchecked: it relies on the handle holding an impl::Scene. It is needed to reach
    // pushFileComment.
    impl::Scene *impl() const { return static_cast<impl::Scene *>(m_scene.get()); }

    // Writes data into the scratch directory and reads the scene from there.
    bool readFile(const std::string &name, const std::string &data)
    {
        // Tests that write one name several times rely on put replacing the earlier content.
        m_dir.put(name, data);
        return scene()->read(String(m_dir.path(name).c_str()));
    }

    // A missing node or input is reported as a failure and not dereferenced. The result is then
    // (-1, -1), which no caller expects, so the comparisons that follow fail as well. EXPECT is
    // used because ASSERT cannot return from a function that yields a value.
    Vec2d vec2(const char *node, const char *input) const
    {
        Vec2d value{-1.0, -1.0};
        INode *found = scene()->findNode(String(node));
        const IInput *in = found ? found->findInput(String(input)) : nullptr;
        EXPECT_TRUE(in && in->get(value, false, nullptr)) << node << "." << input;
        return value;
    }

    std::vector<std::string> names() const { return strings(scene()->nodeNames(String())); }
    std::vector<std::string> errors() const { return m_log.texts(LogType::Error); }
    std::vector<std::string> warnings() const { return m_log.texts(LogType::Warning); }

    qx::test::ScratchDir m_dir;
    Scene m_scene;
    qx::test::LogCapture m_log;
};

// Both contents are stored under both extensions, so a reader that went by the extension would
// fail in two of the four cases. The binary version is its header's date as a number, 2021-03-19
// giving 20210319, while the text takes its version from the first comment. The two header lines
// count as comments of the text; the binary has none.
TEST_F(SceneReadTest, TheFirstBytesTellBinaryFromTextWhateverTheExtension)
{
    const std::string text = "# version: 20200501\n# time: noon\nxform a;\nxform b;\n";
    const std::string binary =
        VsxBytes().header("2021-03-19T14:05:09+0100").create("xform", "a").data();
    struct Case {
        const char *file;
        std::string data;
        uint64_t version;
        const char *time;
        uint64_t comments;
        std::vector<std::string> nodes;
    };
    const Case cases[] = {
        {"text.vsa", text, 20200501, "noon", 2, {"a", "b"}},
        {"text.vsx", text, 20200501, "noon", 2, {"a", "b"}},
        {"binary.vsa", binary, 20210319, "2021-03-19T14:05:09+0100", 0, {"a"}},
        {"binary.vsx", binary, 20210319, "2021-03-19T14:05:09+0100", 0, {"a"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        Scene fresh;
        // Each case starts on a new scene, so nodes of the case before cannot appear in names().
        // The definitions therefore have to be loaded again.
        m_scene = fresh;
        qx::test::LogCapture quiet;
        ASSERT_TRUE(scene()->loadDefs(String()));
        // Comments of an earlier file must not survive into this one.
        impl()->pushFileComment(String("# stale"));
        m_log.clear();
        ASSERT_TRUE(readFile(c.file, c.data));
        EXPECT_EQ(errors(), std::vector<std::string>());
        EXPECT_EQ(names(), c.nodes);
        EXPECT_EQ(scene()->fileVersion(), c.version);
        EXPECT_EQ(str(scene()->fileTime()), c.time);
        EXPECT_EQ(scene()->fileComments().count(), c.comments);
        EXPECT_EQ(str(scene()->location(false)), m_dir.path(c.file));
    }
}

// The position in each message shows how far the binary check got. Nothing can be read from "", so
// it stops at 0. "#\n" supplies two bytes and fails at 2, which shows that a wrong first byte does
// not end the reading early. "VSXa;\n" passes the three magic bytes, then finds only three more at
// position 3, too few for the version.
TEST_F(SceneReadTest, ShortFilesAndTextStartingWithTheMagicBytes)
{
    struct Case {
        const char *data;
        bool ok;
        // The field that could not be read and where.
        const char *label;
        int pos;
    };
    const Case cases[] = {
        // Too short for the magic bytes: one read error, then the text parser reads it.
        {"", true, "'V' id", 0},
        {"#\n", true, "'X' id", 2},
        // Text that happens to open with the magic bytes is taken as binary: its header fails.
        {"VSXa;\n", false, "file.version", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.data);
        m_log.clear();
        EXPECT_EQ(readFile("short.vsa", c.data), c.ok);
        EXPECT_EQ(errors(),
                  std::vector<std::string>{std::string("Failed to read value: ") + c.label +
                                           " (pos: " + std::to_string(c.pos) +
                                           ", err: Attempted to read beyond file size.)."});
        // Without a version the file is upgraded from the first format, which places the
        // scene under a world transform: the core nodes are made.
        EXPECT_EQ(names(), (std::vector<std::string>{"global", "state", "world"}));
        // The same for all three cases: the failed read also goes through the upgrade and ends
        // with this version.
        EXPECT_EQ(scene()->fileVersion(), 20181004u);
        EXPECT_EQ(str(scene()->fileTime()), "");
    }
}

TEST_F(SceneReadTest, MissingFilesAndDirectoriesAreNotFound)
{
    // A location set beforehand makes it visible that a read which finds no file leaves the
    // scene's location alone. A folder exists on disk but must give the same message as a missing
    // path.
    scene()->setLocation(String("/before"));
    for (const std::string &path : {m_dir.path("missing.vsa"), m_dir.dir()}) {
        SCOPED_TRACE(path);
        m_log.clear();
        EXPECT_FALSE(scene()->read(String(path.c_str())));
        EXPECT_EQ(errors(), std::vector<std::string>{"File not found: " + path});
        EXPECT_EQ(str(scene()->location(false)), "/before");
    }
}

TEST_F(SceneReadTest, ArchivesExpandBesideThemselvesUnderTheirOwnName)
{
    // The sources live apart from the archive, so whatever turns up in out besides the archive was
    // put there by the read.
    std::filesystem::create_directories(m_dir.path("src"));
    std::filesystem::create_directories(m_dir.path("out"));
    m_dir.put("src/inner.vsx", "# version: 20210319\nxform a;\n");
    m_dir.put("src/tex.png", "pixels");
    ZipWriter writer;
    ASSERT_TRUE(writer.open(String(m_dir.path("out/Scene.VSZ").c_str())));
    // The scene's name inside the archive does not matter, not even its folder.
    ASSERT_TRUE(
        writer.addFile(String("packed/Other.VSX"), String(m_dir.path("src/inner.vsx").c_str()), 6));
    ASSERT_TRUE(
        writer.addFile(String("res/tex.png"), String(m_dir.path("src/tex.png").c_str()), 6));
    // The archive has to be completed successfully before it is read.
    ASSERT_TRUE(writer.finish());

    ASSERT_TRUE(scene()->read(String(m_dir.path("out/Scene.VSZ").c_str())));
    EXPECT_EQ(errors(), std::vector<std::string>());
    EXPECT_EQ(names(), std::vector<std::string>{"a"});
    // The scene entry takes the archive's base name with a lower-case extension, beside the
    // archive: packed/Other.VSX becomes out/Scene.vsx. Other entries keep their own folders, and
    // packed is not created because it held only the scene.
    EXPECT_EQ(str(scene()->location(false)), m_dir.path("out/Scene.vsx"));
    EXPECT_EQ(m_dir.contents("out/res/tex.png"), "pixels");
    EXPECT_FALSE(m_dir.exists("out/packed"));
}

// The two failures differ in when they are noticed. An archive without a scene is unpacked first,
// so its texture is on disk although the read fails; the message names the path the scene should
// have had. Bytes that are no zip at all cannot be opened and give two errors, the specific one
// first.
TEST_F(SceneReadTest, AnArchiveWithoutASceneFails)
{
    m_dir.put("none.vsz", zipBytes({{"res/tex.png", "pixels"}}));
    EXPECT_FALSE(scene()->read(String(m_dir.path("none.vsz").c_str())));
    EXPECT_EQ(errors(),
              std::vector<std::string>{"The VSZ archive did not contain the expected scene file: " +
                                       m_dir.path("none.vsx")});
    EXPECT_EQ(m_dir.contents("res/tex.png"), "pixels");

    m_log.clear();
    m_dir.put("broken.vsz", "not a zip archive");
    EXPECT_FALSE(scene()->read(String(m_dir.path("broken.vsz").c_str())));
    EXPECT_EQ(errors(),
              (std::vector<std::string>{
                  "Failed to initialize zip archive: " + m_dir.path("broken.vsz"),
                  "Unable to expand the specified VSZ archive: " + m_dir.path("broken.vsz")}));
}

TEST_F(SceneReadTest, ArchivesOverTheirSizeBoundsAreRefusedAndLeaveNothing)
{
    // 64 KiB of one letter deflates to a few hundred bytes.
    std::filesystem::create_directories(m_dir.path("src"));
    // This scene is 29 bytes long, so the three entries unpack to 2 * 65536 + 29 = 131101 bytes,
    // the figure the bounds below are set around.
    m_dir.put("src/scene.vsx", "# version: 20210319\nxform a;\n");
    m_dir.put("src/big.bin", std::string(65536, 'x'));
    // The order of the entries matters: the deep copy is added last, so that the search from the
    // end further down finds its headers.
    const auto pack = [&](const std::string &name) {
        ZipWriter writer;
        ASSERT_TRUE(writer.open(String(m_dir.path(name).c_str())));
        ASSERT_TRUE(
            writer.addFile(String("scene.vsx"), String(m_dir.path("src/scene.vsx").c_str()), 9));
        ASSERT_TRUE(
            writer.addFile(String("res/big.bin"), String(m_dir.path("src/big.bin").c_str()), 9));
        ASSERT_TRUE(writer.addFile(String("res/deep/big.bin"),
                                   String(m_dir.path("src/big.bin").c_str()), 9));
        ASSERT_TRUE(writer.finish());
    };
    // The second big entry claims 1000 bytes in both headers: the scene and the first one are
    // written before it is found out.
    std::filesystem::create_directories(m_dir.path("liar"));
    pack("liar/Liar.vsz");
    std::string bytes = m_dir.contents("liar/Liar.vsz");
    // Offsets of the uncompressed size: 22 bytes into a local header and 24 into a directory
    // record, which has one more 16-bit field ahead of it.
    for (const auto &[signature, offset] : {std::pair{std::string("PK\x03\x04", 4), 22},
                                            std::pair{std::string("PK\x01\x02", 4), 24}}) {
        // Searching backwards finds the last entry, res/deep/big.bin. The four bytes are
        // overwritten in place, so no offset in the archive moves. The number's own memory is
        // copied, which matches the zip layout on a little-endian host.
        const size_t at = bytes.rfind(signature);
        ASSERT_NE(at, std::string::npos);
        const uint32_t size = 1000;
        bytes.replace(at + size_t(offset), 4, reinterpret_cast<const char *>(&size), 4);
    }
    m_dir.put("liar/Liar.vsz", bytes);

    struct Case {
        const char *dir;
        uint64_t entryBytes;
        uint64_t totalBytes;
        bool opens;
    };
    // The entries unpack to 65536, 65536 and 29 bytes. In "entry" the limit for one file is a
    // single byte too low, while the total of 1048576 is ample. In "total" each file fits, but
    // 131101 exceeds 131072. In "fits" the total is 131136, which leaves 35 bytes spare. In "liar"
    // both limits are far away, so only the false claim of 1000 bytes can cause the refusal.
    const Case cases[] = {
        {"entry", 65535, 1 << 20, false},   // one entry over its bound
        {"total", 65536, 2 * 65536, false}, // every entry within, all of them over
        {"liar", uint64_t(4) << 30, uint64_t(16) << 30, false}, // inflates past its claim
        {"fits", 65536, 2 * 65536 + 64, true}, // the bounds with room for the scene
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dir);
        const std::string archive = std::string(c.dir) + "/Scene.vsz";
        // The altered archive is renamed and not copied, because a second file in the folder would
        // show up in the listing below.
        if (std::string(c.dir) == "liar")
            std::filesystem::rename(m_dir.path("liar/Liar.vsz"), m_dir.path(archive));
        else {
            std::filesystem::create_directories(m_dir.path(c.dir));
            pack(archive);
        }
        // The bounds are not tied to a scene, so they hold for whatever is read next. They are set
        // just before the read and put back directly after it, ahead of the checks, so that later
        // tests do not run under a tight limit.
        impl::setZipArchiveBounds(c.entryBytes, c.totalBytes);
        qx::test::LogCapture log;
        Scene fresh;
        {
            qx::test::LogCapture quiet;
            ASSERT_TRUE(fresh->loadDefs(String()));
        }
        EXPECT_EQ(fresh->read(String(m_dir.path(archive).c_str())), c.opens);
        impl::setZipArchiveBounds(uint64_t(4) << 30, uint64_t(16) << 30);
        std::vector<std::string> left;
        for (const auto &entry : std::filesystem::recursive_directory_iterator(m_dir.path(c.dir)))
            left.push_back(std::filesystem::relative(entry.path(), m_dir.path(c.dir)).string());
        // Directory iteration has no defined order, so the names are sorted before they are
        // compared.
        std::sort(left.begin(), left.end());
        if (c.opens) {
            EXPECT_EQ(log.texts(LogType::Error), std::vector<std::string>());
            EXPECT_EQ(left,
                      (std::vector<std::string>{"Scene.vsx", "Scene.vsz", "res", "res/big.bin",
                                                "res/deep", "res/deep/big.bin"}));
            continue;
        }
        const std::string path = m_dir.path(archive);
        EXPECT_EQ(
            log.texts(LogType::Error),
            (std::vector<std::string>{
                "Zip archive '" + path + "' unpacks to more than its entries declare or than " +
                    std::to_string(c.totalBytes) + " bytes (" + std::to_string(c.entryBytes) +
                    " for one file); the scene is refused.",
                "Unable to expand the specified VSZ archive: " + path}));
        // The archive alone may remain: files already unpacked when the limit was hit must be
        // gone, and so must the folders made for them.
        EXPECT_EQ(left, std::vector<std::string>{"Scene.vsz"});
    }
}

TEST_F(SceneReadTest, HostileArchiveEntriesWriteNothingOutsideTheFolder)
{
    // The archive sits one level down so that an entry climbing out of its folder would land in
    // the scratch folder, where the listing at the end can see it: from box, sub/../../evil3.txt
    // resolves to evil3.txt beside box.
    std::filesystem::create_directories(m_dir.path("box"));
    const std::string archive = zipBytes({
        {"../evil.txt", "x"},
        {"..\\evil2.txt", "x"},
        {"/abs-evil.txt", "x"},
        {"sub/../../evil3.txt", "x"},
        // A link to the parent folder, then a file written through it.
        {"link", "..", 0120777},
        {"link/escape.txt", "x"},
        {"packed.bin", "x", 0100644, 12},
        // The archive itself, which is being read.
        {"./hostile.vsz", "x"},
        {"res/ok.txt", "fine"},
        {"scene.vsx", "# version: 20210319\nxform a;\n"},
    });
    m_dir.put("box/hostile.vsz", archive);
    // Refused entries are skipped with a warning and do not fail the read, so the scene packed
    // last still loads.
    ASSERT_TRUE(scene()->read(String(m_dir.path("box/hostile.vsz").c_str())));
    EXPECT_EQ(names(), std::vector<std::string>{"a"});
    // Ten entries give seven warnings, in archive order. The last two are ordinary files, and
    // link/escape.txt draws none either: with the link itself refused, "link" is just a folder
    // name inside box.
    EXPECT_EQ(warnings(), (std::vector<std::string>{
                              "Unaupported file in zip archive: ../evil.txt",
                              "Unaupported file in zip archive: ..\\evil2.txt",
                              "Unaupported file in zip archive: /abs-evil.txt",
                              "Unaupported file in zip archive: sub/../../evil3.txt",
                              "Unaupported file in zip archive: link",
                              "Unaupported file in zip archive: packed.bin",
                              "Unaupported file in zip archive: ./hostile.vsz",
                          }));
    EXPECT_EQ(m_dir.contents("box/res/ok.txt"), "fine");
    EXPECT_EQ(m_dir.contents("box/hostile.vsz"), archive);

    // Only the archive's folder was written to, and it holds no link and no refused entry.
    std::vector<std::string> top;
    for (const auto &entry : std::filesystem::directory_iterator(m_dir.dir()))
        top.push_back(entry.path().filename().string());
    EXPECT_EQ(top, std::vector<std::string>{"box"});
    // is_symlink looks at the path itself without following it, so a link would be noticed
    // whatever it pointed to.
    EXPECT_FALSE(std::filesystem::is_symlink(m_dir.path("box/link")));
    for (const char *refused : {"box/abs-evil.txt", "box/sub", "box/packed.bin"})
        EXPECT_FALSE(m_dir.exists(refused)) << refused;
}

TEST_F(SceneReadTest, CameraResolutionsAndSensorSizesAreRaisedToTheirMinimum)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each Vec2 assignment must be followed by exactly two f64 values, x then y, or the rest of
    // the bytes would be read out of step.
    const std::string file = VsxBytes()
                                 .header()
                                 .create("camera", "small")
                                 .assign(uint32_t(AttrType::Vec2), "small.resolution")
                                 .f64(20.6)
                                 .f64(1000.4)
                                 .create("camera", "hd")
                                 .assign(uint32_t(AttrType::Vec2), "hd.resolution")
                                 .f64(1920)
                                 .f64(1080)
                                 .create("camera", "broken")
                                 .assign(uint32_t(AttrType::Vec2), "broken.resolution")
                                 .f64(nan)
                                 .f64(-1e300)
                                 .create("sensor", "flat")
                                 .assign(uint32_t(AttrType::Vec2), "flat.size")
                                 .f64(36)
                                 .f64(0)
                                 .create("sensor", "thin")
                                 .assign(uint32_t(AttrType::Vec2), "thin.size")
                                 .f64(0.001)
                                 .f64(24)
                                 .create("sensor", "odd")
                                 .assign(uint32_t(AttrType::Vec2), "odd.size")
                                 .f64(nan)
                                 .f64(5)
                                 .data();
    ASSERT_TRUE(readFile("cameras.vsx", file));

    std::vector<std::string> found = warnings();
    std::sort(found.begin(), found.end());
    // Resolutions are reported as whole numbers before they are raised: 20.6 shows as 21, 1000.4
    // as 1000, nan as 0, and -1e300 as the lowest 32-bit integer. "hd" and "thin" get no warning;
    // the latter has a side of exactly 0.001, so the minimum itself is allowed.
    EXPECT_EQ(found, (std::vector<std::string>{
                         "Correcting camera 'broken' resolution from 0 x -2147483648 to "
                         "minimum of 32 x 32.",
                         "Correcting camera 'small' resolution from 21 x 1000 to minimum of "
                         "32 x 32.",
                         "Correcting sensor 'flat' size from 36.000000 x 0.000000 to minimum "
                         "of 0.001 x 0.001.",
                         "Correcting sensor 'odd' size from nan x 5.000000 to minimum of 0.001 "
                         "x 0.001.",
                     }));
    struct Case {
        const char *node;
        const char *input;
        Vec2d expected;
    };
    // Each component is raised on its own: "small" goes from 21 x 1000 to 32 x 1000, and "odd"
    // replaces only its nan. A nan counts as below the minimum.
    const Case cases[] = {
        {"small", "resolution", {32, 1000}}, {"hd", "resolution", {1920, 1080}},
        {"broken", "resolution", {32, 32}},  {"flat", "size", {36, 0.001}},
        {"thin", "size", {0.001, 24}},       {"odd", "size", {0.001, 5}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.node);
        const Vec2d value = vec2(c.node, c.input);
        EXPECT_EQ(value.x, c.expected.x);
        EXPECT_EQ(value.y, c.expected.y);
    }
}

TEST_F(SceneReadTest, AFailedParseIsStillUpgradedCorrectedAndRegistered)
{
    // No version comment: the oldest format, whose bump strengths were percentages.
    const std::string text = "bumpMap bump:\n  .strength = 50f;\n"
                             "camera cam:\n  .resolution = vec2(10, 10);\n"
                             "xform pad;\n@";
    EXPECT_FALSE(readFile("broken.vsa", text));
    double strength = 0.0;
    ASSERT_TRUE(scene()
                    ->findNode(String("bump"))
                    ->findInput(String("strength"))
                    ->get(strength, false, nullptr));
    EXPECT_DOUBLE_EQ(strength, 0.5);
    EXPECT_EQ(vec2("cam", "resolution").x, 32.0);
    // Asking for "cam" again has to give "cam0", which shows that the names read before the
    // failure are known when new ones are chosen.
    EXPECT_EQ(str(scene()->createNode(String("camera"), String("cam"), String())->name()), "cam0");
}

TEST_F(SceneReadTest, NamesReadAreNotHandedOutAgain)
{
    ASSERT_TRUE(readFile("boxes.vsa", "xform box;\nxform box3;\n"));
    struct Case {
        const char *asked;
        const char *given;
    };
    // The rows build on each other, so their order matters. "box" is taken and gives box0; "box3"
    // is taken too, and its number is counted on to box4; the second "box" finds box0 in use and
    // gives box1.
    const Case cases[] = {{"box", "box0"}, {"box3", "box4"}, {"box", "box1"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.asked);
        INode *node = scene()->createNode(String("xform"), String(c.asked), String());
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(str(node->name()), c.given);
    }
}

TEST_F(SceneReadTest, ReadingIsSilentAndRestoresTheCallersState)
{
    RecordingObserver observer;
    ASSERT_TRUE(scene()->subscribe(&observer));
    // Undo is on and events are off, so a read that left both switches in one fixed state would be
    // caught. Both a successful read and one of a missing file are tried, since each way out has
    // to restore them.
    scene()->enableUndo();
    scene()->disableEvents();
    m_dir.put("scene.vsa",
              "# version: 20210319\nxform a:\n  .visibility = \"hidden\";\nxform b;\n");
    for (const std::string &path : {m_dir.path("scene.vsa"), m_dir.path("missing.vsa")}) {
        SCOPED_TRACE(path);
        scene()->read(String(path.c_str()));
        EXPECT_FALSE(scene()->eventsEnabled());
        EXPECT_TRUE(scene()->undoEnabled());
    }
    // A single call must be enough to bring events back, so neither read may leave a further
    // disable behind.
    scene()->enableEvents();
    EXPECT_TRUE(scene()->eventsEnabled());
    // The missing file was read second, so the two nodes also show that a read which finds nothing
    // leaves the scene's content in place.
    EXPECT_EQ(scene()->nodeCount(), 2u);
    EXPECT_FALSE(scene()->canUndo());
    // rfind with position 0 tests only the start of the text. Other events may arrive during a
    // read, but none about nodes or inputs.
    for (const std::string &event : observer.events)
        EXPECT_TRUE(event.rfind("node", 0) != 0 && event.rfind("input", 0) != 0) << event;

    // Afterwards the scene edits, tells and records as before; names are checked again.
    observer.events.clear();
    INode *node = scene()->createNode(String("xform"), String("a"), String());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(str(node->name()), "a0");
    // The event carries the name the node was given, a0, and not the one asked for.
    EXPECT_NE(std::find(observer.events.begin(), observer.events.end(), "nodeAdded:a0"),
              observer.events.end());
    EXPECT_TRUE(scene()->canUndo());
}

// The same call behaves in two ways depending on what the scene holds. The first parse fills an
// empty scene, so there is nothing to undo and no node event although undo is enabled. The second
// finds "a" already there and is recorded as one step, which undo(1) takes back.
TEST_F(SceneReadTest, ParsingIntoAnEmptySceneIsSilentButAddingToOneIsAnEdit)
{
    RecordingObserver observer;
    ASSERT_TRUE(scene()->subscribe(&observer));
    scene()->enableUndo();
    ASSERT_TRUE(scene()->parse(
        String("# version: 20200101\n# time: noon\nxform a:\n  .visibility = \"hidden\";\n")));
    EXPECT_EQ(names(), std::vector<std::string>{"a"});
    // The scene still describes the file it came from (none): parsing is no reading.
    EXPECT_EQ(scene()->fileVersion(), 20210319u);
    EXPECT_EQ(str(scene()->fileTime()), "");
    EXPECT_EQ(scene()->fileComments().count(), 0u);
    EXPECT_FALSE(scene()->canUndo());
    for (const std::string &event : observer.events)
        EXPECT_TRUE(event.rfind("node", 0) != 0 && event.rfind("input", 0) != 0) << event;

    observer.events.clear();
    ASSERT_TRUE(scene()->parse(String("xform c;\n")));
    // An ordinary edit: told and undoable.
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "c"}));
    EXPECT_NE(std::find(observer.events.begin(), observer.events.end(), "nodeAdded:c"),
              observer.events.end());
    ASSERT_TRUE(scene()->canUndo());
    ASSERT_TRUE(scene()->undo(1));
    EXPECT_EQ(scene()->findNode(String("c")), nullptr);
}

// A link the scene refused (a node the file never declares, a cycle) leaves nothing the files
// keep, so the hash a render state is keyed by survives a save and a reopening, in either form.
TEST_F(SceneReadTest, ARefusedLinkLeavesTheHashAsASaveWillGiveItBack)
{
    // In turn: an undeclared child between two good ones, a pair of nodes holding each other, and
    // a world whose links are all refused, one of them to itself.
    const char *texts[] = {
        "xform a;\nxform b;\n"
        "with WORLD:\n  .children[*] = a;\n  .children[*] = nothere;\n  .children[*] = b;\n",
        "xform a:\n  .children[*] = b;\nxform b:\n  .children[*] = a;\n"
        "with WORLD:\n  .children[*] = a;\n",
        "with WORLD:\n  .children[*] = nothere;\n  .children[*] = WORLD;\n",
    };
    for (const char *body : texts) {
        SCOPED_TRACE(body);
        Scene first;
        qx::test::LogCapture log;
        ASSERT_TRUE(first->loadDefs(String()));
        std::string text = body;
        const std::string world = str(first->world(true)->name());
        // Puts the scene's real world name in place of the marker. The search restarts at the
        // front each time, so it ends only because that name does not itself contain "WORLD".
        for (size_t at; (at = text.find("WORLD")) != std::string::npos;)
            text.replace(at, 5, world);
        // A refused link is no parse failure: the call must still return true.
        ASSERT_TRUE(first->parse(String(text.c_str()))) << log.lines();
        const uint64_t hash = first->hash(StringVector());
        Scene reread = first;
        // Each file is written from the scene read out of the one before, alternating text and
        // binary, and each hash is compared with the first. A difference that appears only on the
        // second or third round is caught too.
        for (const char *name : {"once.vsa", "twice.vsx", "thrice.vsa"}) {
            SCOPED_TRACE(name);
            const String path(m_dir.path(name).c_str());
            ASSERT_TRUE(reread->write(path)) << log.lines();
            // A new scene is used for the read, so nothing can carry over except through the file.
            reread = Scene();
            ASSERT_TRUE(reread->loadDefs(String()));
            ASSERT_TRUE(reread->read(path)) << log.lines();
            EXPECT_EQ(reread->hash(StringVector()), hash);
        }
    }
}

// A file whose references close a cycle, in either form: each link that would close one is
// refused with its own error, the rest of the file is read, and a file without a cycle (a
// material shared by many transforms reaches one node many ways) is read without a word.
TEST_F(SceneReadTest, ReferencesClosingACycleAreRefusedOneByOne)
{
    using Links = std::vector<std::pair<const char *, const char *>>;
    struct Case {
        const char *name;
        Links links; // node, then the node its first child or, for a lambert, its material is
        // The number of links that must be missing afterwards, and equally the number of errors.
        int refused;
    };
    // In the ring of three, two links can stand and the third closes the circle, so one is
    // refused. Two separate rings lose one each. In the second case only the link from a to itself
    // goes, while b may still hold a.
    const Case cases[] = {
        {"a ring of three", {{"a", "b"}, {"b", "c"}, {"c", "a"}}, 1},
        {"a node holding itself", {{"a", "a"}, {"b", "a"}}, 1},
        {"two rings", {{"a", "b"}, {"b", "a"}, {"c", "d"}, {"d", "c"}}, 2},
        {"a shared material", {{"a", "b"}, {"a", "m"}, {"b", "m"}, {"c", "b"}, {"c", "m"}}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        VsxBytes binary = VsxBytes().header();
        std::vector<std::string> made;
        for (const auto &[from, to] : c.links) {
            for (const char *name : {from, to}) {
                // Each node is declared once, at its first mention and ahead of all links, so a
                // refusal can only come from a cycle and not from an unknown name.
                if (std::find(made.begin(), made.end(), name) != made.end())
                    continue;
                made.push_back(name);
                const char *type = std::string(name) == "m" ? "lambert" : "xform";
                text += std::string(type) + " " + name + ";\n";
                binary.create(type, name);
            }
        }
        for (const auto &[from, to] : c.links) {
            // The name "m" decides both the node's type and the input linked to; every other
            // target is appended to the children. Text and binary are built in the same loop, so
            // they make the links in the same order.
            const std::string input = std::string(to) == "m" ? ".material" : ".children[*]";
            text += std::string("with ") + from + ":\n  " + input + " = " + to + ";\n";
            binary.assign(15, from + input).str(to);
        }
        for (const auto &[file, data] :
             {std::pair<const char *, std::string>{"cycle.vsa", text}, {"cycle.vsx", binary.data()}}) {
            SCOPED_TRACE(file);
            Scene fresh;
            qx::test::LogCapture log;
            ASSERT_TRUE(fresh->loadDefs(String()));
            m_dir.put(file, data);
            ASSERT_TRUE(fresh->read(String(m_dir.path(file).c_str())));
            // Which link of a ring is refused depends on the order they are made in.
            int links = 0;
            for (const auto &[from, to] : c.links) {
                INode *node = fresh->findNode(String(from));
                ASSERT_TRUE(node);
                // Index 0 is enough because no node in the table has more than one child link. A
                // case that gave a node two children would need a different lookup.
                const IInput *input = node->findInput(
                    String(std::string(to) == "m" ? (std::string(from) + ".material").c_str()
                                                  : (std::string(from) + ".children[0]").c_str()));
                INode *held = nullptr;
                // A refused link may show as a missing input, a failed get or an empty value; in
                // each case it is simply not counted.
                if (input && input->get(held, false, nullptr) && held) {
                    EXPECT_EQ(str(held->name()), to);
                    ++links;
                }
            }
            EXPECT_EQ(links, int(c.links.size()) - c.refused);
            // Hides the fixture's errors(), which reads m_log; the messages of this read are in
            // the local log.
            const std::vector<std::string> errors = log.texts(LogType::Error);
            EXPECT_EQ(int(errors.size()), c.refused) << log.lines();
            for (const std::string &error : errors)
                EXPECT_TRUE(error.find("as it would create a cycle.") != std::string::npos ||
                            error.find("to itself at") != std::string::npos)
                    << error;
        }
    }
}

} // namespace
} // namespace qx::vantu_sdk::test
