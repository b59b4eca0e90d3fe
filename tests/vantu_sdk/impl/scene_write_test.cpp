/*
 * Saves scenes as text, binary and archive files and checks that reading them back gives the same
 * nodes, values and hash. A shared fixture builds a scene that refers to two image files in a
 * scratch folder, and most tests write it, read the file into a fresh scene and compare the two.
 * Others look at what a save does around its target: temporary files, links, earlier contents
 * after a failure, error messages and the scene's own name. The last test follows render-state
 * files that sit beside a scene when it is saved under the same or a new name.
 */
#include "vantu_sdk/impl/scene.h"

#include "foundation/savefile.h"
#include "foundation/stringio.h"
#include "foundation/zip.h"
#include "scenetestsupport.h"
#include "support/filesizelimit.h"
#include "support/logcapture.h"
#include "support/scratchdir.h"
#include "support/smalltmpfs.h"
#include "vsitestsupport.h"
#include "vantu_sdk/impl/vsawriter.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/ioutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace qx::vantu_sdk::test {
namespace {

using interfaces::IInput;
using interfaces::INode;
namespace stdfs = std::filesystem;

// The text goes through a C string and so ends at its first zero byte. The test that needs zero
// bytes builds its strings from pointer and length instead.
String s(const std::string &text)
{
    return String(text.c_str());
}

// Uses the stored length, so every byte held by the value is kept.
std::string text(const String &value)
{
    return std::string(value.buf(), value.length());
}

// The message with the one %s replaced by the path.
std::string format(const std::string &message, const std::string &path)
{
    // The message must contain "%s", as the position is not checked. In "a %s b" it is found at 2,
    // so the head is "a " and the tail starts at 4.
    const size_t at = message.find("%s");
    return message.substr(0, at) + path + message.substr(at + 2);
}

Scene sceneWithDefs()
{
    Scene scene;
    // Keeps messages from loading the definitions out of the test output and away from captures
    // that tests make later.
    qx::test::LogCapture quiet;
    // EXPECT is used because ASSERT only works in functions that return nothing.
    EXPECT_TRUE(scene->loadDefs(String()));
    return scene;
}

// A failed ASSERT leaves only this helper; the calling test is marked as failed but goes on.
void setString(INode *node, const char *input, const std::string &value)
{
    ASSERT_TRUE(node->input(String(input))->set(s(value))) << input;
}

// A missing node, a missing input or a failed read gives a marker text, so a comparison in a test
// fails with a readable message instead of following a null pointer.
std::string getString(const INode *node, const char *input)
{
    String value;
    const IInput *in = node ? node->input(String(input)) : nullptr;
    if (!in || !in->get(value, false, nullptr))
        return "<unreadable>";
    return text(value);
}

// The path is split over three inputs, with no slash after the folder and the dot kept in the
// extension: "assets/b", "wood" and ".png" name assets/b/wood.png.
void setPath(INode *node, const std::string &dir, const std::string &file, const std::string &ext)
{
    setString(node, "dir", dir);
    setString(node, "file", file);
    setString(node, "ext", ext);
}

// The node's statements as the text writer gives them; "" for a missing node.
std::string nodeText(const INode *node)
{
    if (!node)
        return "";
    StringIO io;
    impl::VsaWriter::writeNode(io, node, false);
    return text(io.toString());
}

// A scene that reads two image files through the current state: an image dome as the
// environment and a file texture driving the default material's colour; a camera, a box under
// the world and an internal node that files leave out.
class SceneWrite : public ::testing::Test {
protected:
    // Done here and not in a constructor because ASSERT needs a function returning nothing, and a
    // failure here keeps the test body from running.
    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        stdfs::create_directories(dir.path("assets/a"));
        stdfs::create_directories(dir.path("assets/b"));
        stdfs::create_directories(dir.path("out"));
        stdfs::create_directories(dir.path("real"));
        dir.put("assets/a/sky.hdr", "sky pixels");
        dir.put("assets/b/wood.png", "wood pixels");

