/*
 * Exercises the qx::fs functions against real files, checking return values, what is left on disk
 * and, for several failures, the exact log text. The fixture gives each test its own scratch
 * directory; paths go in through s() and results come back through text(), so comparisons are
 * between std::string values. The working directory and the environment belong to the whole
 * process. Tests that change the environment hold an EnvGuard, and those that change the working
 * directory finish in "/", not in the directory they started from.
 */
#include "foundation/fs.h"

#include "foundation/os.h"
#include "foundation/path.h"

#include "support/logcapture.h"
#include "support/scratchdir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using qx::String;

// Passes only a C string, so text after an embedded NUL would not reach the String.
String s(const std::string &text)
{
    return String(text.c_str());
}
// Copies by length and not up to a terminator, so a wrong length or a stray NUL in a result shows
// up in the comparison.
std::string text(const String &value)
{
    return std::string(value.buf(), value.length());
}

// Keeps an environment variable's value and puts it back afterwards.
class EnvGuard {
public:
    // Keeps the pointer and not a copy of the name, so the name must outlive the guard; the tests
    // pass string literals.
    explicit EnvGuard(const char *name) : m_name(name)
    {
        const char *value = std::getenv(name);
        // An unset variable and one set to an empty string are different states. The flag lets the
        // destructor unset the first and restore the second. The value itself is copied because a
        // later setenv may invalidate the pointer from getenv.
        m_set = value != nullptr;
        if (m_set)
            m_value = value;
    }
    ~EnvGuard()
    {
        if (m_set)
            setenv(m_name, m_value.c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char *m_name;
    bool m_set = false;
    std::string m_value;
};

// Every test works in a fresh directory that is removed afterwards.
class FsTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs without its
    // directory.
    void SetUp() override { ASSERT_TRUE(m_scratch.ok()); }

    std::string path(const std::string &name) const { return m_scratch.path(name); }
    void put(const std::string &name, const std::string &data) const { m_scratch.put(name, data); }
    std::string contents(const std::string &name) const { return m_scratch.contents(name); }
    bool exists(const std::string &name) const { return m_scratch.exists(name); }

    qx::test::ScratchDir m_scratch;
    // Must stay declared after m_scratch: members are initialised in declaration order, and this
    // reference is bound by calling into that object.
    const std::string &m_dir = m_scratch.dir();
};

using qx::test::LogCapture;

TEST_F(FsTest, MkDirCreatesEveryMissingParent)
{
    LogCapture log;
    EXPECT_TRUE(qx::fs::mkDir(s(path("a/b/c"))));
    EXPECT_TRUE(qx::fs::isDir(s(path("a/b/c"))));
    // Repeating the call on an existing directory succeeds, and the trailing slash makes no
    // difference.
    EXPECT_TRUE(qx::fs::mkDir(s(path("a/b/c/"))));
    // The doubled slash counts as one and the backslash as a separator, so this creates a/b/d
    // beside the existing a/b/c.
    EXPECT_TRUE(qx::fs::mkDir(s(path("a//b\\d"))));
    EXPECT_TRUE(std::filesystem::is_directory(path("a/b/d")));

    put("file", "x");
    // An existing file and an empty path are refused without a log line, unlike the failing parent
    // below.
    EXPECT_FALSE(qx::fs::mkDir(s(path("file"))));
    EXPECT_FALSE(qx::fs::mkDir(String("")));
    EXPECT_EQ(log.lines(), "");

    // The file stands where a parent should be: making that parent fails.
    LogCapture failure;
    EXPECT_FALSE(qx::fs::mkDir(s(path("file/sub"))));
    // The message names the parent that could not be made, not the full path that was asked for.
    EXPECT_EQ(failure.lines(),
              "[ERROR] Failed to create dir: " + path("file") + " [err: File exists].\n");
}

TEST_F(FsTest, IsDirNeedsADirectory)
{
    put("file", "x");
    EXPECT_TRUE(qx::fs::isDir(s(m_dir)));
    // Surrounding spaces and a trailing slash are ignored.
    EXPECT_TRUE(qx::fs::isDir(s("  " + m_dir + "/ ")));
    EXPECT_FALSE(qx::fs::isDir(s(path("file"))));
    EXPECT_FALSE(qx::fs::isDir(s(path("missing"))));
    EXPECT_FALSE(qx::fs::isDir(String("")));
}

TEST_F(FsTest, CopyFileCopiesAndReplaces)
{
    put("a.txt", "new content");
    // Longer than the new content on purpose, 26 characters against 11: a copy that failed to
    // truncate the target would leave the old tail behind.
    put("b.txt", "old content that is longer");
    EXPECT_TRUE(qx::fs::copyFile(s(path("a.txt")), s(path("b.txt"))));
    EXPECT_EQ(contents("b.txt"), "new content");
    EXPECT_TRUE(qx::fs::copyFile(s(path("a.txt")), s(path("c.txt"))));
    EXPECT_EQ(contents("c.txt"), "new content");
    EXPECT_FALSE(qx::fs::copyFile(s(path("missing")), s(path("d.txt"))));
    // A missing source must not leave an empty destination behind.
    EXPECT_FALSE(exists("d.txt"));

    LogCapture log;
    EXPECT_FALSE(qx::fs::copyFile(s(path("a.txt")), s(path("no/such/dir/e.txt"))));
    EXPECT_NE(log.lines().find("[ERROR] Failed to copy '" + path("a.txt") + "'"),
              std::string::npos);
}

TEST_F(FsTest, CopyFileNeverCopiesAFileOntoItself)
{
    put("a.txt", "precious");
    std::filesystem::create_symlink(path("a.txt"), path("link.txt"));
    std::filesystem::create_hard_link(path("a.txt"), path("hard.txt"));
    std::filesystem::create_directory(path("sub"));
    // The cases with relative paths, "a.txt" and "./a.txt", resolve against the working directory.
    ASSERT_EQ(chdir(m_dir.c_str()), 0);

    struct Case {
        std::string src;
        std::string dst;
        // Also the expected return value: a refused copy still reports true when the destination
        // is already a file. A.TXT does not exist on a case-sensitive file system, so that case is
        // refused with false.
        bool dstIsFile;
    };
    const Case cases[] = {
        {path("a.txt"), path("a.txt"), true},
        {path("a.txt"), path("A.TXT"), false}, // same name ignoring case
        {"a.txt", "./a.txt", true},
        {path("a.txt"), m_dir + "/sub/../a.txt", true},
        {path("a.txt"), path("link.txt"), true},
        {path("link.txt"), path("a.txt"), true},
        {path("hard.txt"), path("a.txt"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.src + " -> " + c.dst);
        LogCapture log;
        EXPECT_EQ(qx::fs::copyFile(s(c.src), s(c.dst)), c.dstIsFile);
        // The warning repeats both the refusal and the source path exactly as passed, not in
        // resolved form.
        EXPECT_EQ(log.lines(), "[WARN] Cannot copy '" + c.src + "' to itself.\n");
        EXPECT_EQ(contents("a.txt"), "precious");
    }
    // Leaves the scratch directory before the fixture removes it.
    ASSERT_EQ(chdir("/"), 0);
}

TEST_F(FsTest, MoveFileKeepsTheBackupUntilTheNewFileIsInPlace)
{
    put("scene.vsx", "old");
    // Takes the name that the backup of scene.vsx gets, with the extension replaced by .bak, so
    // the move has to cope with a leftover there and still clean up afterwards.
    put("scene.bak", "stale backup");
    put("new.tmp", "new");
    EXPECT_TRUE(qx::fs::moveFile(s(path("new.tmp")), s(path("scene.vsx"))));
    EXPECT_EQ(contents("scene.vsx"), "new");
    EXPECT_FALSE(exists("new.tmp"));
    EXPECT_FALSE(exists("scene.bak"));

    // A destination that does not exist yet, and one without extension.
    put("first.tmp", "1");
    EXPECT_TRUE(qx::fs::moveFile(s(path("first.tmp")), s(path("fresh.vsx"))));
    EXPECT_EQ(contents("fresh.vsx"), "1");
    put("plain.tmp", "2");
    put("plain", "old");
    EXPECT_TRUE(qx::fs::moveFile(s(path("plain.tmp")), s(path("plain"))));
    EXPECT_EQ(contents("plain"), "2");
    EXPECT_FALSE(exists("plain.bak"));

    // Names whose backup name is one of them: nothing may be deleted on the way.
    put("state.bak", "backup named file");
    put("state.tmp", "moved");
    EXPECT_TRUE(qx::fs::moveFile(s(path("state.tmp")), s(path("state.bak"))));
    EXPECT_EQ(contents("state.bak"), "moved");
    put("other.bak", "source named like the backup");
    put("other.vsx", "old");
    EXPECT_TRUE(qx::fs::moveFile(s(path("other.bak")), s(path("other.vsx"))));
    EXPECT_EQ(contents("other.vsx"), "source named like the backup");
}

TEST_F(FsTest, MoveFileReportsFailureAndRestoresTheOldFile)
{
    {
        LogCapture log;
        EXPECT_FALSE(qx::fs::moveFile(s(path("missing.tmp")), s(path("scene.vsx"))));
        EXPECT_EQ(log.lines(), "[ERROR] Failed to move '" + path("missing.tmp") + "' to '" +
                                   path("scene.vsx") + "' (No such file or directory).\n");
    }

    // rename cannot cross file systems: a source on another one makes the final step fail.
    struct stat here;
    struct stat shm;
    // The checks run left to right, so the device numbers are compared only after both stat calls
    // have filled them in. Skipping ends the test here, but the missing-source check above has
    // already run.
    if (stat("/dev/shm", &shm) != 0 || stat(m_dir.c_str(), &here) != 0 || shm.st_dev == here.st_dev)
        GTEST_SKIP() << "needs /dev/shm on another file system";
    const qx::test::ScratchDir other("/dev/shm");
    ASSERT_TRUE(other.ok());
    other.put("new.tmp", "new");
    const std::string source = other.path("new.tmp");
    put("scene.vsx", "old");

    LogCapture log;
    EXPECT_FALSE(qx::fs::moveFile(s(source), s(path("scene.vsx"))));
    EXPECT_EQ(log.lines(), "[ERROR] Failed to move '" + source + "' to '" + path("scene.vsx") +
                               "' (Invalid cross-device link).\n");
    // After the failed final rename the old file is back under its own name, no backup remains and
    // the source is untouched.
    EXPECT_EQ(contents("scene.vsx"), "old");
    EXPECT_FALSE(exists("scene.bak"));
    EXPECT_TRUE(std::filesystem::exists(source));
}

TEST_F(FsTest, RmFileDeletesFilesOnly)
{
    put("f", "x");
    std::filesystem::create_directory(path("d"));
    qx::fs::rmFile(s(path("f")));
    // A directory and a missing path are both passed to show that neither is a problem: the
    // directory must survive.
    qx::fs::rmFile(s(path("d")));
    qx::fs::rmFile(s(path("missing")));
    EXPECT_FALSE(exists("f"));
    EXPECT_TRUE(exists("d"));
}

TEST_F(FsTest, CreateUniqueFileMakesANewPlainFileEachTime)
{
    const String first = qx::fs::createUniqueFile(s(path("scene.vsa.tmp")));
    const String second = qx::fs::createUniqueFile(s(path("scene.vsa.tmp")));
    ASSERT_FALSE(first.isNull());
    ASSERT_FALSE(second.isNull());
    EXPECT_NE(text(first), text(second));
    for (const String &made : {first, second}) {
        SCOPED_TRACE(made.buf());
        EXPECT_EQ(text(made).rfind(path("scene.vsa.tmp"), 0), 0u);
        // The name is the given path plus six characters, which is what tells the two files apart.
        EXPECT_EQ(made.length(), path("scene.vsa.tmp").size() + 6);
        struct stat info {};
        ASSERT_EQ(::stat(made.buf(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_size, 0);
        // The permissions of any new file, not the private ones of a temporary file.
        const mode_t mask = ::umask(022);
        ::umask(mask);
        // umask can only be read by setting it, hence the set and restore above. With a mask of
        // 022 the expected mode is 0666 & ~022 = 0644, whereas mkstemp alone would give 0600.
        EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
    }
    // Missing parent directories are not created; the result is a null String.
    EXPECT_TRUE(qx::fs::createUniqueFile(s(path("missing/x"))).isNull());
}

TEST_F(FsTest, UserAndOutputDirectories)
{
    EnvGuard userDir("VANTU_USER_DIR");
    EnvGuard home("HOME");

    // An existing directory in VANTU_USER_DIR is taken as it is set.
    const std::string custom = m_dir + "//custom/";
    std::filesystem::create_directory(path("custom"));
    setenv("VANTU_USER_DIR", custom.c_str(), 1);
    String out;
    EXPECT_TRUE(qx::fs::getVantuUserDir(out, false));
    EXPECT_EQ(text(out), custom);

    // Otherwise "vantu" in the home directory, created on demand.
    setenv("VANTU_USER_DIR", path("missing").c_str(), 1);
    setenv("HOME", path("home").c_str(), 1);
    std::filesystem::create_directory(path("home"));
    {
        LogCapture log;
        // With false the missing directory is reported and not created; the same call with true
        // then makes it.
        EXPECT_FALSE(qx::fs::getVantuUserDir(out, false));
        EXPECT_EQ(log.lines(), "[ERROR] Failed to find vantu dir: " + path("home/vantu") +
                                   " (No such file or directory).\n");
    }
    EXPECT_TRUE(qx::fs::getVantuUserDir(out, true));
    EXPECT_EQ(text(out), path("home/vantu"));
    EXPECT_TRUE(std::filesystem::is_directory(path("home/vantu")));

    EXPECT_TRUE(qx::fs::getVantuOutputDir(out, false));
    EXPECT_EQ(text(out), path("home/vantu/output"));
    // The output directory is created even though false was passed; the user directory above it
    // already exists from the earlier call.
    EXPECT_TRUE(std::filesystem::is_directory(path("home/vantu/output")));
    EXPECT_EQ(text(qx::fs::vantuUserDir(false)), path("home/vantu"));

    // A home that is a file cannot hold the directory.
    unsetenv("VANTU_USER_DIR");
    put("homefile", "x");
    setenv("HOME", path("homefile").c_str(), 1);
    // With no usable home the result falls back to "vantu" in the working directory, so that has
    // to be the scratch directory. The call still returns true, but logs the error.
    ASSERT_EQ(chdir(m_dir.c_str()), 0);
    {
        LogCapture log;
        EXPECT_TRUE(qx::fs::getVantuUserDir(out, true));
        EXPECT_EQ(text(out), path("vantu"));
        EXPECT_EQ(log.lines().rfind("[ERROR] Failed to find home dir: ", 0), 0u);
    }
    ASSERT_EQ(chdir("/"), 0);
}

TEST_F(FsTest, TempDirPrefersTmpdir)
{
    EnvGuard tmpdir("TMPDIR");
    std::filesystem::create_directory(path("tmp"));
    std::filesystem::create_directory_symlink(path("tmp"), path("tmplink"));
    setenv("TMPDIR", path("tmplink").c_str(), 1);
    // The result is the link's target, so TMPDIR is resolved and not returned as set.
    EXPECT_EQ(text(qx::fs::tempDir()), path("tmp"));

    unsetenv("TMPDIR");
    // Computed the same way as the fallback should be, since /var/tmp may itself be a link; an
    // empty result means it does not exist here.
    const String expected = qx::fs::Path::canonical(String("/var/tmp/"));
    if (expected.isEmpty())
        GTEST_SKIP() << "no /var/tmp";
    EXPECT_EQ(text(qx::fs::tempDir()), text(expected));
}

TEST_F(FsTest, ExecutableAndCurrentDirectories)
{
    const String exe = qx::fs::exePath();
    // Tied to the name of the test binary, so renaming that target means changing this line.
    EXPECT_EQ(std::filesystem::path(text(exe)).filename(), "foundation_tests");
    EXPECT_EQ(text(exe), std::filesystem::canonical("/proc/self/exe").string());
    EXPECT_EQ(text(qx::fs::exeDir()), std::filesystem::path(text(exe)).parent_path().string());

    ASSERT_EQ(chdir(m_dir.c_str()), 0);
    String current;
    EXPECT_TRUE(qx::fs::getCurrentDir(current));
    // Compared with the canonical form because the system reports the working directory without
    // symbolic links.
    EXPECT_EQ(text(current), std::filesystem::canonical(m_dir).string());
    ASSERT_EQ(chdir("/"), 0);
}

TEST_F(FsTest, ResolvePathSearchesTheGivenDirectories)
{
    std::filesystem::create_directories(path("a"));
    std::filesystem::create_directories(path("scene/textures"));
    put("a/wood.jpg", "jpg");
    put("scene/textures/wood.png", "nested");
    put("scene/README", "plain");
    // Names are also tried relative to the working directory, which the cases starting with
    // "scene/" and "a/" depend on.
    ASSERT_EQ(chdir(m_dir.c_str()), 0);

    qx::StringVector dirs;
    dirs.push_back(s(path("a")));
    dirs.push_back(s(path("scene")));
    qx::StringVector exts;
    // The list mixes "*", an extension without a dot and one with a dot; the last two must both
    // work in place of the name's ".*".
    exts.push_back(String("*"));
    exts.push_back(String("png"));
    exts.push_back(String(".jpg"));

    struct Case {
        const char *name;
        std::string expected;
    };
    const Case cases[] = {
        {"wood.*", path("a/wood.jpg")},          // /a first: png missing, jpg found
        {"textures/wood.*", path("a/wood.jpg")}, // directories first, then extensions
        {"scene/textures/wood.*", path("scene/textures/wood.png")}, // own directory first
        {"textures/wood.png", path("scene/textures/wood.png")},     // relative directory below
        {"other/wood.jpg", path("a/wood.jpg")},                     // by file name in a directory
        {"a/wood.jpg", path("a/wood.jpg")}, // exists relative to the current directory
        {"README", path("scene/README")},
        {"missing.png", ""},
        {"missing.*", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text(qx::fs::resolvePath(String(c.name), dirs, exts)), c.expected);
    }
    // Now both scene/wood.png and scene/textures/wood.png exist. The first wins, so within a
    // directory the bare file name is tried before the relative path.
    put("scene/wood.png", "direct");
    EXPECT_EQ(text(qx::fs::resolvePath(String("textures/wood.png"), dirs, exts)),
              path("scene/wood.png"));
    // The working directory holds no wood file itself, so without search directories nothing is
    // found and the result is null.
    EXPECT_TRUE(qx::fs::resolvePath(String("wood.*"), qx::StringVector(), exts).isNull());
    ASSERT_EQ(chdir("/"), 0);
}

} // namespace
