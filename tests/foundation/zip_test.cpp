/*
 * Exercises the zip writer and reader by round trips through files in a scratch folder, along with
 * the check on entry names. A writer is opened on a target path, given its source files and then
 * finished; finishing is the step that reads the sources and puts the archive in place, so the
 * failures are provoked just before it. A reader then opens the result and takes entries by
 * zero-based index. The later tests compare the folder after a failed or repeated save with what
 * stood there before.
 */
#include "foundation/zip.h"

#include "support/filesizelimit.h"
#include "support/scratchdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using qx::String;

String s(const std::string &text)
{
    return String(text.c_str());
}

TEST(ZipEntryNames, OnlyNamesInsideTheFolderAreSafe)
{
    struct Case {
        const char *name;
        bool safe;
    };
    // Two dots count just when they make up a whole path part: "a..b/c" passes, while "res/.."
    // does not, although it leads back to the folder itself. Backslash paths and a drive letter
    // are refused whatever system the test runs on, and so is an empty name.
    const Case cases[] = {
        {"scene.vsx", true},
        {"res/wood.png", true},
        {"res/", true},
        {"a..b/c", true},
        {"..", false},
        {"../x", false},
        {"res/../../x", false},
        {"res/..", false},
        {"/etc/passwd", false},
        {"\\windows\\x", false},
        {"..\\x", false},
        {"C:/x", false},
        {"", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qx::isSafeZipEntryName(s(c.name)), c.safe);
    }
}

TEST(Zip, WrittenEntriesReadBackWithTheirBytes)
{
    qx::test::ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    std::string big(200000, 'x');
    // Every seventh byte changes, so the long run of x is not uniform; 7 and 26 share no factor,
    // which takes the letters through the alphabet: i = 0, 7, 14 give 'a', 'h', 'o'.
    for (size_t i = 0; i < big.size(); i += 7)
        big[i] = char('a' + i % 26);
    dir.put("scene.vsx", "VSX scene bytes");
    dir.put("wood.png", big);

    qx::ZipWriter writer;
    ASSERT_TRUE(writer.open(s(dir.path("a.vsz"))));
    ASSERT_TRUE(writer.addFile("a.vsx", s(dir.path("scene.vsx")), 1));
    ASSERT_TRUE(writer.addFile("res/wood.png", s(dir.path("wood.png")), 1));
    ASSERT_TRUE(writer.finish());

    qx::ZipReader reader;
    ASSERT_TRUE(reader.open(s(dir.path("a.vsz"))));
    ASSERT_EQ(reader.count(), 2u);
    String name;
    ASSERT_TRUE(reader.name(1, name));
    EXPECT_STREQ(name.buf(), "res/wood.png");
    EXPECT_FALSE(reader.name(2, name));
    EXPECT_TRUE(reader.supported(1));
    EXPECT_FALSE(reader.isDir(1));
    EXPECT_FALSE(reader.isLink(1));
    ASSERT_TRUE(reader.extract(1, s(dir.path("out.png"))));
    EXPECT_EQ(dir.contents("out.png"), big);
    ASSERT_TRUE(reader.extract(0, s(dir.path("out.vsx"))));
    EXPECT_EQ(dir.contents("out.vsx"), "VSX scene bytes");
    EXPECT_TRUE(reader.close());
    EXPECT_FALSE(reader.close());
}

TEST(Zip, ExtractionReplacesALinkInsteadOfWritingThroughIt)
{
    qx::test::ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    dir.put("victim.txt", "keep");
    dir.put("payload.txt", "new");
    // The link stands where the entry will be extracted. Writing through it would put "new" into
    // victim.txt, so the extraction has to take the link away and create a regular file there.
    std::filesystem::create_symlink(dir.path("victim.txt"), dir.path("target.txt"));

    qx::ZipWriter writer;
    ASSERT_TRUE(writer.open(s(dir.path("a.zip"))));
    ASSERT_TRUE(writer.addFile("target.txt", s(dir.path("payload.txt")), 1));
    ASSERT_TRUE(writer.finish());

    qx::ZipReader reader;
    ASSERT_TRUE(reader.open(s(dir.path("a.zip"))));
    ASSERT_TRUE(reader.extract(0, s(dir.path("target.txt"))));
    EXPECT_EQ(dir.contents("victim.txt"), "keep");
    EXPECT_FALSE(std::filesystem::is_symlink(dir.path("target.txt")));
    EXPECT_EQ(dir.contents("target.txt"), "new");
}