        scene = sceneWithDefs();
        INode *settings = scene->settings(true);
        dome = scene->createNode(String("imageDome"), String("dome"), String());
        setPath(dome, dir.path("assets/a"), "sky", ".hdr");
        ASSERT_TRUE(settings->input(String("environment"))->setNode(dome));
        tex = scene->createNode(String("fileTexture"), String("tex"), String());
        setPath(tex, dir.path("assets/b"), "wood", ".png");
        INode *glow = scene->createNode(String("emitter"), String("glow"), String());
        // The texture is in use only through a chain: its output feeds the colour of glow, and the
        // settings name glow as the default material. An archive has to follow that chain to find
        // wood.png.
        ASSERT_TRUE(glow->input(String("color"))->connect(tex->output(String("outColor"))));
        ASSERT_TRUE(settings->input(String("defaultMaterial"))->setNode(glow));
        INode *camera = scene->createNode(String("camera"), String("cam"), String());
        ASSERT_TRUE(camera->input(String("resolution"))->set(Vec2d{640, 480}));
        ASSERT_TRUE(settings->input(String("camera"))->setNode(camera));
        INode *box = scene->createNode(String("box"), String("box"), String());
        ASSERT_TRUE(box->parentTo(scene->world(true)));
        // This is the internal node that files leave out, so tests that compare a scene with its
        // file pass over the name "uvs".
        ASSERT_TRUE(scene->createNode(String("namedUV"), String("uvs"), String()));
    }

    // Reads the file into a new scene with the built-in definitions.
    Scene reread(const std::string &path)
    {
        Scene copy = sceneWithDefs();
        qx::test::LogCapture log;
        EXPECT_TRUE(copy->read(s(path))) << log.lines();
        return copy;
    }

    // Declared before the scene, so it is destroyed after it and the folder outlasts the scene
    // that refers to its files.
    qx::test::ScratchDir dir;
    Scene scene;
    // Both are filled in by SetUp and point at nodes of the scene above.
    INode *dome = nullptr;
    INode *tex = nullptr;
};

TEST_F(SceneWrite, EveryFormReadsBackTheSameNodes)
{
    // The archive has to come last: text and binary saves give the scene the name of their file
    // and an archive save does not, so the name checked at the end is that of the second file.
    for (const char *name : {"s.vsa", "s.VSX", "s.vsz"}) {
        SCOPED_TRACE(name);
        const bool archive = std::string(name) == "s.vsz";
        {
            qx::test::LogCapture log;
            ASSERT_TRUE(scene->write(s(dir.path(std::string("out/") + name)))) << log.lines();
        }
        Scene copy = reread(dir.path(std::string("out/") + name));
        EXPECT_EQ(copy->findNode(String("uvs")), nullptr);
        for (const String &nodeName : scene->nodeNames(String())) {
            if (nodeName == String("uvs"))
                continue;
            SCOPED_TRACE(nodeName.buf());
            const INode *original = scene->findNode(nodeName);
            const INode *read = copy->findNode(nodeName);
            // Stops the test before the node is used: the lines below call it directly.
            ASSERT_NE(read, nullptr);
            EXPECT_EQ(text(read->type()), text(original->type()));
            // The archived scene names its files without a folder; everything else is equal.
            if (!(archive && original->isTypeOf(String("inputPath")))) {
                EXPECT_EQ(nodeText(read), nodeText(original));
            }
        }
        if (archive) {
            // The copy has the bare file name and an empty folder, which is why nodes with a path
            // are left out of the text comparison above.
            EXPECT_EQ(getString(copy->findNode(String("tex")), "dir"), "");
            EXPECT_EQ(getString(copy->findNode(String("tex")), "file"), "wood");
        }
    }
    // Saving an archive leaves the scene named as before.
    EXPECT_EQ(text(scene->location(false)), dir.path("out/s.VSX"));
}

// The points of a mesh as floats, bit for bit; empty when unreadable.
std::vector<uint32_t> pointBits(INode *mesh)
{
    BufRef view;
    // An address inside the node: the member "points" of the first element of the array "steps".
    const IInput *points = mesh ? mesh->parseInputPath(String("steps[0].points")) : nullptr;
    if (!points || !points->get(view, false, nullptr) || view.type != DataType::Pos3f)
        return {};
    // Three 32-bit words per point, so point i fills the words from 3 * i on; for i = 2 these are
    // words 6 to 8.
    std::vector<uint32_t> bits(view.count * 3);
    // The view may start at an offset and have gaps between its items, so each point is found by
    // offset and step. Copying the bytes into integers lets the comparison tell -0 from 0, which
    // compare equal as floats.
    for (uint64_t i = 0; i < view.count; ++i)
        std::memcpy(&bits[3 * i], view.ptr + view.offset + i * view.step(), 3 * sizeof(float));
    return bits;
}

