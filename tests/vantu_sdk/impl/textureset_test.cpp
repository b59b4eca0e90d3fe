#include "vantu_sdk/impl/textureset.h"

#include "foundation/fs.h"
#include "foundation/zip.h"
#include "scenetestsupport.h"
#include "support/logcapture.h"
#include "support/scratchdir.h"
#include "testsupport.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/ioutput.h"
#include "vantu_sdk/pbrtextureset.h"
#include "vantu_sdk/scene.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace qx::vantu_sdk::test {
namespace {

using interfaces::IInput;
using interfaces::INode;
using Strings = std::vector<std::string>;

// A new set behind a handle, as callers hold one.
struct Set {
    impl::PbrTextureSet *set = new impl::PbrTextureSet();
    PbrTextureSet handle{set};
    impl::PbrTextureSet *operator->() const { return set; }
};

class PbrTextureSetTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.ok() && m_cache.ok()); }

    std::string path(const std::string &name) const { return m_dir.path(name); }
    void put(const std::string &name)
    {
        std::filesystem::create_directories(std::filesystem::path(path(name)).parent_path());
        m_dir.put(name, "pixels");
    }
    // Zips the named files of the scratch folder under their names there.
    void zip(const std::string &archive, const Strings &names)
    {
        ZipWriter writer;
        ASSERT_TRUE(writer.open(String(path(archive).c_str())));
        for (const std::string &name : names) {
            put("src/" + name);
            ASSERT_TRUE(writer.addFile(String(name.c_str()),
                                       String(path("src/" + name).c_str()), 6));
        }
        ASSERT_TRUE(writer.finish());
    }

    // The folder archives unpack into; the user's own cache stays out of the tests.
    std::filesystem::path extractionRoot() const
    {
        return std::filesystem::path(m_cache.dir()) / "vantu" / "pbr";
    }

    qx::test::ScratchDir m_dir;
    qx::test::ScratchDir m_cache;
    qx::test::EnvGuard m_cacheGuard{"XDG_CACHE_HOME", m_cache.dir()};
};

TEST_F(PbrTextureSetTest, ANewSetHasItsChannelsKeywordsAndExtensions)
{
    Set set;
    EXPECT_EQ(text(set->summary()), "");
    EXPECT_EQ(text(set->inputPath()), "");
    EXPECT_EQ(set->numResolvedPaths(), 0u);
    EXPECT_TRUE(set->resolvedPaths().isEmpty());
    EXPECT_EQ(text(set->color()), "");
    EXPECT_EQ(strings(set->extensions()), (Strings{".png", ".jpg", ".jpeg", ".bmp", ".tga", ".tif",
                                                   ".tiff", ".iff", ".dpx", ".exr", ".hdr"}));

    EXPECT_EQ(strings(set->getMatches(String("Color"))),
              (Strings{"col", "dif", "refl", "alb", "basecol"}));
    EXPECT_EQ(strings(set->getMatches(String("colour"))), Strings{});
    set->addMatch(String("NORMAL"), String("normalgl"));
    set->addMatch(String("colour"), String("x"));
    EXPECT_EQ(strings(set->getMatches(String("normal"))), (Strings{"nor", "nrm", "normalgl"}));

    // The list is shared with the caller, not copied.
    StringVector mine;
    mine.push_back(String("occ"));
    set->setMatches(String("ao"), mine);
    mine.push_back(String("occlusion"));
    EXPECT_EQ(strings(set->getMatches(String("ao"))), (Strings{"occ", "occlusion"}));
}

