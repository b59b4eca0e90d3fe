#include "foundation/savefile.h"

#include "foundation/fs.h"
#include "support/scratchdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qx::fs {
namespace {

namespace stdfs = std::filesystem;

std::vector<std::string> entries(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &entry : stdfs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void age(const std::string &path, std::time_t seconds)
{
    const timespec times[2] = {{std::time(nullptr) - seconds, 0},
                               {std::time(nullptr) - seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(SaveFile, IsRemovedUnlessPutInPlace)
{
    qx::test::ScratchDir dir;
    std::string abandoned;
    {
        SaveFile file(String(dir.path("a.tmp").c_str()));
        ASSERT_FALSE(file.path().isNull());
        abandoned = file.path().buf();
        EXPECT_EQ(abandoned.size(), dir.path("a.tmp").size() + 6);
        EXPECT_TRUE(stdfs::exists(abandoned));
    }
    EXPECT_FALSE(stdfs::exists(abandoned));
    {
        SaveFile file(String(dir.path("a.tmp").c_str()));
        std::ofstream(file.path().buf()) << "new";
        ASSERT_TRUE(file.moveTo(String(dir.path("a").c_str())));
    }
    EXPECT_EQ(dir.contents("a"), "new");
    EXPECT_EQ(entries(dir.dir()), std::vector<std::string>{"a"});

    SaveFile nowhere(String(dir.path("missing/a.tmp").c_str()));
    EXPECT_TRUE(nowhere.path().isNull());
    EXPECT_EQ(std::string(nowhere.error().buf()), "No such file or directory");
    EXPECT_FALSE(nowhere.moveTo(String(dir.path("a").c_str())));
}

mode_t modeOf(const std::string &path)
{
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// The file written to replace another is no more open than that one from the start, before
// anything is in it (only its owner may write it, to fill it), and has its mode once in place;
// with nothing to replace it is as the umask makes new files. A move over a file keeps that
// file's mode too.
TEST(SaveFile, TakesTheModeOfTheFileItReplaces)
{
    qx::test::ScratchDir dir;
    const String target(dir.path("private").c_str());
    for (const mode_t mode : {mode_t(0600), mode_t(0664), mode_t(0444)}) {
        SCOPED_TRACE(mode);
        ::unlink(target.buf());
        dir.put("private", "old");
        ASSERT_EQ(::chmod(target.buf(), mode), 0);
        SaveFile file(target + String(".tmp"), target);
        ASSERT_FALSE(file.path().isNull());
        EXPECT_EQ(modeOf(file.path().buf()), mode | 0600);
        std::ofstream(file.path().buf()) << "new";
        ASSERT_TRUE(file.moveTo(target));
        EXPECT_EQ(modeOf(target.buf()), mode);
        EXPECT_EQ(dir.contents("private"), "new");

        ::unlink(dir.path("state.tmp").c_str());
        dir.put("state.tmp", "newer");
        ASSERT_EQ(::chmod(dir.path("state.tmp").c_str(), 0644), 0);
        EXPECT_TRUE(moveFile(String(dir.path("state.tmp").c_str()), target));
        EXPECT_EQ(modeOf(target.buf()), mode);
        EXPECT_EQ(dir.contents("private"), "newer");
    }
    const mode_t saved = ::umask(027);
    {
        SaveFile file(String(dir.path("fresh.tmp").c_str()), String(dir.path("fresh").c_str()));
        EXPECT_EQ(modeOf(file.path().buf()), 0640u);
    }
    ::umask(saved);
}

// Only what a killed save left goes: files of the prefix and six letters or digits that no
// save holds. A link of that name is not followed, and its target stays.
TEST(SaveFile, LeftoversOfKilledSavesGoAndNothingElse)
{
    qx::test::ScratchDir dir;
    for (const char *name : {"s.tmpAb3dE9", "s.tmp000000", "s.tmpAb3dE", "s.tmpAb3dE90",
                             "s.tmp-b3dE9", "t.tmpAb3dE9", "target"})
        dir.put(name, "left");
    stdfs::create_symlink(dir.path("target"), dir.path("s.tmpLinked"));
    stdfs::create_directory(dir.path("s.tmpFolder"));
    SaveFile underWay(String(dir.path("s.tmp").c_str()));
    const std::string held = stdfs::path(underWay.path().buf()).filename().string();

    removeSaveLeftovers(String(dir.path("s.tmp").c_str()));
    std::vector<std::string> expected = {"s.tmpAb3dE",  "s.tmpAb3dE90", "s.tmp-b3dE9",
                                         "s.tmpFolder", "s.tmpLinked",  "t.tmpAb3dE9",
                                         "target",      held};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(dir.dir()), expected);
    EXPECT_EQ(dir.contents("target"), "left");
}

// Start-up clears the program's own temporary folders that are older than a day; a younger one
// may belong to a save under way, and anything else is not the program's.
TEST(SaveFile, StalePrivateFoldersGoAndNothingElse)
{
    qx::test::ScratchDir dir;
    const std::string prefix = dir.path("vantu-");
    for (const char *name : {"vantu-old123", "vantu-new123", "vantu-ab", "other-old123"}) {
        stdfs::create_directory(dir.path(name));
        dir.put(std::string(name) + "/scene.vsx", "copy");
    }
    dir.put("vantu-file12", "a file");
    stdfs::create_directory(dir.path("elsewhere"));
    stdfs::create_directory_symlink(dir.path("elsewhere"), dir.path("vantu-link12"));
    for (const char *name : {"vantu-old123", "vantu-ab", "other-old123", "vantu-file12"})
        age(dir.path(name), 2 * 24 * 60 * 60);
    age(dir.path("vantu-link12"), 2 * 24 * 60 * 60);
    std::vector<std::string> expected = {"elsewhere",    "other-old123", "vantu-ab",
                                         "vantu-file12", "vantu-link12", "vantu-new123"};
    if (::geteuid() == 0) {
        // Another user's folder of the same name is theirs.
        stdfs::create_directory(dir.path("vantu-their12"));
        ASSERT_EQ(::chown(dir.path("vantu-their12").c_str(), 4242, 4242), 0);
        age(dir.path("vantu-their12"), 2 * 24 * 60 * 60);
        expected.push_back("vantu-their12");
    }
    std::sort(expected.begin(), expected.end());

    removeStalePrivateDirs(String(prefix.c_str()), 24 * 60 * 60);
    EXPECT_EQ(entries(dir.dir()), expected);
}

} // namespace
} // namespace qx::fs