// Floats whose six-decimal text reads back as another value, beside ordinary ones whose text
// must not change, go through the text and the binary file alike.
TEST_F(SceneWrite, MeshPointsReadBackUnchangedFromTextAndBinaryFiles)
{
    // Six decimals would turn 1e-7 into 0.000000, and the smallest denormal as well. The negative
    // zero would keep its value but could lose its sign, which only a comparison of bits notices.
    const float points[] = {1.000001f,
                            1e-7f,
                            3e-38f,
                            std::numeric_limits<float>::denorm_min(),
                            -1e-40f,
                            -1e-9f,
                            3e38f,
                            -0.0f,
                            123.456f,
                            0.25f,
                            0.1f,
                            -16777216.0f};
    INode *mesh = scene->createNode(String("mesh"), String("grid"), String());
    ASSERT_NE(mesh, nullptr);
    BufRef view;
    // The view takes a pointer that is not const, so the constness is cast away only to pass the
    // array in.
    view.ptr = reinterpret_cast<uint8_t *>(const_cast<float *>(points));
    view.type = DataType::Pos3f;
    // Counts points and not floats: 12 floats make 4 points.
    view.count = std::size(points) / 3;
    ASSERT_TRUE(mesh->parseInputPath(String("steps[0].points"))->setBuffer(view));
    ASSERT_TRUE(mesh->parentTo(scene->world(true)));
    // The reference is what the scene holds, read by the same function as the copies. The size
    // check after it rules out that empty lists are compared with each other.
    const std::vector<uint32_t> expected = pointBits(mesh);
    ASSERT_EQ(expected.size(), std::size(points));

    for (const char *name : {"mesh.vsa", "mesh.vsx"}) {
        qx::test::LogCapture log;
        ASSERT_TRUE(scene->write(s(dir.path(std::string("out/") + name)))) << log.lines();
    }
    // Values whose fixed text reads back keep it.
    EXPECT_NE(dir.contents("out/mesh.vsa").find(" -0 123.456 0.25 0.1 -16777216}"),
              std::string::npos);
    Scene fromText = reread(dir.path("out/mesh.vsa"));
    Scene fromBinary = reread(dir.path("out/mesh.vsx"));
    EXPECT_EQ(pointBits(fromText->findNode(String("grid"))), expected);
    EXPECT_EQ(pointBits(fromBinary->findNode(String("grid"))), expected);
    // The two copies come from different formats, so equal hashes show that the choice of format
    // leaves no trace in the scene.
    EXPECT_EQ(fromText->hash(StringVector()), fromBinary->hash(StringVector()));
}

TEST_F(SceneWrite, ArchiveReopenedElsewhereFindsItsFiles)
{
    ASSERT_TRUE(scene->write(s(dir.path("out/shot.vsz"))));
    stdfs::create_directories(dir.path("elsewhere"));
    stdfs::rename(dir.path("out/shot.vsz"), dir.path("elsewhere/moved.vsz"));
    // With the original folder gone, the copy can only find its files through the archive.
    stdfs::remove_all(dir.path("assets"));

    Scene copy = reread(dir.path("elsewhere/moved.vsz"));
    // The scene takes its name from the archive as it is called now, with the extension of the
    // binary form, and not from the name it was saved under.
    EXPECT_EQ(text(copy->location(false)), dir.path("elsewhere/moved.vsx"));
    const String sky = copy->resolveInputPath(copy->findNode(String("dome")), false);
    const String wood = copy->resolveInputPath(copy->findNode(String("tex")), false);
    // The files of the archive end up in a folder "res" next to it, and a node without a folder of
    // its own is resolved to there.
    EXPECT_EQ(text(sky), dir.path("elsewhere/res/sky.hdr"));
    EXPECT_EQ(text(wood), dir.path("elsewhere/res/wood.png"));
    EXPECT_EQ(dir.contents("elsewhere/res/wood.png"), "wood pixels");
}