TEST_F(PbrTextureSetTest, FolderSetsAreFoundFromAnyOfTheirMaps)
{
    struct Case {
        const char *what;
        Strings files;
        std::string start;
        Strings expected; // summary lines, "<channel>:<file>"
    };
    const Case cases[] = {
        {"short keywords",
         {"brick_col.png", "brick_nrm.png", "brick_rough.png", "brick_notes.txt", "brick_met.tx"},
         "brick_nrm.png",
         {"color:brick_col.png", "roughness:brick_rough.png", "normal:brick_nrm.png"}},
        {"names of a downloaded set",
         {"Bricks076C_1K_Color.jpg", "Bricks076C_1K_NormalGL.jpg", "Bricks076C_1K_Roughness.jpg",
          "Bricks076C_1K_AmbientOcclusion.jpg", "Bricks076C_1K_Displacement.jpg",
          "Bricks076C_1K.png", "Bricks076C.zip"},
         "Bricks076C_1K_Roughness.jpg",
         {"color:Bricks076C_1K_Color.jpg", "roughness:Bricks076C_1K_Roughness.jpg",
          "normal:Bricks076C_1K_NormalGL.jpg", "displacement:Bricks076C_1K_Displacement.jpg",
          "ao:Bricks076C_1K_AmbientOcclusion.jpg"}},
        {"another naming, upper-case extensions",
         {"rock_wall_diff_2k.PNG", "rock_wall_nor_gl_2k.PNG", "rock_wall_rough_2k.PNG",
          "rock_wall_disp_2k.PNG", "rock_wall_ao_2k.PNG", "rock_wall_metal_2k.PNG"},
         "rock_wall_diff_2k.PNG",
         {"color:rock_wall_diff_2k.PNG", "roughness:rock_wall_rough_2k.PNG",
          "metallic:rock_wall_metal_2k.PNG", "normal:rock_wall_nor_gl_2k.PNG",
          "displacement:rock_wall_disp_2k.PNG", "ao:rock_wall_ao_2k.PNG"}},
        {"a lone map", {"brick_col.png"}, "brick_col.png", {"color:brick_col.png"}},
        {"no keyword after any prefix", {"photo.png"}, "photo.png", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(path("set"));
        for (const std::string &file : c.files)
            put("set/" + file);
        Set set;
        EXPECT_EQ(set->resolve(String(path("set/" + c.start).c_str())), c.expected.size());
        EXPECT_EQ(text(set->inputPath()), path("set/" + c.start));
        Strings lines;
        for (const std::string &line : c.expected) {
            const size_t colon = line.find(':');
            const std::string channel = line.substr(0, colon);
            const std::string tabs = channel.size() >= 8 ? "\t" : "\t\t";
            lines.push_back(channel + ":" + tabs + path("set/" + line.substr(colon + 1)));
        }
        std::string summary;
        for (const std::string &line : lines)
            summary += (summary.empty() ? "" : "\n") + line;
        EXPECT_EQ(text(set->summary()), summary);
        EXPECT_EQ(set->resolvedPaths().count(), c.expected.size());
    }

    // A folder is no map; resolving again replaces the earlier result.
    Set set;
    ASSERT_EQ(set->resolve(String(path("set/photo.png").c_str())), 0u);
    put("set/brick_col.png");
    ASSERT_EQ(set->resolve(String(path("set/brick_col.png").c_str())), 1u);
    EXPECT_EQ(set->resolve(String(path("set").c_str())), 0u);
    EXPECT_EQ(text(set->inputPath()), "");
    EXPECT_EQ(text(set->color()), "");
    EXPECT_EQ(PbrTextureSet().resolve(String(path("set/brick_col.png").c_str())), 0u);
}

TEST_F(PbrTextureSetTest, ArchivesUnpackIntoAPrivateFolderOfTheUserCache)
{
    zip("Bricks.zip", {"maps/brick_col.png", "maps/brick_nrm.png", "readme.txt"});
    Set set;
    ASSERT_EQ(set->resolve(String(path("Bricks.zip").c_str())), 2u);
    EXPECT_EQ(text(set->inputPath()), path("Bricks.zip"));
    const std::filesystem::path color(text(set->color()));
    const std::filesystem::path normal(text(set->normal()));
    EXPECT_EQ(color.filename(), "brick_col.png");
    EXPECT_EQ(normal.parent_path(), color.parent_path());
    EXPECT_EQ(color.parent_path().filename(), "maps");

    // Not the shared, predictable folder named after the archive: a folder of this user's
    // own cache, which nobody else may enter, holding no unfinished extraction.
    const std::filesystem::path unpacked = color.parent_path().parent_path();
    EXPECT_NE(unpacked, std::filesystem::path(text(fs::tempDir())) / "Bricks");
    EXPECT_EQ(unpacked.parent_path(), extractionRoot());
    struct stat status {};
    ASSERT_EQ(::stat(extractionRoot().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_TRUE(std::filesystem::exists(unpacked / "readme.txt"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(extractionRoot()),
                            std::filesystem::directory_iterator()),
              1);

    // A second resolve uses what is there; another archive of the same name gets its own
    // folder.
    const auto written = std::filesystem::last_write_time(color);
    Set again;
    EXPECT_EQ(again->resolve(String(path("Bricks.zip").c_str())), 2u);
    EXPECT_EQ(text(again->color()), color.string());
    EXPECT_EQ(std::filesystem::last_write_time(color), written);
    std::filesystem::create_directories(path("other"));
    zip("other/Bricks.zip", {"brick_alb.png"});
    Set other;
    EXPECT_EQ(other->resolve(String(path("other/Bricks.zip").c_str())), 1u);
    EXPECT_NE(std::filesystem::path(text(other->color())).parent_path(), unpacked);
}

TEST_F(PbrTextureSetTest, AnExtractionFolderThatOthersCouldReachIsNotUsed)
{
    zip("Bricks.zip", {"brick_col.png"});
    struct Case {
        const char *what;
        std::function<void()> plant;
        bool usable;
    };
    const std::filesystem::path root = extractionRoot();
    const Case cases[] = {
        {"a folder of ours that others may enter is closed first",
         [&] {
             std::filesystem::create_directories(root);
             ::chmod(root.c_str(), 0777);
         },
         true},
        {"a link is not followed",
         [&] {
             std::filesystem::create_directories(path("elsewhere"));
             std::filesystem::create_directories(root.parent_path());
             std::filesystem::create_directory_symlink(path("elsewhere"), root);
         },
         false},
        {"a file is no folder",
         [&] {
             std::filesystem::create_directories(root.parent_path());
             m_dir.put("../" + std::filesystem::path(m_cache.dir()).filename().string() +
                           "/vantu/pbr",
                       "");
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(root);
        c.plant();
        qx::test::LogCapture log;
        Set set;
        // Without the folder the archive itself is the file the search starts from.
        EXPECT_EQ(set->resolve(String(path("Bricks.zip").c_str())), c.usable ? 1u : 0u);
        if (c.usable) {
            EXPECT_EQ(std::filesystem::path(text(set->color())).parent_path().parent_path(), root);
            struct stat status {};
            ASSERT_EQ(::lstat(root.c_str(), &status), 0);
            EXPECT_EQ(status.st_mode & 0777, 0700u);
        } else {
            EXPECT_EQ(log.texts(LogType::Error),
                      Strings{"Failed to create texture set temp output dir: " + root.string()});
            EXPECT_TRUE(std::filesystem::is_empty(path("elsewhere")) ||
                        !std::filesystem::exists(path("elsewhere")));
        }
    }
}

TEST_F(PbrTextureSetTest, ArchivesOverTheirBoundsAreRefusedWhole)
{
    // 64 KiB of one letter deflates to a few hundred bytes.
    m_dir.put("big.png", std::string(65536, 'x'));
    ZipWriter writer;
    ASSERT_TRUE(writer.open(String(path("Bomb.zip").c_str())));
    for (const char *name : {"bomb_col.png", "bomb_nrm.png", "bomb_rough.png"})
        ASSERT_TRUE(writer.addFile(String(name), String(path("big.png").c_str()), 9));
    ASSERT_TRUE(writer.finish());
    ASSERT_LT(std::filesystem::file_size(path("Bomb.zip")), 4096u);

    struct Case {
        uint64_t entryBytes;
        uint64_t totalBytes;
        uint64_t resolved;
    };
    const Case cases[] = {
        {65535, 1 << 20, 0},       // one entry over its bound
        {65536, 3 * 65536 - 1, 0}, // every entry within, all of them over
        {65536, 3 * 65536, 3},     // exactly at both bounds
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entryBytes);
        SCOPED_TRACE(c.totalBytes);
        std::filesystem::remove_all(extractionRoot());
        impl::PbrTextureSet::setArchiveBounds(c.entryBytes, c.totalBytes);
        qx::test::LogCapture log;
        Set set;
        EXPECT_EQ(set->resolve(String(path("Bomb.zip").c_str())), c.resolved);
        impl::PbrTextureSet::setArchiveBounds(uint64_t(4) << 30, uint64_t(16) << 30);
        // Refused whole: nothing stays behind, not even a part of the archive.
        const auto left = std::distance(std::filesystem::directory_iterator(extractionRoot()),
                                        std::filesystem::directory_iterator());
        EXPECT_EQ(left, c.resolved ? 1 : 0);
        EXPECT_EQ(log.texts(LogType::Error).size(), c.resolved ? 0u : 1u);
    }
}

TEST_F(PbrTextureSetTest, AnEntryThatInflatesPastWhatItDeclaresIsRefused)
{
    m_dir.put("big.png", std::string(65536, 'x'));
    ZipWriter writer;
    ASSERT_TRUE(writer.open(String(path("Liar.zip").c_str())));
    ASSERT_TRUE(writer.addFile(String("liar_col.png"), String(path("big.png").c_str()), 9));
    ASSERT_TRUE(writer.finish());
    // The local and the central header both claim 1000 bytes.
    std::string bytes = m_dir.contents("Liar.zip");
    const auto claim = [&](const std::string &signature, size_t offset) {
        const size_t at = bytes.find(signature);
        ASSERT_NE(at, std::string::npos);
        const uint32_t size = 1000;
        bytes.replace(at + offset, 4, reinterpret_cast<const char *>(&size), 4);
    };
    claim(std::string("PK\x03\x04", 4), 22);
    claim(std::string("PK\x01\x02", 4), 24);
    m_dir.put("Liar.zip", bytes);

    qx::test::LogCapture log;
    Set set;
    EXPECT_EQ(set->resolve(String(path("Liar.zip").c_str())), 0u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(extractionRoot()),
                            std::filesystem::directory_iterator()),
              0);
    EXPECT_FALSE(log.texts(LogType::Error).empty());
}

TEST_F(PbrTextureSetTest, SetsMadeAndResolvedOnSeveralThreadsAgree)
{
    zip("Threads.zip", {"t_col.png", "t_nrm.png", "t_ao.png"});
    constexpr int s_threads = 4;
    std::vector<std::string> summaries(s_threads);
    std::vector<std::thread> threads;
    for (int i = 0; i < s_threads; ++i)
        threads.emplace_back([&, i] {
            Set set;
            if (set->extensions().count() == 11 &&
                set->resolve(String(path("Threads.zip").c_str())) == 3)
                summaries[i] = text(set->summary());
        });
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_FALSE(summaries[0].empty());
    for (const std::string &summary : summaries)
        EXPECT_EQ(summary, summaries[0]);
}

TEST_F(PbrTextureSetTest, HostileArchiveEntriesAreNotWritten)
{
    ZipWriter writer;
    ASSERT_TRUE(writer.open(String(path("evil.zip").c_str())));
    put("src/brick_col.png");
    ASSERT_TRUE(writer.addFile(String("brick_col.png"), String(path("src/brick_col.png").c_str()), 6));
    ASSERT_TRUE(writer.addFile(String("../../brick_nrm.png"),
                               String(path("src/brick_col.png").c_str()), 6));
    ASSERT_TRUE(writer.finish());

    qx::test::LogCapture log;
    Set set;
    EXPECT_EQ(set->resolve(String(path("evil.zip").c_str())), 1u);
    EXPECT_EQ(log.texts(LogType::Warning),
              Strings{"Unsupported file in zip archive: ../../brick_nrm.png"});
    const std::filesystem::path unpacked = std::filesystem::path(text(set->color())).parent_path();
    EXPECT_FALSE(std::filesystem::exists(unpacked.parent_path().parent_path() / "brick_nrm.png"));
    EXPECT_FALSE(std::filesystem::exists(unpacked.parent_path() / "brick_nrm.png"));
}

TEST_F(PbrTextureSetTest, AnArchiveThatIsNoneIsSearchedBesideItself)
{
    m_dir.put("brick_col.zip", "not a zip archive");
    put("brick_nrm.png");
    qx::test::LogCapture log;
    Set set;
    EXPECT_EQ(set->resolve(String(path("brick_col.zip").c_str())), 1u);
    EXPECT_EQ(log.texts(LogType::Error),
              Strings{"Failed to initialize zip archive: " + path("brick_col.zip")});
    EXPECT_EQ(text(set->normal()), path("brick_nrm.png"));
}

// A scene with a material and a texture set resolved from a folder of maps.
class PbrApplyTest : public PbrTextureSetTest {
protected:
    void SetUp() override
    {
        PbrTextureSetTest::SetUp();
        qx::test::LogCapture quiet; // the test program lacks the library's enum functions
        ASSERT_TRUE(scene.loadDefs(String()));
        scene->enableUndo();
    }

    // Resolves a set from the maps set/m_<keyword>.png.
    void maps(const Strings &keywords)
    {
        std::filesystem::remove_all(path("set"));
        for (const std::string &keyword : keywords)
            put("set/m_" + keyword + ".png");
        ASSERT_GT(set->resolve(String(path("set/m_" + keywords[0] + ".png").c_str())), 0u);
    }
    // The node and output feeding an input ("base.color"), or "-" when unconnected.
    std::string source(INode *node, const char *input) const
    {
        const IInput *in = node->findInput(String(input));
        if (!in)
            return "missing";
        const interfaces::IOutput *out = in->output();
        return out ? text(out->node()->name()) + "." + text(out->name()) : "-";
    }
    double real(INode *node, const char *input) const
    {
        double value = -1;
        const IInput *in = node->findInput(String(input));
        EXPECT_TRUE(in && in->get(value, false, nullptr)) << input;
        return value;
    }

    Scene scene;
    Set set;
};

TEST_F(PbrApplyTest, AMetallicRoughnessSetIsWiredIntoAPrincipledMaterial)
{
    maps({"col", "rough", "met", "nrm", "bump", "ao", "aniso"});
    INode *mat = scene->createNode(String("principled"), String("mat"), String());
    ASSERT_TRUE(set->applyTo(mat));

    EXPECT_EQ(source(mat, "normal"), "mat_normalTex.outNormal");
    EXPECT_EQ(source(mat, "opacity"), "-");
    EXPECT_EQ(source(mat, "base.color"), "mat_colorTex.outColor");
    EXPECT_EQ(source(mat, "base.weight"), "mat_aoTex.outAverage");
    EXPECT_EQ(source(mat, "base.metallic"), "mat_metallicTex.outAverage");
    EXPECT_EQ(source(mat, "base.metallicRoughness"), "mat_roughnessTex.outAverage");
    EXPECT_EQ(source(mat, "specular.weight"), "mat_metallicInvTex.outAverage");
    EXPECT_EQ(source(mat, "specular.roughness"), "mat_roughnessTex.outAverage");
    EXPECT_EQ(real(mat, "specular.roughness"), 50.0);
    EXPECT_EQ(real(mat, "specular.ior"), 1.5);
    EXPECT_EQ(source(mat, "subsurface.color"), "mat_colorTex.outColor");
    EXPECT_EQ(source(mat, "subsurface.weight"), "-");
    INode *bump = scene->findNode(String("mat_bumpTex"));
    ASSERT_NE(bump, nullptr);
    EXPECT_EQ(source(bump, "uvCoord"), "matTexform.outUV");
    EXPECT_EQ(text(bump->asPath()), path("set/m_bump.png"));
    bool inverted = false;
    const INode *metallicInv = scene->findNode(String("mat_metallicInvTex"));
    ASSERT_NE(metallicInv, nullptr);
    EXPECT_TRUE(metallicInv->input(String("invert"))->get(inverted, false, nullptr) && inverted);
    ASSERT_NE(scene->findNode(String("mat_anisoTex")), nullptr); // principled: made, unused

    // One undo step; applying again makes nothing new.
    EXPECT_EQ(strings(scene->undoList()).front(), "Undo PBR assignment");
    const uint64_t nodes = scene->nodeCount();
    ASSERT_TRUE(set->applyTo(mat));
    EXPECT_EQ(scene->nodeCount(), nodes);
    while (scene->canUndo() && strings(scene->undoList()).front() == "Undo PBR assignment")
        ASSERT_TRUE(scene->undo(1));
    EXPECT_EQ(scene->findNode(String("mat_colorTex")), nullptr);
    EXPECT_EQ(source(mat, "base.color"), "-");
    EXPECT_EQ(real(mat, "specular.roughness"), 10.0);
}

TEST_F(PbrApplyTest, ASpecularGlossinessSetDrivesTheSpecularLayer)
{
    maps({"col", "spec", "glos", "rough", "disp", "opa", "anisorot"});
    INode *mat = scene->createNode(String("uber"), String("u"), String());
    ASSERT_TRUE(set->applyTo(mat));
    EXPECT_EQ(source(mat, "specular.weight"), "u_specularTex.outAverage");
    EXPECT_EQ(source(mat, "specular.roughness"), "u_glossinessInvTex.outAverage");
    EXPECT_EQ(source(mat, "base.metallicRoughness"), "u_roughnessTex.outAverage");
    EXPECT_EQ(source(mat, "base.metallic"), "-");
    EXPECT_EQ(real(mat, "base.metallic"), 0.0);
    EXPECT_EQ(source(mat, "normal"), "u_displacementTex.outNormal");
    EXPECT_EQ(real(scene->findNode(String("u_displacementTex")), "strength"), 0.5);
    EXPECT_EQ(source(mat, "opacity"), "u_opacityTex.outAlpha");
    EXPECT_EQ(source(mat, "transmission.rotation"), "u_anisoRotationTex.outAverage");
    // "anisorot" also begins with "aniso": the one file fills both channels.
    EXPECT_EQ(source(mat, "base.anisotropy"), "u_anisoTex.outAverage");
}

TEST_F(PbrApplyTest, AZippedSetAppliedAndSavedPointsAtMapsKeptForLaterRuns)
{
    zip("Bricks.zip", {"brick_col.png", "brick_nrm.png", "brick_rough.png"});
    {
        Set zipped;
        INode *mat = scene->createNode(String("principled"), String("mat"), String());
        ASSERT_EQ(zipped->resolve(String(path("Bricks.zip").c_str())), 3u);
        ASSERT_TRUE(zipped->applyTo(mat));
        ASSERT_TRUE(scene->write(String(path("saved.vsa").c_str())));
    }

    // A later run reads the maps from the user's cache, where no process removes them.
    Scene reopened;
    {
        qx::test::LogCapture quiet;
        ASSERT_TRUE(reopened.loadDefs(String()));
    }
    ASSERT_TRUE(reopened->read(String(path("saved.vsa").c_str())));
    int maps = 0;
    for (const char *name : {"mat_colorTex", "mat_normalTex", "mat_roughnessTex"}) {
        SCOPED_TRACE(name);
        INode *texture = reopened->findNode(String(name));
        ASSERT_NE(texture, nullptr);
        const std::filesystem::path file(text(texture->asPath()));
        EXPECT_EQ(file.parent_path().parent_path(), extractionRoot());
        maps += std::filesystem::is_regular_file(file) ? 1 : 0;
    }
    EXPECT_EQ(maps, 3);
}

TEST_F(PbrApplyTest, APbrMaterialTakesThePathAndOthersAreRefused)
{
    maps({"col", "nrm"});
    INode *pbr = scene->createNode(String("pbr"), String("p"), String());
    const uint64_t nodes = scene->nodeCount();
    ASSERT_TRUE(set->applyTo(pbr));
    EXPECT_EQ(text(pbr->asPath()), path("set/m_col.png"));
    EXPECT_EQ(scene->nodeCount(), nodes);
    EXPECT_EQ(strings(scene->undoList()).front(), "Undo PBR assignment");

    qx::test::LogCapture log;
    EXPECT_FALSE(set->applyTo(nullptr));
    EXPECT_FALSE(set->applyTo(scene->createNode(String("plastic"), String(), String())));
    Set empty;
    EXPECT_FALSE(empty->applyTo(pbr));
    EXPECT_EQ(log.texts(LogType::Error),
              (Strings{"Cannot apply PBR texture set to other than PBR, Uber, or Principled "
                       "materials.",
                       "Cannot apply PBR texture set with zero resolved paths."}));
}

} // namespace
} // namespace qx::vantu_sdk::test