TEST(Zip, FailuresLeaveExistingFilesAlone)
{
    qx::test::ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    dir.put("old.vsz", "previous archive");
    dir.put("data.txt", "data");

    qx::ZipWriter writer;
    ASSERT_TRUE(writer.open(s(dir.path("old.vsz"))));
    ASSERT_TRUE(writer.addFile("data.txt", s(dir.path("data.txt")), 1));
    // Sources are read when the archive is written: this one is gone by then. The reason is
    // English, as the message it goes into, under another language too.
    std::filesystem::remove(dir.path("data.txt"));
    // Copied into a string because a later setlocale call may overwrite the buffer that the
    // returned pointer refers to.
    const std::string locale = std::setlocale(LC_ALL, nullptr);
    const bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    EXPECT_FALSE(writer.finish());
    std::setlocale(LC_ALL, locale.c_str());
    EXPECT_FALSE(writer.error().isEmpty());
    // Without that locale on the machine setlocale returns null and changes nothing, so the
    // wording is checked just where the switch took effect.
    if (german) {
        EXPECT_TRUE(writer.error().endsWith("No such file or directory")) << writer.error().buf();
    }
    EXPECT_EQ(dir.contents("old.vsz"), "previous archive");

    qx::ZipReader reader;
    // The old file holds plain text and no zip structure, and the second path does not exist.
    // After these failures the reader acts as an empty archive: no entries, and extraction is
    // refused.
    EXPECT_FALSE(reader.open(s(dir.path("old.vsz"))));
    EXPECT_FALSE(reader.open(s(dir.path("none.vsz"))));
    EXPECT_EQ(reader.count(), 0u);
    EXPECT_FALSE(reader.extract(0, s(dir.path("x"))));
}

// The archive goes to its file a piece at a time: entries of many pieces come back whole, and
// a disk that fills up part-way fails the save with the system's reason, leaving the old
// archive and nothing of the new one.
TEST(Zip, AnArchiveStreamedToAFullDiskLeavesTheOldOne)
{
    qx::test::ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    std::string noise(3 << 20, '\0');
    uint64_t state = 7;
    for (char &c : noise) {
        // A linear congruential step that wraps at 64 bits; the top byte is taken because the low
        // bits of such a generator repeat after short periods. Noise barely compresses, so its 3
        // MiB stay well above the 1 MiB limit set further down.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        c = char(state >> 56);
    }
    dir.put("noise.bin", noise);
    dir.put("text.txt", std::string(1 << 20, 'a'));

    qx::ZipWriter writer;
    ASSERT_TRUE(writer.open(s(dir.path("scene.vsz"))));
    ASSERT_TRUE(writer.addFile("noise.bin", s(dir.path("noise.bin")), 1));
    ASSERT_TRUE(writer.addFile("text.txt", s(dir.path("text.txt")), 9));
    ASSERT_TRUE(writer.finish()) << writer.error().buf();
    qx::ZipReader reader;
    ASSERT_TRUE(reader.open(s(dir.path("scene.vsz"))));
    ASSERT_EQ(reader.count(), 2u);
    ASSERT_TRUE(reader.extract(0, s(dir.path("noise.out"))));
    ASSERT_TRUE(reader.extract(1, s(dir.path("text.out"))));
    EXPECT_TRUE(dir.contents("noise.out") == noise);
    EXPECT_EQ(dir.contents("text.out"), std::string(1 << 20, 'a'));
    reader.close();
    const std::string whole = dir.contents("scene.vsz");

    ASSERT_TRUE(writer.open(s(dir.path("scene.vsz"))));
    ASSERT_TRUE(writer.addFile("noise.bin", s(dir.path("noise.bin")), 1));
    {
        // The block bounds the life of the limit object, so the failing finish runs under it and
        // the reads below come after it.
        const qx::test::FileSizeLimit full(1 << 20);
        ASSERT_TRUE(full.set());
        EXPECT_FALSE(writer.finish());
    }
    EXPECT_EQ(std::string(writer.error().buf()), "File too large");
    EXPECT_TRUE(dir.contents("scene.vsz") == whole);
    for (const auto &entry : std::filesystem::directory_iterator(dir.dir()))
        EXPECT_EQ(entry.path().filename().string().find("scene.vsz.tmp"), std::string::npos);
}

// A save killed while the archive was written leaves its partial file beside the target; the
// next archive written there removes it and leaves nothing else of its own.
TEST(Zip, AFinishedArchiveRemovesWhatAKilledOneLeft)
{
    qx::test::ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    // The clean-up must tell these two names apart: the .tmp one goes, while the .backup one
    // shares the prefix "scene.vsz." and has to stay.
    dir.put("scene.vsz.tmpAb12Cd", "partial archive");
    dir.put("scene.vsz.backup", "the user's own");
    dir.put("data.txt", "data");

    qx::ZipWriter writer;
    ASSERT_TRUE(writer.open(s(dir.path("scene.vsz"))));
    ASSERT_TRUE(writer.addFile("data.txt", s(dir.path("data.txt")), 1));
    ASSERT_TRUE(writer.finish()) << writer.error().buf();

    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir.path("")))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"data.txt", "scene.vsz", "scene.vsz.backup"}));
    qx::ZipReader reader;
    ASSERT_TRUE(reader.open(s(dir.path("scene.vsz"))));
    EXPECT_EQ(reader.count(), 1u);
}

} // namespace