TEST_F(SceneWrite, TheExtensionChoosesTheFormWhateverItsCase)
{
    struct Case {
        const char *name;
        const char *opening;
    };
    // Upper and lower case make no difference, and a name with an unknown extension or none gets
    // the binary form, which opens with "VSX". "PK" is how a zip archive begins.
    const Case cases[] = {
        {"a.VSA", "# vantu scene\n# version: 20210319\n# time: "},
        {"b.Vsz", "PK"},
        {"c.txt", "VSX"},
        {"d", "VSX"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(scene->write(s(dir.path(c.name))));
        // Only the opening is compared, as the text header goes on with the time of saving.
        EXPECT_EQ(dir.contents(c.name).substr(0, std::strlen(c.opening)), c.opening);
    }
}

TEST_F(SceneWrite, NodesNamedAsTextValuesWouldBeReadBack)
{
    INode *material = scene->createNode(String("substrate"), String("null"), String());
    INode *holder = scene->createNode(String("xform"), String("True"), String());
    INode *tint = scene->createNode(String("fileTexture"), String("FALSE"), String());
    // The text file refers to nodes by name, so this input's value is a bare null and the
    // connection below begins with FALSE. Reading must take both as nodes and not as an empty
    // reference or a truth value.
    ASSERT_TRUE(holder->input(String("material"))->setNode(material));
    INode *glow = scene->findNode(String("glow"));
    ASSERT_TRUE(glow->input(String("color"))->connect(tint->output(String("outColor"))));
    ASSERT_TRUE(scene->write(s(dir.path("out/values.vsa"))));

    Scene copy = reread(dir.path("out/values.vsa"));
    for (const String &name : scene->nodeNames(String())) {
        if (name != String("uvs")) {
            // Looks for every node first, so that one lost through its name is reported by that
            // name.
            EXPECT_NE(copy->findNode(name), nullptr) << name.buf();
        }
    }
    // These two nodes hold the references, so their statements would differ if a name had been
    // read as a plain value.
    for (const INode *node : {holder, glow})
        EXPECT_EQ(nodeText(copy->findNode(node->name())), nodeText(node));
}

// A model's names and texts may hold any byte (a material named in Latin-1, or noise); every
// form must give back what the scene held, and with it the same hash.
TEST_F(SceneWrite, EveryByteOfNamesAndTextsReadsBackFromEveryForm)
{
    // What a node held after it was made, and so what every copy has to give back.
    struct Held {
        String name;
        std::string value;
    };
    std::vector<Held> held;
    // Without the fixture's files: an archive names them by file name alone, which the hash
    // would see.
    Scene scene = sceneWithDefs();
    INode *world = scene->world(true);
    const auto add = [&](const std::string &name, const std::string &value) {
        INode *node = nullptr;
        {
            // The scene may give a node another name than the one asked for and log that, which is
            // expected here. The name is therefore taken from the node afterwards.
            qx::test::LogCapture renamed;
            // Built from pointer and length so that a zero byte reaches the scene and is dealt
            // with there.
            node = scene->createNode(String("box"), String(name.data(), name.size()), String());
        }
        ASSERT_NE(node, nullptr);
        ASSERT_TRUE(node->parentTo(world));
        Input notes = Node(node).createInput(String("notes"), AttrType::String);
        ASSERT_TRUE(notes->set(String(value.data(), value.size())));
        // What the scene holds is the reference: a string ends at its first zero byte.
        held.push_back({node->name(), getString(node, "notes")});
    };
    // Texts that are not empty: an input whose text is empty (at its default) is not saved.
    for (int byte = 0; byte < 256; ++byte) {
        // Each byte is tried inside a name, as a whole name, in the middle of a text and at its
        // end. A quotation mark gives the names n"x and ", with the texts a"b and x".
        const std::string b(1, char(byte));
        add("n" + b + "x", "a" + b + "b");
        add(b, "x" + b);
    }
    std::string everyByte;
    // Starts at 1, because a zero byte would end the string before all the others.
    for (int byte = 1; byte < 256; ++byte)
        everyByte += char(byte);
    const std::string sequences[] = {everyByte, "\\", "\"", "\\\"", "a\\", "\\\\\"x",
                                     "\xff\xff", "\xff\"", "\r\n", "end\xff"};
    for (const std::string &value : sequences)
        add("seq", value);
    // Taken before the first save, so it also shows that saving and reading add nothing to what is
    // hashed.
    const uint64_t sceneHash = scene->hash(StringVector());

    for (const char *name : {"bytes.vsa", "bytes.vsx", "bytes.vsz"}) {
        SCOPED_TRACE(name);
        {
            qx::test::LogCapture log;
            ASSERT_TRUE(scene->write(s(dir.path(std::string("out/") + name)))) << log.lines();
        }
        Scene copy = reread(dir.path(std::string("out/") + name));
        for (const Held &h : held) {
            // The names hold unprintable bytes, so they are escaped for the failure message.
            SCOPED_TRACE(::testing::PrintToString(text(h.name)));
            EXPECT_EQ(getString(copy->findNode(h.name), "notes"), h.value);
        }
        EXPECT_EQ(copy->hash(StringVector()), sceneHash);
    }
}

TEST_F(SceneWrite, ASceneWithoutGlobalGainsOne)
{
    Scene bare = sceneWithDefs();
    bare->createNode(String("box"), String("box"), String());
    // The point of departure: without this the last checks would prove nothing.
    ASSERT_EQ(bare->global(false), nullptr);
    ASSERT_TRUE(bare->write(s(dir.path("bare.vsa"))));
    // Saving adds the node to the scene itself and not just to the file.
    EXPECT_NE(bare->global(false), nullptr);
    EXPECT_NE(dir.contents("bare.vsa").find("\nglobal global"), std::string::npos);
}

TEST_F(SceneWrite, ArchivingRestoresFolderNamesWithoutAnyoneNoticing)
{
    // The scene gets a name unlike either archive, so that a save which changed it would show at
    // the end.
    scene->setLocation(s(dir.path("named.vsx")));
    // Recording is on so that the empty history at the end means something: the archive needs bare
    // file names for a while, and neither changing them nor changing them back may become a step.
    scene->enableUndo();
    RecordingObserver observer;
    ASSERT_TRUE(scene->subscribe(&observer));

    // One save that works and one that fails, since the folder names have to come back in both
    // cases.
    ASSERT_TRUE(scene->write(s(dir.path("out/a.vsz"))));
    // A target folder that does not exist: the archive cannot be made.
    {
        qx::test::LogCapture log;
        EXPECT_FALSE(scene->write(s(dir.path("missing/folder/b.vsz"))));
        const auto errors = log.texts(LogType::Error);
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors.back(), "Failed to save VSZ: " + dir.path("missing/folder/b.vsz"));
    }

    EXPECT_EQ(getString(dome, "dir"), dir.path("assets/a"));
    EXPECT_EQ(getString(tex, "dir"), dir.path("assets/b"));
    // Group boundaries are announced even while events are off; changes are not.
    for (const std::string &event : observer.events)
        EXPECT_TRUE(event.find("Undo") != std::string::npos) << event;
    EXPECT_FALSE(scene->canUndo());
    EXPECT_EQ(text(scene->location(false)), dir.path("named.vsx"));
    // A failed save must not create the missing folders on the way.
    EXPECT_FALSE(stdfs::exists(dir.path("missing")));
    // The scene belongs to the fixture and outlives this local observer, so the observer has to
    // leave before it is destroyed.
    scene->unsubscribe(&observer);
}

