// Every save writes a new file and renames it over the old one: the file that comes back must
// be as open as the one it replaced, no more and no less.

#include "renderer/image/imageoutput.h"
#include "renderer/image/vsi.h"

#include "support/logcapture.h"
#include "support/scratchdir.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/scene.h"
#include "vsitestsupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace qx::vantu {
namespace {

class SavedMode : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.ok());
        {
            qx::test::LogCapture quiet;
            ASSERT_TRUE(m_scene.loadDefs(String()));
        }
        m_pass = m_scene.createNode(String("beautyPass"), String("beauty"), String());
        ASSERT_TRUE(m_pass);
        vantu_sdk::interfaces::INode *box =
            m_scene->createNode(String("box"), String("box"), String());
        ASSERT_TRUE(box && box->parentTo(m_scene->world(true)));
        m_pixels.assign(4 * 3 * 3, 128);
    }

    // Each kind of save, writing the file name in the scratch folder.
    struct Kind {
        const char *name;
        const char *file;
        std::function<bool(SavedMode &, const String &)> save;
    };
    static std::vector<Kind> kinds()
    {
        const auto scene = [](SavedMode &t, const String &path) {
            qx::test::LogCapture quiet;
            return t.m_scene->write(path);
        };
        return {
            {"text scene", "s.vsa", scene},
            {"binary scene", "s.vsx", scene},
            {"archive", "s.vsz", scene},
            {"render state", "s.vsi",
             [](SavedMode &t, const String &path) {
                 test::FakeSolver solver(7, 1.0);
                 Vsi vsi;
                 if (!vsi.createProduction({2, 2}, 25.0f, &solver))
                     return false;
                 test::fillAccumulation(vsi, 3);
                 return vsi.save(t.m_pass, path, nullptr);
             }},
            {"image", "s.png",
             [](SavedMode &t, const String &path) {
                 ImageFileRequest request;
                 request.width = 3;
                 request.height = 3;
                 request.channels = 4;
                 request.fileType = ImageFileRequest::Type::UInt8;
                 request.sourceType = ImageFileRequest::Type::UInt8;
                 request.pixels = t.m_pixels.data();
                 return writeImageFile(path, request);
             }},
        };
    }

    std::string path(const char *name) const { return m_dir.path(name); }

    qx::test::ScratchDir m_dir;
    vantu_sdk::Scene m_scene;
    vantu_sdk::Node m_pass;
    std::vector<uint8_t> m_pixels;
};

struct stat statOf(const std::string &path)
{
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status;
}

// A save over a private file, a group-writable one and a read-only one (in a folder the user
// may write) keeps each as it was.
TEST_F(SavedMode, ASaveKeepsTheModeOfTheFileItReplaces)
{
    for (const Kind &kind : kinds()) {
        for (const mode_t mode : {mode_t(0600), mode_t(0664), mode_t(0640), mode_t(0444)}) {
            SCOPED_TRACE(std::string(kind.name) + " over " + std::to_string(mode));
            const std::string file = path(kind.file);
            ASSERT_TRUE(kind.save(*this, String(file.c_str())));
            ASSERT_EQ(::chmod(file.c_str(), mode), 0);
            ASSERT_TRUE(kind.save(*this, String(file.c_str())));
            EXPECT_EQ(statOf(file).st_mode & 07777, mode);
            ::unlink(file.c_str());
        }
    }
}

// Where the user may set the group (root any group; others those they belong to), the file
// keeps its group too.
TEST_F(SavedMode, ASaveKeepsTheGroupOfTheFileItReplaces)
{
    gid_t other = 0;
    if (::geteuid() == 0) {
        other = 4242;
    } else {
        gid_t groups[64];
        const int count = ::getgroups(64, groups);
        for (int i = 0; i < count && other == 0; ++i)
            if (groups[i] != ::getegid())
                other = groups[i];
        if (other == 0)
            GTEST_SKIP() << "the user belongs to one group only";
    }
    for (const Kind &kind : kinds()) {
        SCOPED_TRACE(kind.name);
        const std::string file = path(kind.file);
        ASSERT_TRUE(kind.save(*this, String(file.c_str())));
        ASSERT_EQ(::chown(file.c_str(), uid_t(-1), other), 0);
        ASSERT_EQ(::chmod(file.c_str(), 0660), 0);
        ASSERT_TRUE(kind.save(*this, String(file.c_str())));
        EXPECT_EQ(statOf(file).st_gid, other);
        EXPECT_EQ(statOf(file).st_mode & 07777, 0660u);
    }
}

// A new file gets the mode the umask gives it, as any program's new file does.
TEST_F(SavedMode, ANewFileGetsTheUmasksMode)
{
    for (const mode_t mask : {mode_t(022), mode_t(077), mode_t(002)}) {
        const mode_t saved = ::umask(mask);
        for (const Kind &kind : kinds()) {
            SCOPED_TRACE(std::string(kind.name) + " under umask " + std::to_string(mask));
            const std::string file = path(kind.file);
            ::unlink(file.c_str());
            EXPECT_TRUE(kind.save(*this, String(file.c_str())));
            EXPECT_EQ(statOf(file).st_mode & 07777, 0666 & ~mask);
        }
        ::umask(saved);
    }
}

} // namespace
} // namespace qx::vantu
