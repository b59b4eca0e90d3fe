/*
 * Checks how path text is split into parts and what a lookup on disk adds to them. The first tests
 * work on text alone, passing false where a path could be resolved, so they need no files. The
 * PathOnDisk tests build a small tree, make it the current directory and look names up in it. Most
 * tests walk a table of inputs and expected texts, and SCOPED_TRACE names the row when a check
 * fails. Library strings are turned into std::string before they are compared with the table.
 */
#include "foundation/path.h"

#include "support/scratchdir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using qx::String;
using qx::fs::Path;
using qx::fs::PathKind;

namespace {

// The length is passed along, so a zero byte inside the text would be kept and make a comparison
// with a literal fail.
std::string text(const String &s)
{
    return std::string(s.buf(), s.length());
}

// One string shows both the split and its order: "a//b\\\\c.d" has to come out as "a|b|c.d". No
// input in the table contains "|", so the separators cannot be mistaken for text.
std::string joined(const qx::StringVector &parts)
{
    return text(parts.join("|"));
}

} // namespace

TEST(Path, ParsesWithoutResolving)
{
    struct Case {
        const char *input;
        const char *normalized;
        const char *components; // joined with "|"
        const char *dir;
        const char *stem;
        const char *ext;
    };
    // Outer blanks go, backslashes become slashes and repeated separators collapse. A trailing
    // slash stays in the normalized text but adds no component, so "a/b/" still splits into
    // directory "a" and stem "b". Only the last dot starts the extension: "archive.tar.gz" gives
    // "archive.tar" and "gz", and ".." gives stem "." with an empty extension.
    const Case cases[] = {
        {"", "", "", "", "", ""},
        {"a/b/", "a/b/", "a|b", "a", "b", ""},
        {"  C:\\tmp\\x.TXT ", "C:/tmp/x.TXT", "C:|tmp|x.TXT", "C:/tmp", "x", "TXT"},
        {"a//b\\\\c.d", "a/b/c.d", "a|b|c.d", "a/b", "c", "d"},
        {".", ".", ".", "", "", ""},
        {"..", "..", "..", "", ".", ""},
        {"dir/.profile", "dir/.profile", "dir|.profile", "dir", "", "profile"},
        {"archive.tar.gz", "archive.tar.gz", "archive.tar.gz", "", "archive.tar", "gz"},
        {"notes.", "notes.", "notes.", "", "notes", ""},
        {"/file.txt", "/file.txt", "file.txt", "/", "file", "txt"},
        {"/usr/lib/", "/usr/lib/", "usr|lib", "/usr", "lib", ""},
        {"/", "/", "", "", "", ""},
        {" \t ", "", "", "", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        const Path path(c.input, false);
        EXPECT_FALSE(path.resolve());
        EXPECT_EQ(text(path.input()), c.input);
        EXPECT_EQ(text(path.normalized()), c.normalized);
        EXPECT_EQ(joined(path.components()), c.components);
        EXPECT_EQ(text(path.dirPart()), c.dir);
        EXPECT_EQ(text(path.dir()), c.dir);
        EXPECT_EQ(text(path.stem()), c.stem);
        EXPECT_EQ(text(path.extension()), c.ext);
        EXPECT_FALSE(path.isUnc());
        // Holds even for "/", which is there on disk: without resolving, a path makes no claim
        // about existence, kind or canonical text.
        EXPECT_FALSE(path.exists());
        EXPECT_EQ(path.kind(), PathKind::Unknown);
        EXPECT_TRUE(path.canonicalText().isEmpty());
    }
}

TEST(Path, ParsesNetworkPaths)
{
    struct Case {
        const char *input;
        const char *host;
        const char *share;
        const char *dirPart;
        const char *dir;
        const char *file;
    };
    // Host and share are taken off the front, dirPart is what follows them, and dir puts them
    // back: "/docs" against "//server/share/docs". With nothing after the share, dirPart is "/". A
    // host without a share still counts as a network path, but host and share stay empty and
    // "server" is read as the file name.
    const Case cases[] = {
        {"//server/share/docs/a.txt", "server", "share", "/docs", "//server/share/docs", "a.txt"},
        {"\\\\server\\share\\x.png", "server", "share", "/", "//server/share/", "x.png"},
        {"//server/share", "server", "share", "/", "//server/share/", "."},
        {" //server", "", "", "/", "/", "server."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        const Path path(c.input, false);
        EXPECT_TRUE(path.isUnc());
        EXPECT_EQ(text(path.uncHost()), c.host);
        EXPECT_EQ(text(path.uncShare()), c.share);
        EXPECT_EQ(text(path.dirPart()), c.dirPart);
        EXPECT_EQ(text(path.dir()), c.dir);
        // The dot is written even when there is no extension, hence "server." and, for an empty
        // name, just ".".
        EXPECT_EQ(text(path.file(true)), c.file);
    }
}

TEST(Path, DefaultAndEmptyPathsHaveNoParts)
{
    // The first two ask to be resolved, yet the error code stays 0: empty text is not reported as
    // a missing file.
    for (const Path &path : {Path(), Path("", true), Path(String(), false)}) {
        EXPECT_TRUE(path.input().isEmpty());
        EXPECT_TRUE(path.normalized().isEmpty());
        EXPECT_TRUE(path.components().isEmpty());
        EXPECT_TRUE(path.dir().isEmpty());
        EXPECT_TRUE(path.stem().isEmpty());
        EXPECT_FALSE(path.exists());
        EXPECT_EQ(path.kind(), PathKind::Unknown);
        EXPECT_EQ(path.size(), 0);
        EXPECT_EQ(path.error().code, 0);
    }
    EXPECT_TRUE(Path().resolve());

    const Path original("a/b.c", false);
    const Path copy = original;
    EXPECT_EQ(copy.get(), original.get());
}

TEST(Path, FileAndExtensionTexts)
{
    struct Case {
        const char *input;
        const char *fileWithExt;
        const char *fileWithoutExt;
        const char *extWithDot;
        const char *extWithoutDot;
    };
    // Asking for the extension brings its dot even when the extension is empty, so "README" gives
    // "README." and ".".
    const Case cases[] = {
        {"README", "README.", "README", ".", ""},
        {"dir/photo.png", "photo.png", "photo", ".png", "png"},
        {"a.tar.gz", "a.tar.gz", "a.tar", ".gz", "gz"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(text(Path::file(c.input, false, true)), c.fileWithExt);
        EXPECT_EQ(text(Path::file(c.input, false, false)), c.fileWithoutExt);
        EXPECT_EQ(text(Path::ext(c.input, true)), c.extWithDot);
        EXPECT_EQ(text(Path::ext(c.input, false)), c.extWithoutDot);
    }
}

TEST(Path, HasExtIgnoresCaseAndDot)
{
    struct Case {
        const char *path;
        const char *ext;
        bool match;
    };
    // The wanted extension is trimmed, loses a leading dot and is compared whole, ignoring case,
    // with the part after the last dot. So "pn" does not match "png", nor "tar.gz" the "gz" of
    // "a.tar.gz". An empty text or a lone dot matches a name without extension.
    const Case cases[] = {
        {"photo.png", "png", true},  {"photo.png", ".png", true},
        {"photo.png", ".PNG", true}, {"photo.png", " png ", true},
        {"photo.png", "jpg", false}, {"photo.png", "pn", false},
        {"a.tar.gz", "gz", true},    {"a.tar.gz", "tar.gz", false},
        {"README", "", true},        {"README", ".", true},
        {"README", "txt", false},    {"  C:\\tmp\\x.TXT ", "txt", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " / " + c.ext);
        EXPECT_EQ(Path(c.path, false).hasExt(c.ext), c.match);
    }
}

TEST(Path, Join)
{
    struct Case {
        const char *a;
        const char *b;
        const char *joined;
    };
    // Both sides are cleaned up and meet at a single slash, whatever slashes they brought. An
    // empty side adds no separator, so "a" and "" give "a". A trailing slash on the result is
    // dropped, except for the root itself.
    const Case cases[] = {
        {"a/", "/b", "a/b"},
        {"", "b", "b"},
        {"a", "", "a"},
        {"/", "tmp", "/tmp"},
        {"/", "x", "/x"},
        {"", "", ""},
        {"/", "", "/"},
        {"C:\\dir\\", "x", "C:/dir/x"},
        {"a//b//", "//c\\d", "a/b/c/d"},
        {" a ", " b ", "a/b"},
        {"a", "b/", "a/b"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " + " + c.b);
        EXPECT_EQ(text(Path::join(c.a, c.b)), c.joined);
    }
}

TEST(Path, ChangeExt)
{
    struct Case {
        const char *path;
        const char *ext;
        const char *changed;
    };
    // Only the text after the last dot is replaced, and the new extension may come with or without
    // its dot. An empty one leaves the dot behind: "a.txt" becomes "a.". A file in the root keeps
    // a single leading slash.
    const Case cases[] = {
        {"dir/name.tar.gz", "zip", "dir/name.tar.zip"},
        {"name", ".png", "name.png"},
        {"/a.txt", "md", "/a.md"},
        {"a.txt", "", "a."},
        {"", "png", ".png"},
        {"", "", "."},
        {"x\\y\\scene.vsx", ".bak", "x/y/scene.bak"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " -> " + c.ext);
        EXPECT_EQ(text(Path::changeExt(c.path, c.ext)), c.changed);
    }
}

TEST(Path, PartsDecideKindWithoutResolving)
{
    struct Case {
        const char *path;
        bool isDir;
        bool isFile;
    };
    // A final "." marks a directory and an extension marks a file. Other texts are undecided and
    // answer false to both, so a false isDir() does not imply a file.
    const Case cases[] = {
        {"a/.", true, false},     {"/x/.", true, false},  {"photo.png", false, true},
        {"README", false, false}, {"a/b/", false, false}, {"", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const Path path(c.path, false);
        EXPECT_EQ(path.isDir(), c.isDir);
        EXPECT_EQ(path.isFile(), c.isFile);
    }
}

// A scratch directory holding a 5-byte file, a subdirectory and a link to the file, made the
// current directory so that relative paths can be resolved.
class PathOnDisk : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs without its
        // directory.
        ASSERT_TRUE(m_scratch.ok());
        // The temporary stream is closed at the end of the statement, so the five bytes are
        // written before a test asks for the size.
        std::ofstream(m_root + "/f.txt") << "hello";
        std::filesystem::create_directories(m_root + "/sub/inner");
        std::filesystem::create_symlink(m_root + "/f.txt", m_root + "/link.txt");
        // The current directory belongs to the whole process, so it has to be read before the next
        // line changes it.
        m_previous = std::filesystem::current_path();
        std::filesystem::current_path(m_root);
    }
    // Runs before the fixture's members are destroyed, so the process has left the scratch
    // directory by the time m_scratch goes.
    void TearDown() override { std::filesystem::current_path(m_previous); }

    qx::test::ScratchDir m_scratch;
    // Must stay declared after m_scratch: members are initialized in declaration order, and this
    // reference binds to what m_scratch returns.
    const std::string &m_root = m_scratch.dir();
    std::filesystem::path m_previous;
};

TEST_F(PathOnDisk, ResolvesKindSizeAndTimes)
{
    struct stat status {};
    // The expected times come from the file system rather than the clock, and are compared in
    // whole seconds.
    ASSERT_EQ(::stat((m_root + "/f.txt").c_str(), &status), 0);

    const Path file(String((m_root + "/f.txt").c_str()), true);
    EXPECT_TRUE(file.exists());
    EXPECT_EQ(file.kind(), PathKind::File);
    EXPECT_EQ(file.size(), 5);
    EXPECT_EQ(file.modifiedTime(), status.st_mtim.tv_sec);
    EXPECT_EQ(file.changedTime(), status.st_ctim.tv_sec);
    EXPECT_EQ(file.accessedTime(), status.st_atim.tv_sec);
    EXPECT_EQ(text(file.canonicalText()), m_root + "/f.txt");
    EXPECT_TRUE(file.isFile());
    EXPECT_FALSE(file.isDir());
    EXPECT_EQ(file.error().context, String("Path"));
    EXPECT_EQ(file.error().message, String(""));

    // "sub/inner/" names an existing directory: it is all directory part, no file name.
    const Path dir("sub/inner/", true);
    EXPECT_TRUE(dir.exists());
    EXPECT_EQ(dir.kind(), PathKind::Directory);
    EXPECT_EQ(dir.size(), 0);
    EXPECT_GT(dir.modifiedTime(), 0);
    // Unresolved text of the same shape splits differently: "a/b/" gives directory "a" and stem
    // "b".
    EXPECT_EQ(text(dir.dirPart()), "sub/inner");
    EXPECT_TRUE(dir.stem().isEmpty());
    // The parts come from the text as given; only canonicalText is absolute.
    EXPECT_EQ(text(dir.canonicalText()), m_root + "/sub/inner");
    EXPECT_TRUE(dir.isDir());

    const Path link("link.txt", true);
    // The link is followed for kind and canonical text, while the stem still comes from the name
    // as given.
    EXPECT_EQ(link.kind(), PathKind::File);
    EXPECT_EQ(text(link.canonicalText()), m_root + "/f.txt");
    EXPECT_EQ(text(link.stem()), "link");

    const Path root("/", true);
    EXPECT_TRUE(root.exists());
    EXPECT_EQ(root.kind(), PathKind::Directory);
    EXPECT_EQ(text(root.canonicalText()), "/");
    EXPECT_TRUE(root.dirPart().isEmpty());
    EXPECT_TRUE(root.stem().isEmpty());
    EXPECT_TRUE(root.extension().isEmpty());
}

TEST_F(PathOnDisk, MissingPathKeepsTheSystemError)
{
    const Path missing("sub/missing.png", true);
    EXPECT_FALSE(missing.exists());
    EXPECT_EQ(missing.kind(), PathKind::Unknown);
    EXPECT_EQ(missing.size(), 0);
    EXPECT_EQ(missing.modifiedTime(), 0);
    EXPECT_TRUE(missing.canonicalText().isEmpty());
    EXPECT_EQ(missing.error().code, ENOENT);
    EXPECT_EQ(missing.error().context, String("Path"));
    EXPECT_EQ(text(missing.error().message), std::strerror(ENOENT));
    // The parts are still parsed from the text.
    EXPECT_EQ(text(missing.dirPart()), "sub");
    EXPECT_EQ(text(missing.file(true)), "missing.png");
    // The extension alone would make this a file, as with an unresolved "photo.png"; after a
    // failed lookup it no longer does.
    EXPECT_FALSE(missing.isFile());
}

TEST_F(PathOnDisk, StaticLookups)
{
    struct Case {
        const char *path;
        bool isDir;
        bool isFile;
        const char *dirResolved;
        const char *dirUnresolved;
    };
    // Resolving lets an existing directory count as its own directory part: "sub" gives "sub"
    // instead of "". For the missing "sub/nothing" both ways give "sub".
    const Case cases[] = {
        {"sub", true, false, "sub", ""},
        {"sub/inner", true, false, "sub/inner", "sub"},
        {"f.txt", false, true, "", ""},
        {"sub/nothing", false, false, "sub", "sub"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // Nothing in the text "sub" marks a directory, so these static calls have to consult the
        // disk even with false.
        EXPECT_EQ(Path::isDir(c.path, false), c.isDir);
        EXPECT_EQ(Path::isFile(c.path, false), c.isFile);
        EXPECT_EQ(text(Path::dir(c.path, true)), c.dirResolved);
        EXPECT_EQ(text(Path::dir(c.path, false)), c.dirUnresolved);
    }
}

TEST_F(PathOnDisk, Canonical)
{
    struct Case {
        const char *path;
        std::string want; // empty: the null string
    };
    const Case cases[] = {
        {"sub/../f.txt", m_root + "/f.txt"},
        {"./sub//inner/", m_root + "/sub/inner"},
        {" sub\\inner ", m_root + "/sub/inner"},
        {"link.txt", m_root + "/f.txt"},
        {"nothing", ""},
        {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const String canonical = Path::canonical(c.path);
        EXPECT_EQ(text(canonical), c.want);
        // text() gives "" for a null string as well as an empty one, so nullness needs its own
        // check.
        EXPECT_EQ(canonical.isNull(), c.want.empty());
    }
    // The last row of the table was the empty path, so a failing lookup is repeated right before
    // the current error is read.
    Path::canonical("nothing");
    EXPECT_EQ(qx::os::currentError().context, String("canonical"));
    EXPECT_EQ(qx::os::currentError().code, ENOENT);
}