TEST_F(SceneWrite, FilesOfTheSameNameGetEntriesOfTheirOwn)
{
    dir.put("assets/a/wood.png", "other wood");
    // Now both nodes name a wood.png, in different folders and with different contents. An archive
    // keeps its files in one folder, so one of them needs another name there.
    setPath(dome, dir.path("assets/a"), "wood", ".png");
    {
        qx::test::LogCapture log;
        ASSERT_TRUE(scene->write(s(dir.path("out/twins.vsz"))));
        EXPECT_EQ(log.texts(LogType::Warning).size(), 1u) << log.lines();
    }
    // The new name is used only inside the archive; the scene being saved keeps the name of its
    // own file.
    EXPECT_EQ(getString(dome, "file"), "wood");
    EXPECT_EQ(getString(tex, "file"), "wood");

    ZipReader zip;
    ASSERT_TRUE(zip.open(s(dir.path("out/twins.vsz"))));
    std::vector<std::string> entries;
    for (uint64_t i = 0; i < zip.count(); ++i) {
        String name;
        ASSERT_TRUE(zip.name(i, name));
        entries.push_back(text(name));
    }
    // The scene is the first entry, followed by the files. The first to use a name keeps it and
    // the next one gets "_1" before the extension.
    EXPECT_EQ(entries, (std::vector<std::string>{"twins.vsx", "res/wood.png", "res/wood_1.png"}));
    // The archive is closed before it is moved and read again.
    zip.close();

    stdfs::create_directories(dir.path("elsewhere"));
    stdfs::rename(dir.path("out/twins.vsz"), dir.path("elsewhere/twins.vsz"));
    stdfs::remove_all(dir.path("assets"));
    Scene copy = reread(dir.path("elsewhere/twins.vsz"));
    const String first = copy->resolveInputPath(copy->findNode(String("dome")), false);
    const String second = copy->resolveInputPath(copy->findNode(String("tex")), false);
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());
    // Different paths alone are not enough, so the contents below show that each node got its own
    // file and that the two were not swapped.
    EXPECT_NE(text(first), text(second));
    EXPECT_EQ(dir.contents("elsewhere/res/" + stdfs::path(text(first)).filename().string()),
              "other wood");
    EXPECT_EQ(dir.contents("elsewhere/res/" + stdfs::path(text(second)).filename().string()),
              "wood pixels");
}

TEST_F(SceneWrite, AFailedSaveKeepsThePreviousFile)
{
    // A long text makes the scene larger than the file-size limit allows.
    Node(scene->findNode(String("box")))
        .createInput(String("notes"), AttrType::String)
        ->set(s(std::string(256 * 1024, 'n')));
    for (const char *name : {"keep.vsa", "keep.vsx", "keep.vsz"}) {
        SCOPED_TRACE(name);
        dir.put(std::string("out/") + name, "previous contents");
        // Starts as true so that only a save which really reports failure passes.
        bool written = true;
        {
            qx::test::LogCapture quiet;
            // The text of 256 KiB is four times the limit. The limit ends with this block, so the
            // checks and any output they write are not held to it.
            qx::test::FileSizeLimit limit(64 * 1024);
            written = scene->write(s(dir.path(std::string("out/") + name)));
        }
        EXPECT_FALSE(written);
        EXPECT_EQ(dir.contents(std::string("out/") + name), "previous contents");
    }
    // Nothing half-written is left beside the targets.
    std::vector<std::string> left;
    for (const auto &entry : stdfs::directory_iterator(dir.path("out")))
        left.push_back(entry.path().filename().string());
    // A directory is listed in no fixed order, so the names are sorted before they are compared.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"keep.vsa", "keep.vsx", "keep.vsz"}));
}

// Each failed save says which file and why, in the system's words: a full disk, a read-only
// one, and a folder the user may not write to.
TEST_F(SceneWrite, AFailedSaveSaysWhichFileAndWhy)
{
    qx::test::SmallTmpfs disk(256 * 1024);
    // Such a disk cannot be made everywhere; where it fails, the test is skipped with the reason
    // instead of failing.
    if (!disk.ok())
        GTEST_SKIP() << "No full disk to save to: " << disk.reason();
    // Letters in no order: the archive compresses what it holds.
    std::string notes(512 * 1024, 'n');
    // A fixed starting value gives the same letters in every run, and the multiplication simply
    // wraps at 32 bits. The shift leaves the top 6 bits, 0 to 63, so the characters run from '0'
    // to 'o'. At 6 bits each, 512 Ki letters still need about 384 KiB when compressed, more than
    // the disk's 256 KiB.
    uint32_t state = 1;
    for (char &c : notes) {
        state = state * 1664525u + 1013904223u;
        c = char('0' + (state >> 26));
    }
    Node(scene->findNode(String("box")))
        .createInput(String("notes"), AttrType::String)
        ->set(s(notes));
    struct Case {
        const char *name;
        const char *message; // the error line that names the file, with %s for its path
    };
    const Case full[] = {
        {"full.vsa", "Failed to write file '%s' (No space left on device)."},
        {"full.vsx", "Failed to write file '%s' (No space left on device)."},
    };
    for (const Case &c : full) {
        SCOPED_TRACE(c.name);
        const std::string target = disk.path(c.name);
        // Places an earlier file at the target, which must still be there unchanged after the
        // failed save.
        disk.put(c.name);
        qx::test::LogCapture log;
        EXPECT_FALSE(scene->write(s(target)));
        const std::vector<std::string> errors = log.texts(LogType::Error);
        // Looks for the line anywhere among the errors, since a failed save may log others around
        // it.
        EXPECT_NE(std::find(errors.begin(), errors.end(), format(c.message, target)),
                  errors.end())
            << log.lines();
        EXPECT_EQ(qx::test::ScratchDir::read(target), "previous contents");
    }
    {
        // The archive's scene is written elsewhere; the archive itself meets the full disk.
        const std::string target = disk.path("full.vsz");
        disk.put("full.vsz");
        qx::test::LogCapture log;
        EXPECT_FALSE(scene->write(s(target)));
        const std::vector<std::string> errors = log.texts(LogType::Error);
        // Only the beginning of this message and the system's reason are fixed. Whatever else
        // stands in the brackets is left open.
        const std::string prefix = "Failed to finalize archive: " + target + " (";
        EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [&](const std::string &line) {
            return line.rfind(prefix, 0) == 0 &&
                   line.find("No space left on device") != std::string::npos;
        })) << log.lines();
        EXPECT_EQ(qx::test::ScratchDir::read(target), "previous contents");
    }
    // Made read-only only now, because the earlier cases first had to put their files on the disk.
    ASSERT_TRUE(disk.makeReadOnly());
    for (const char *name : {"full.vsa", "full.vsx"}) {
        SCOPED_TRACE(name);
        qx::test::LogCapture log;
        EXPECT_FALSE(scene->write(s(disk.path(name))));
        // Here the whole list is compared: the save ends at opening the file, so this must be the
        // only error.
        EXPECT_EQ(log.texts(LogType::Error),
                  std::vector<std::string>{format("Failed to open file for writing: %s "
                                                  "(Read-only file system).",
                                                  disk.path(name))});
    }
}

// A save killed part-way leaves its file beside the scene; the next save of that scene removes
// it, and nothing else: not another scene's, not a save still under way, not a name that only
// looks alike.
TEST_F(SceneWrite, ASaveRemovesWhatKilledSavesOfTheSameFileLeft)
{
    for (const char *name : {"s.vsa", "s.vsx"}) {
        SCOPED_TRACE(name);
        const std::string scenePath = dir.path(std::string("out/") + name);
        // The ending that counts as a leftover is ".tmp" followed by six letters or digits.
        const std::string killed = scenePath + ".tmpAb3dE9";
        // Three near misses: five characters instead of six, a dash among the six, and the right
        // ending on the file of another scene.
        const std::string others[] = {scenePath + ".tmpAb3dE", scenePath + ".tmp-b3dE9",
                                      dir.path("out/t.vsa.tmpAb3dE9")};
        for (const std::string &file : {killed, others[0], others[1], others[2]})
            std::ofstream(file) << "left";
        // Stands for a save that is still running. It lives until the end of the round, so its
        // file is in use while the scene is written, and the clean-up has to tell it from one left
        // by a dead save.
        fs::SaveFile underWay(s(scenePath + ".tmp"));
        ASSERT_FALSE(underWay.path().isNull());
        ASSERT_TRUE(scene->write(s(scenePath)));
        EXPECT_FALSE(stdfs::exists(killed));
        EXPECT_TRUE(stdfs::exists(underWay.path().buf()));
        for (const std::string &file : others)
            EXPECT_TRUE(stdfs::exists(file)) << file;
    }
}

TEST_F(SceneWrite, SavingReplacesTheFileALinkNamesAndNothingBesideIt)
{
    dir.put("real/shot.vsa", "previous contents");
    // A save that kept the old contents under a .bak name would overwrite this file.
    dir.put("real/shot.bak", "the user's own file");
    stdfs::create_symlink(dir.path("real/shot.vsa"), dir.path("link.vsa"));
    ASSERT_TRUE(scene->write(s(dir.path("link.vsa"))));
    // The link must stay a link while the new contents arrive in the file it names. Replacing the
    // path itself would have left the real file with its old contents.
    EXPECT_TRUE(stdfs::is_symlink(dir.path("link.vsa")));
    EXPECT_EQ(dir.contents("real/shot.vsa").substr(0, 13), "# vantu scene");
    EXPECT_EQ(dir.contents("real/shot.bak"), "the user's own file");
    // The scene keeps the name it was saved under and not the one behind the link.
    EXPECT_EQ(text(scene->location(false)), dir.path("link.vsa"));

    qx::test::LogCapture log;
    // An empty name fails like any file that cannot be opened, with a single error that has
    // nothing after the colon.
    EXPECT_FALSE(scene->write(String("")));
    EXPECT_EQ(log.texts(LogType::Error),
              std::vector<std::string>{"Failed to open file for writing: "});
}

// A render-state file that a beauty pass without a camera can resume from when the scene
// hash matches.
void putVsi(const qx::test::ScratchDir &dir, const std::string &name, uint64_t sceneHash,
            uint64_t iterations)
{
    // The other fields keep the values that HeaderBytes starts with; only the two that these tests
    // vary are set.
    HeaderBytes header;
    header.sceneHash = sceneHash;
    header.iterations = iterations;
    dir.put(name, header.bytes());
}

// The iteration count of the render-state file, or -1 when it is missing.
int64_t vsiIterations(const qx::test::ScratchDir &dir, const std::string &name)
{
    if (!dir.exists(name))
        return -1;
    const std::string bytes = dir.contents(name);
    uint64_t iterations = 0;
    // The count is 8 bytes long and starts at byte 19, so at least 27 bytes are needed. A shorter
    // file counts as 0, like the 18 bytes of "not a render state".
    if (bytes.size() >= 27)
        std::memcpy(&iterations, bytes.data() + 19, 8);
    return int64_t(iterations);
}

TEST(SceneWriteRenderStates, FollowTheSceneToItsSavedName)
{
    qx::test::ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    // Points the user folder into the scratch folder, so that the test does not depend on the real
    // one.
    qx::test::UserDirGuard userDir(dir.path("user"));
    struct Case {
        const char *what;
        const char *from; // the scene's name before saving
        const char *to;
        // Files before: name and iterations (0: not a render-state file).
        std::vector<std::pair<const char *, int64_t>> before;
        // Files after: name and iterations (-1: missing).
        std::vector<std::pair<const char *, int64_t>> after;
    };
    // The states beside the old and the new name compete, and the one with the most iterations
    // ends up under the new name. With 10 and 30 at the old name and 20 and 25 at the new, new.vsi
    // ends at 30. Temporary files are gone afterwards, while old.vsi stays as it was. If nothing
    // can be resumed, the files at the new name go too.
    const Case cases[] = {
        {"same name, the temporary file is further",
         "shot",
         "shot",
         {{"shot.vsi", 10}, {"shot.vsi.tmp", 20}},
         {{"shot.vsi", 20}, {"shot.vsi.tmp", -1}}},
        {"same name, the temporary file is behind",
         "shot",
         "shot",
         {{"shot.vsi", 10}, {"shot.vsi.tmp", 5}},
         {{"shot.vsi", 10}, {"shot.vsi.tmp", -1}}},
        {"same name, the temporary file is unreadable",
         "shot",
         "shot",
         {{"shot.vsi", 10}, {"shot.vsi.tmp", 0}},
         {{"shot.vsi", 10}, {"shot.vsi.tmp", -1}}},
        {"new name, the furthest state is copied",
         "old",
         "new",
         {{"old.vsi", 10}, {"old.vsi.tmp", 30}, {"new.vsi", 20}, {"new.vsi.tmp", 25}},
         {{"old.vsi", 10}, {"old.vsi.tmp", -1}, {"new.vsi", 30}, {"new.vsi.tmp", -1}}},
        {"new name, ties keep the old state",
         "old",
         "new",
         {{"old.vsi", 10}, {"new.vsi", 10}},
         {{"old.vsi", 10}, {"new.vsi", 10}}},
        {"new name, nothing resumable",
         "old",
         "new",
         {{"new.vsi", 0}, {"new.vsi.tmp", 0}},
         {{"new.vsi", -1}, {"new.vsi.tmp", -1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts with an empty folder, or files from the one before would take part in
        // the choice.
        stdfs::remove_all(dir.path("shots"));
        stdfs::create_directories(dir.path("shots"));
        Scene scene = sceneWithDefs();
        // The pass has no camera, to match the header that putVsi writes.
        INode *beauty = scene->createNode(String("beautyPass"), String("beauty"), String());
        ASSERT_TRUE(scene->settings(true)->input(String("beautyPass"))->setNode(beauty));
        scene->setLocation(s(dir.path(std::string("shots/") + c.from + ".vsx")));
        // Taken once the pass is in place: the files below carry this hash, and a state with
        // another one would not count as resumable.
        const uint64_t sceneHash = scene->hash(StringVector());
        for (const auto &[name, iterations] : c.before) {
            const std::string path = std::string("shots/") + name;
            // A count of 0 stands for a file that exists but cannot be read as a render state.
            if (iterations > 0)
                putVsi(dir, path, sceneHash, uint64_t(iterations));
            else
                dir.put(path, "not a render state");
        }
        ASSERT_TRUE(scene->write(s(dir.path(std::string("shots/") + c.to + ".vsx"))));
        // A listed -1 means that the file must be gone, as vsiIterations gives that for a missing
        // one. An unreadable file left behind would give 0 and fail.
        for (const auto &[name, iterations] : c.after)
            EXPECT_EQ(vsiIterations(dir, std::string("shots/") + name), iterations) << name;
    }
}

} // namespace
} // namespace qx::vantu_sdk::test
