#include "renderer/environment/ibl.h"

#include "environmentscene.h"
#include "renderer/core/randommanager.h"
#include "renderer/image/imagefilesystem.h"
#include "renderer/scene/instance.h"
#include "renderer/scene/scene.h"
#include "support/chisquare.h"
#include "support/logcapture.h"
#include "support/scratchdir.h"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace qx::vantu::test {
namespace {

constexpr double pi = 3.141592653589793;

// Writes a float RGB image, pixels row by row.
void writeImage(const std::string &path, int width, int height, const std::vector<float> &rgb)
{
    std::unique_ptr<OIIO::ImageOutput> output = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(output) << path;
    const OIIO::ImageSpec spec(width, height, 3, OIIO::TypeDesc::FLOAT);
    ASSERT_TRUE(output->open(path, spec)) << output->geterror();
    ASSERT_TRUE(output->write_image(OIIO::TypeDesc::FLOAT, rgb.data()));
    ASSERT_TRUE(output->close());
}

// A width x height image of grey value, with the listed pixels (x, y, value) set apart.
struct Texel {
    int x, y;
    float r, g, b;
};
std::vector<float> image(int width, int height, float grey, std::initializer_list<Texel> texels)
{
    std::vector<float> rgb(size_t(width) * height * 3, grey);
    for (const Texel &t : texels) {
        float *p = &rgb[(size_t(t.y) * width + t.x) * 3];
        p[0] = t.r;
        p[1] = t.g;
        p[2] = t.b;
    }
    return rgb;
}

class IblTest : public ::testing::Test {
protected:
    IblTest() { dome = nodes.create("imageDome", "dome"); }

    // Points the dome at a new image file and initialises the dome for purpose.
    void load(const std::vector<float> &rgb, int width, int height,
              EnumTypeIllumination purpose = EnumTypeIllumination::Illumination)
    {
        const std::string name = "dome" + std::to_string(++m_files);
        writeImage(dir.path(name + ".exr"), width, height, rgb);
        dome.setPath(String(dir.dir().c_str()), String(name.c_str()), String(".exr"));
        ibl.initialize(files, dome, vantu_sdk::Node(), purpose);
        ASSERT_TRUE(ibl.emitter.image);
    }

    // Prepares for a scene of bounding radius 2 and traces the wavelengths of offset 0.4.
    void prepare()
    {
        scene.boundsRadius = 2.0;
        ibl.onPrepare(scene);
        ibl.onUpdateWavelengths(conversion);
        ibl.emitter.sceneRadius = 2.0;
        ibl.emitter.onPrepare();
        ibl.emitter.onUpdateWavelengths(conversion);
    }

    SpecF lookup(const double3 &d, EnumTypeIllumination purpose, float2 film = {0.5f, 0.5f})
    {
        Impact impact;
        ibl.map.onGenerateImpactWithAtmosphere(impact, d, 2);
        SpecF radiance;
        ibl.onComputeImpactRadiance(radiance, d, impact, film, purpose);
        return radiance;
    }

    // The dome's radiance of a linear RGB colour.
    SpecF radianceOf(float r, float g, float b) const
    {
        SpecF out;
        const float scale = float(ibl.emitter.luminanceScale / ibl.emitter.luminousIntegral);
        for (uint32_t i = 0; i < 8; ++i) {
            const Rgb &row = conversion.emissionRows[i];
            out[i] = std::max(0.0f, row.r * r + row.g * g + row.b * b) * scale;
        }
        return out;
    }

    qx::test::ScratchDir dir;
    EnvironmentScene nodes;
    vantu_sdk::Node dome;
    ImageFileSystem files;
    Scene scene;
    ColorConversion conversion = conversionAt(0.4f);
    Ibl ibl;

private:
    int m_files = 0;
};

TEST_F(IblTest, ReportsImagesThatCannotBeRead)
{
    qx::test::LogCapture log;
    // No path: black, and nothing to report.
    ibl.initialize(files, dome, vantu_sdk::Node(), EnumTypeIllumination::Illumination);
    EXPECT_TRUE(log.texts(LogType::Error).empty());
    EXPECT_FALSE(ibl.emitter.image);

    const std::string missing = dir.path("missing.exr");
    dome.setPath(String(dir.dir().c_str()), String("missing"), String(".exr"));
    ibl.initialize(files, dome, vantu_sdk::Node(), EnumTypeIllumination::Illumination);
    ASSERT_EQ(log.texts(LogType::Error).size(), 1u);
    EXPECT_EQ(log.texts(LogType::Error)[0], "IBL file not found: " + missing);

    log.clear();
    dir.put("broken.exr", "not an image");
    dome.setPath(String(dir.dir().c_str()), String("broken"), String(".exr"));
    ibl.initialize(files, dome, vantu_sdk::Node(), EnumTypeIllumination::Illumination);
    ASSERT_EQ(log.texts(LogType::Error).size(), 1u);
    EXPECT_EQ(log.texts(LogType::Error)[0], "IBL file could not be opened: " + dir.path("broken.exr"));
    EXPECT_TRUE(ibl.emitter.imageChanged);

    // A black dome: no shape, no emitter, no radiance.
    prepare();
    Intersector *intersector = &ibl.map;
    Emitter *emitter = &ibl.emitter;
    ibl.onGetIntersectorAndEmitter(intersector, emitter);
    EXPECT_EQ(intersector, nullptr);
    EXPECT_EQ(emitter, nullptr);
    for (float lane : lookup(unit(0.2, 0.1, 0.5), EnumTypeIllumination::Background).values)
        EXPECT_EQ(lane, 0.0f);
}

TEST_F(IblTest, NearlyUniformImageHasNoTable)
{
    // The brightest pixel sum is at most 16 times the darkest.
    load(image(8, 4, 0.5f, {{3, 1, 8.0f, 8.0f, 8.0f}}), 8, 4);
    EXPECT_EQ(ibl.map.samplingFlags & IblSphericalMap::NearlyUniform, 1u);
    EXPECT_EQ(ibl.map.cdf.cdf.count, 0u);
    EXPECT_TRUE(ibl.emitter.emitterFlags & EmitterFlag::NonIlluminating);
    Intersector *intersector = nullptr;
    Emitter *emitter = nullptr;
    ibl.onGetIntersectorAndEmitter(intersector, emitter);
    EXPECT_EQ(intersector, &ibl.map);
    EXPECT_EQ(emitter, &ibl.emitter);

    // Brighter than 16 times: a table, and the dome lights the scene.
    load(image(8, 4, 0.5f, {{3, 1, 9.0f, 8.0f, 8.0f}}), 8, 4);
    EXPECT_EQ(ibl.map.samplingFlags, 0u);
    EXPECT_EQ(ibl.map.cdf.cdf.count, IblSphericalMap::cellCount);
    EXPECT_FALSE(ibl.emitter.emitterFlags & EmitterFlag::NonIlluminating);

    // Only the illumination dome gets a table; the others clear the flag.
    ibl.emitter.emitterFlags |= EmitterFlag::NonIlluminating;
    Ibl background;
    background.emitter.emitterFlags |= EmitterFlag::NonIlluminating;
    background.initialize(files, dome, vantu_sdk::Node(), EnumTypeIllumination::Background);
    EXPECT_EQ(background.map.cdf.cdf.count, 0u);
    EXPECT_FALSE(background.emitter.emitterFlags & EmitterFlag::NonIlluminating);
}

// Every cell of the table is weighted by the pixels under it, in every row and column (the
// rows are filled in parallel parts): brighter than the mean gives a density, darker none.
TEST_F(IblTest, EveryCellOfTheTableFollowsThePixelUnderIt)
{
    const int width = 16, height = 8;
    const std::initializer_list<Texel> bright = {{0, 0, 9.0f, 9.0f, 9.0f},
                                                 {15, 7, 9.0f, 9.0f, 9.0f},
                                                 {15, 0, 9.0f, 9.0f, 9.0f},
                                                 {0, 7, 9.0f, 9.0f, 9.0f},
                                                 {7, 3, 9.0f, 9.0f, 9.0f}};
    load(image(width, height, 0.05f, bright), width, height);
    prepare();
    const Instance instance(2, vantu_sdk::Node(), 0, ibl.map, Matrix4d(), ibl.emitter,
                            FaceMaterials(), 0);
    const auto isBright = [&](uint32_t x, uint32_t y) {
        for (const Texel &t : bright)
            if (uint32_t(t.x) == x && uint32_t(t.y) == y)
                return true;
        return false;
    };
    const uint32_t cellsPerPixel = IblSphericalMap::columns / width;
    ASSERT_EQ(IblSphericalMap::rows / height, cellsPerPixel);
    uint64_t wrong = 0;
    for (uint32_t row = 0; row < IblSphericalMap::rows; ++row)
        for (uint32_t column = 0; column < IblSphericalMap::columns; ++column) {
            const double pdf =
                ibl.map.onComputePdfAreaSample(row * IblSphericalMap::columns + column, instance);
            if ((pdf > 0.0) != isBright(column / cellsPerPixel, row / cellsPerPixel))
                ++wrong;
        }
    EXPECT_EQ(wrong, 0u);
}

// The whole cumulative table, bit for bit, against the cell rule written out plainly: each cell
// the largest of its pixels' coverage times weight (a pixel's largest channel, up to the
// image's largest channel sum, when its channel sum is at least the mean, else 0), the sums
// taken in order from a table of the cells. Images smaller than the grid, larger than it in one
// direction, with more pixels than it has cells, with sizes that do not divide it, sparse and
// dense.
TEST_F(IblTest, TableFollowsTheCellRuleBitForBit)
{
    struct Case {
        const char *name;
        int width, height;
        float brightShare;
    };
    const Case cases[] = {
        {"a sky carried by its sun", 128, 64, 0.01f},
        {"dense, odd sizes", 7, 5, 0.6f},
        {"wider than the grid", 2111, 37, 0.3f},
        {"more pixels than cells", 2200, 1000, 0.02f},
    };
    std::mt19937 random(11);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t width = uint32_t(c.width), height = uint32_t(c.height);
        std::vector<float> rgb(size_t(width) * height * 3);
        for (size_t i = 0; i < rgb.size(); i += 3) {
            const float scale = uniform(random) < c.brightShare ? 50.0f : 0.2f;
            for (size_t k = 0; k < 3; ++k)
                rgb[i + k] = scale * uniform(random);
        }
        load(rgb, c.width, c.height);
        ASSERT_EQ(ibl.map.samplingFlags, 0u);

        const auto pixel = [&](uint32_t x, uint32_t y) {
            return &rgb[(size_t(y) * width + x) * 3];
        };
        float maximum = 0.0f;
        double total = 0.0;
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                const float *p = pixel(x, y);
                maximum = std::max(maximum, p[0] + p[1] + p[2]);
                total += p[0] + p[1] + p[2];
            }
        const float pixels = float(width) * float(height);
        const auto weight = [&](uint32_t x, uint32_t y) {
            const float *p = pixel(x, y);
            if (!(double((p[0] + p[1] + p[2]) * pixels) >= total))
                return 0.0f;
            return std::min(std::max({p[0], p[1], p[2]}), maximum);
        };
        const auto overlap = [](float a0, float a1, float b0, float b1) {
            return std::min(a1, b1) - std::max(a0, b0);
        };
        const float cellWidth = float(width) / 2048.0f, cellHeight = float(height) / 1024.0f;
        PdfValuesDouble cells;
        ASSERT_TRUE(cells.create(IblSphericalMap::cellCount));
        for (uint32_t row = 0; row < 1024; ++row)
            for (uint32_t column = 0; column < 2048; ++column) {
                const float x0 = float(column) * cellWidth, x1 = float(column + 1) * cellWidth;
                const float y0 = float(row) * cellHeight, y1 = float(row + 1) * cellHeight;
                float value = 0.0f;
                for (uint32_t py = uint32_t(y0); py <= uint32_t(y1) && py < height; ++py)
                    for (uint32_t px = uint32_t(x0); px <= uint32_t(x1) && px < width; ++px) {
                        const float cy = overlap(float(py), float(py) + 1.0f, y0, y1);
                        const float cx = overlap(float(px), float(px) + 1.0f, x0, x1);
                        if (cx >= 0.0f && cy >= 0.0f)
                            value = std::max(value, cx * cy * weight(px, py));
                    }
                cells[row * 2048 + column] = value;
            }
        CdfValuesFloat expected;
        expected.createFromPdf(cells);

        const Vector<float> &table = ibl.map.cdf.cdf;
        ASSERT_EQ(table.count, expected.cdf.count);
        uint64_t differing = 0;
        for (uint64_t i = 0; i < table.count; ++i)
            differing += std::memcmp(&table[i], &expected.cdf[i], sizeof(float)) != 0;
        EXPECT_EQ(differing, 0u);
        EXPECT_EQ(ibl.map.cdf.belowTotal, expected.belowTotal);
        EXPECT_EQ(ibl.map.cdf.invTotal, expected.invTotal);
    }
}

// The table against probabilities worked out by hand, not by the weight rule: each image's
// weighted pixels cover whole blocks of cells (4 x 2 pixels: 512 x 512 cells each; 4 x 4: 512 x
// 256; 2 x 1: 1024 x 1024), and a block's share is its pixel's largest channel over the sum of
// those of the pixels brighter than the mean. Darker pixels and the cells beyond a block add
// nothing; the table weights cells, not solid angle, so a cap at a pole draws as often as a
// band at the equator of the same brightness, and its density is that much higher.
TEST_F(IblTest, TableMatchesHandWorkedImages)
{
    struct Block {
        uint32_t row0, row1, column0, column1; // cells [row0, row1) x [column0, column1)
        double probability;
    };
    struct Case {
        const char *name;
        int width, height;
        float grey;
        std::vector<Texel> texels;
        std::vector<Block> blocks;
    };
    const Case cases[] = {
        // Sum 13 against a mean of 15.1 / 8: the only weighted pixel takes everything.
        {"one bright texel", 4, 2, 0.1f, {{1, 0, 10.0f, 2.0f, 1.0f}}, {{0, 512, 512, 1024, 1.0}}},
        // Equal sums of 6, largest channels 6 and 2: three quarters and one quarter (a rule of
        // the channel sum would give halves).
        {"two bright texels of one sum",
         4,
         2,
         0.05f,
         {{0, 0, 6.0f, 0.0f, 0.0f}, {3, 1, 2.0f, 2.0f, 2.0f}},
         {{0, 512, 0, 512, 0.75}, {512, 1024, 1536, 2048, 0.25}}},
        // A two-texel image: the right half of the sphere, every row alike.
        {"a two-texel image", 2, 1, 0.0f, {{0, 0, 0.1f, 0.1f, 0.1f}, {1, 0, 4.0f, 1.0f, 0.0f}},
         {{0, 1024, 1024, 2048, 1.0}}},
        // The top and the bottom pixel rows hold the poles: the same share each.
        {"both poles",
         4,
         4,
         0.05f,
         {{1, 0, 5.0f, 5.0f, 5.0f}, {2, 3, 5.0f, 5.0f, 5.0f}},
         {{0, 256, 512, 1024, 0.5}, {768, 1024, 1024, 1536, 0.5}}},
    };
    constexpr uint32_t columns = IblSphericalMap::columns;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> rgb(size_t(c.width) * c.height * 3, c.grey);
        for (const Texel &t : c.texels) {
            float *p = &rgb[(size_t(t.y) * c.width + t.x) * 3];
            p[0] = t.r;
            p[1] = t.g;
            p[2] = t.b;
        }
        load(rgb, c.width, c.height);
        ASSERT_EQ(ibl.map.samplingFlags, 0u);
        const Vector<float> &table = ibl.map.cdf.cdf;
        ASSERT_EQ(table.count, IblSphericalMap::cellCount);

        const auto cellProbability = [&](uint32_t row, uint32_t column) {
            for (const Block &b : c.blocks)
                if (row >= b.row0 && row < b.row1 && column >= b.column0 && column < b.column1)
                    return b.probability / (double(b.row1 - b.row0) * (b.column1 - b.column0));
            return 0.0;
        };
        // The running sums are floats: each within half an ulp of 1 of the exact one.
        double expected = 0.0;
        uint64_t off = 0, moved = 0;
        for (uint32_t row = 0; row < IblSphericalMap::rows; ++row)
            for (uint32_t column = 0; column < columns; ++column) {
                const uint64_t i = uint64_t(row) * columns + column;
                const double p = cellProbability(row, column);
                expected += p;
                off += std::fabs(double(table[i]) - expected) > 2.0 * 0x1p-24;
                moved += p == 0.0 && table[i] != (i == 0 ? 0.0f : table[i - 1]);
            }
        EXPECT_EQ(off, 0u);
        EXPECT_EQ(moved, 0u);
        EXPECT_EQ(table[table.count - 1], 1.0f);
    }

    // The density at the north pole's first cell of the bright block: its probability over its
    // area on the sphere of radius 2, between z = 1 and cos(pi / 1024). Its running sums are
    // below 1/256, where a float holds them to about 3e-5 of the cell's share.
    prepare();
    const Instance instance(2, vantu_sdk::Node(), 0, ibl.map, Matrix4d(), ibl.emitter,
                            FaceMaterials(), 0);
    const double cellArea = 4.0 * 2.0 * pi * (1.0 - std::cos(pi / 1024.0)) / columns;
    const double share = 0.5 / (256.0 * 512.0);
    EXPECT_NEAR(ibl.map.onComputePdfAreaSample(600, instance), share / cellArea,
                1e-4 * share / cellArea);
    // Cells beside the block and the equator's cells draw nothing.
    EXPECT_EQ(ibl.map.onComputePdfAreaSample(511, instance), 0.0);
    EXPECT_EQ(ibl.map.onComputePdfAreaSample(512 * columns + 600, instance), 0.0);
}

// Directions drawn from the table, binned on a 32 x 16 latitude-longitude grid found from the
// directions themselves, against the sampling density integrated over each bin.
TEST_F(IblTest, ImportanceSamplingFollowsItsPdf)
{
    // One bright texel, one half as bright, the rest dark (below the mean: never drawn).
    const int width = 16, height = 8;
    load(image(width, height, 0.05f, {{5, 2, 40.0f, 30.0f, 20.0f}, {12, 6, 0.0f, 20.0f, 5.0f}}),
         width, height);
    prepare();
    const double radius = 2.0;
    const IblSphericalMap &map = ibl.map;
    const Instance instance(2, vantu_sdk::Node(), 0, ibl.map, Matrix4d(), ibl.emitter,
                            FaceMaterials(), 0);

    const int binColumns = 32, binRows = 16, bins = binColumns * binRows;
    std::vector<double> expected(bins, 0.0), observed(bins, 0.0);
    double total = 0.0;
    for (uint32_t row = 0; row < 1024; ++row) {
        const double cellArea = radius * radius * (2 * pi / 2048) *
                                (std::cos(pi * row / 1024) - std::cos(pi * (row + 1) / 1024));
        for (uint32_t column = 0; column < 2048; ++column) {
            const uint32_t cell = row * 2048 + column;
            const double probability = map.onComputePdfAreaSample(cell, instance) * cellArea;
            expected[(row / 64) * binColumns + column / 64] += probability;
            total += probability;
        }
    }
    EXPECT_NEAR(total, 1.0, 1e-4);
    // A dark cell has density 0 (direct-light density -1).
    const uint32_t darkCell = 100 * 2048 + 100;
    EXPECT_EQ(map.onComputePdfAreaSample(darkCell, instance), 0.0);
    EXPECT_EQ(map.onComputePdfAreaSampleDL(instance, {}, {}, darkCell, nullptr, {}, {}, true,
                                           false),
              -1.0);

    StandardRandomManager random;
    const int samples = 200000;
    for (int s = 0; s < samples; ++s) {
        SurfaceSample sample;
        const double u = random.uniformDouble();
        ASSERT_TRUE(map.onGenerateAreaSample(sample, instance, u, random.uniformDouble2()));
        const double3 d = sample.position;
        ASSERT_NEAR(d.x * d.x + d.y * d.y + d.z * d.z, 1.0, 1e-9);
        ASSERT_NEAR(sample.normal.x, -d.x, 1e-6);
        ASSERT_NEAR(sample.normal.z, -d.z, 1e-6);
        ASSERT_EQ(sample.pdf, map.onComputePdfAreaSample(sample.element, instance));
        // Latitude-longitude coordinates of the direction: v from the zenith, u with
        // x = cos(2 pi (u + 1/4)), y = -sin(2 pi (u + 1/4)).
        const double v = std::acos(std::clamp(d.z, -1.0, 1.0)) / pi;
        double u2 = std::atan2(-d.y, d.x) / (2 * pi) - 0.25;
        u2 -= std::floor(u2);
        const int bx = std::min(int(u2 * binColumns), binColumns - 1);
        const int by = std::min(int(v * binRows), binRows - 1);
        observed[by * binColumns + bx] += 1.0;
    }
    for (double &value : expected)
        value *= samples;
    int dof = 0;
    const double statistic = chiSquare(observed, expected, dof);
    ASSERT_GT(dof, 0);
    EXPECT_LT(statistic, chiSquareThreshold(dof, 0.01)) << "dof " << dof;
}

TEST_F(IblTest, DirectLightSamplesFaceTheReceiver)
{
    load(image(16, 8, 0.05f, {{5, 2, 40.0f, 30.0f, 20.0f}, {12, 6, 0.0f, 20.0f, 5.0f}}), 16, 8);
    prepare();
    const Instance instance(2, vantu_sdk::Node(), 0, ibl.map, Matrix4d(), ibl.emitter,
                            FaceMaterials(), 0);
    StandardRandomManager random;
    int facingCount = 0, behindCount = 0;
    for (int s = 0; s < 2000; ++s) {
        const double u = random.uniformDouble();
        const double2 u12 = random.uniformDouble2();
        SurfaceSample sample;
        sample.position = {0.5, -0.25, 1.0};
        sample.normal = {0.0f, 0.0f, 1.0f};
        if (ibl.map.onGenerateAreaSampleDL(sample, instance, nullptr, u, u12, 0.3, true, false)) {
            ++facingCount;
            const double3 d{(sample.position.x - 0.5) / 2.0, (sample.position.y + 0.25) / 2.0,
                            (sample.position.z - 1.0) / 2.0};
            EXPECT_GE(d.z, 1e-6);
            EXPECT_NEAR(d.x * d.x + d.y * d.y + d.z * d.z, 1.0, 1e-9);
            EXPECT_NEAR(sample.normal.z, -d.z, 1e-6);
        }
        SurfaceSample behind;
        behind.position = {0.5, -0.25, 1.0};
        behind.normal = {0.0f, 0.0f, 1.0f};
        if (ibl.map.onGenerateAreaSampleDL(behind, instance, nullptr, u, u12, 0.3, false, false))
            ++behindCount;
        SurfaceSample any;
        any.position = {0.5, -0.25, 1.0};
        any.normal = {0.0f, 0.0f, 1.0f};
        EXPECT_TRUE(
            ibl.map.onGenerateAreaSampleDL(any, instance, nullptr, u, u12, 0.3, true, true));
    }
    // The bright texels lie in the upper and the lower half.
    EXPECT_GT(facingCount, 0);
    EXPECT_GT(behindCount, 0);
    EXPECT_EQ(facingCount + behindCount, 2000);
}

TEST_F(IblTest, TransformsOfTheNode)
{
    EnvironmentScene::set(dome, "scale", vantu_sdk::Vec2d{0.0, 200.0});
    EnvironmentScene::set(dome, "offset", vantu_sdk::Vec2d{10.0, 0.0});
    vantu_sdk::Mat3d singular = vantu_sdk::Mat3d::identity;
    singular.m[8] = 0.0;
    EnvironmentScene::set(dome, "xform", singular);
    load(image(4, 2, 1.0f, {}), 4, 2);
    EXPECT_EQ(ibl.map.uvScale.x, 0.0001f);
    EXPECT_EQ(ibl.map.uvScale.y, 2.0f);
    EXPECT_EQ(ibl.map.uvScaleInverse.x, float(1.0 / 0.0001));
    EXPECT_EQ(ibl.map.uvOffset.x, 0.1f);
    EXPECT_TRUE(ibl.map.uvTransform);
    // A determinant of 0: no rotation.
    EXPECT_FALSE(ibl.map.hasXform);

    const double c = std::cos(0.4), s = std::sin(0.4);
    vantu_sdk::Mat3d rotation = vantu_sdk::Mat3d::identity;
    rotation.m[0] = c;
    rotation.m[1] = -s;
    rotation.m[3] = s;
    rotation.m[4] = c;
    EnvironmentScene::set(dome, "xform", rotation);
    EnvironmentScene::set(dome, "scale", vantu_sdk::Vec2d{100.0, 100.0});
    EnvironmentScene::set(dome, "offset", vantu_sdk::Vec2d{0.0, 0.0});
    load(image(4, 2, 1.0f, {}), 4, 2);
    EXPECT_FALSE(ibl.map.uvTransform);
    EXPECT_TRUE(ibl.map.hasXform);
    const double expectedInverse[9] = {c, s, 0, -s, c, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(ibl.map.xformInverse[i], expectedInverse[i], 1e-15) << i;
}

TEST_F(IblTest, RadianceOfTheImage)
{
    EnvironmentScene::set(dome, "luminance", 5000.0);
    EnvironmentScene::set(dome, "multiplier", 2.0);
    // A white image of value 1 has the dome's luminance.
    load(image(8, 4, 1.0f, {}), 8, 4);
    prepare();
    EXPECT_EQ(ibl.emitter.luminanceScale, 10000.0f);
    const SpecF white = lookup(unit(0.3, -0.2, 0.5), EnumTypeIllumination::Reflection);
    const SpecF expected = radianceOf(1, 1, 1);
    float luminance = 0.0f;
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_FLOAT_EQ(white[i], expected[i]);
        luminance += white[i];
    }
    EXPECT_GT(luminance, 0.0f);

    // A hemispherical dome is black for rays going down, lit for rays going up.
    EnvironmentScene::set(dome, "hemispherical", true);
    prepare();
    for (float lane : lookup(unit(0.3, 0.1, -0.4), EnumTypeIllumination::Reflection).values)
        EXPECT_EQ(lane, 0.0f);
    EXPECT_GT(lookup(unit(0.3, 0.1, 0.4), EnumTypeIllumination::Reflection)[3], 0.0f);
    EmitterSample sample;
    SpecF traced;
    ibl.emitter.onTraceRadiance(traced, sample, unit(0, 0.1, -1e-7), nullptr);
    EXPECT_EQ(traced[2], 0.0f);
    ibl.emitter.onTraceRadiance(traced, sample, unit(0, 0.1, -0.5), nullptr);
    EXPECT_FLOAT_EQ(traced[2], expected[2]);
}

TEST_F(IblTest, IlluminationReadsTheNearestPixel)
{
    // Two columns of different colours: between their centres bilinear lookups blend them.
    std::vector<float> rgb = image(2, 1, 0.0f, {{0, 0, 1.0f, 0.0f, 0.0f}, {1, 0, 0.0f, 0.0f, 1.0f}});
    load(rgb, 2, 1);
    prepare();
    EXPECT_TRUE(ibl.emitter.bilinear);
    // u = 0.4 of the image: in column 0, 0.1 of a pixel left of the border (weights 0.7, 0.3).
    const double a = 0.4 + 0.25;
    const double3 d{std::cos(2 * pi * a), -std::sin(2 * pi * a), 0.0};
    const SpecF nearest = lookup(d, EnumTypeIllumination::Illumination);
    const SpecF blended = lookup(d, EnumTypeIllumination::Reflection);
    const SpecF red = radianceOf(1, 0, 0);
    const SpecF mix = radianceOf(0.7f, 0, 0.3f);
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_FLOAT_EQ(nearest[i], red[i]);
        EXPECT_NEAR(blended[i], mix[i], 1e-4f * (mix[i] + 1e-3f));
    }
    // Columns wrap: u = 0.1 blends column 0 with the last column.
    EXPECT_NEAR(ibl.emitter.getRgbBilinear(0.1f, 0.5f).x, 0.7f, 1e-6f);
    EXPECT_NEAR(ibl.emitter.getRgbBilinear(0.1f, 0.5f).z, 0.3f, 1e-6f);
    // Rows are held at the ends.
    EXPECT_NEAR(ibl.emitter.getRgbBilinear(0.25f, 0.01f).x, 1.0f, 1e-6f);

    // Without interpolation every purpose reads the nearest pixel.
    EnvironmentScene::set(dome, "interpolation", "none");
    load(rgb, 2, 1);
    prepare();
    const SpecF plain = lookup(d, EnumTypeIllumination::Reflection);
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(plain[i], red[i]);
}

TEST_F(IblTest, CameraProjections)
{
    // A 2:1 image on a 16:9 render: the whole image, black bands above and below.
    EnvironmentScene::set(dome, "projection", "cameraFit");
    load(image(8, 4, 0.25f, {}), 8, 4);
    prepare();
    ibl.setProjection({1920, 1080});
    EXPECT_EQ(ibl.emitter.projection, IblEmitter::CameraFit);
    EXPECT_FLOAT_EQ(ibl.emitter.cameraScale.x, 1.0f);
    EXPECT_FLOAT_EQ(ibl.emitter.cameraScale.y, 1.125f);
    EXPECT_FLOAT_EQ(ibl.emitter.cameraOffset.x, 0.0f);
    EXPECT_FLOAT_EQ(ibl.emitter.cameraOffset.y, -0.0625f);
    for (float lane : lookup(unit(0, 0, 1), EnumTypeIllumination::Background, {0.5f, 0.02f}).values)
        EXPECT_EQ(lane, 0.0f);

    // Stretched: the film's centre reads the image's centre whatever the direction.
    std::vector<float> rgb = image(4, 2, 0.0f, {{2, 1, 0.5f, 0.5f, 0.5f}});
    EnvironmentScene::set(dome, "projection", "CAMERASTRETCH");
    EnvironmentScene::set(dome, "interpolation", "none");
    load(rgb, 4, 2);
    prepare();
    EXPECT_EQ(ibl.emitter.projection, IblEmitter::CameraStretch);
    const SpecF centre = radianceOf(0.5f, 0.5f, 0.5f);
    for (const double3 &d : {unit(0, 0, 1), unit(1, 0.3, -0.6)}) {
        const SpecF seen = lookup(d, EnumTypeIllumination::Background, {0.5f, 0.5f});
        for (uint32_t i = 0; i < 8; ++i)
            EXPECT_FLOAT_EQ(seen[i], centre[i]);
    }
    // Only camera rays see the projection; outside the film is black.
    EXPECT_EQ(lookup(unit(0, 0, 1), EnumTypeIllumination::Background, {1.0f, 0.5f})[0], 0.0f);
    EXPECT_EQ(lookup(unit(0, 0, 1), EnumTypeIllumination::Reflection, {0.5f, 0.5f})[0], 0.0f);
}

TEST_F(IblTest, LightPathsStartOnTheDome)
{
    load(image(4, 2, 1.0f, {}), 4, 2);
    prepare();
    ibl.emitter.sceneCenter = {1.0, 2.0, 3.0};
    const double3 d = unit(0.3, -0.4, 0.5);
    const TangentFrame frame = TangentFrame::fromNormal({float(-d.x), float(-d.y), float(-d.z)});
    SpecF weight;
    double3 origin, direction;
    const double pdf = ibl.emitter.onTrace(weight, origin, d, direction, frame, {0.5, 0.5});
    EXPECT_DOUBLE_EQ(pdf, 1.0 / pi);
    EXPECT_EQ(ibl.emitter.onTracePdf({0, 0, 1}, d, frame), 1.0 / pi);
    for (float lane : weight.values)
        EXPECT_FLOAT_EQ(lane, float(pi));
    EXPECT_NEAR(direction.x, frame.normal.x, 1e-7);
    EXPECT_NEAR(direction.z, frame.normal.z, 1e-7);
    // The disk's centre for u = (0.5, 0.5): the ray starts 1.01 radii out along d.
    EXPECT_NEAR(origin.x, 1.0 + 1.01 * 2.0 * d.x, 1e-9);
    EXPECT_NEAR(origin.y, 2.0 + 1.01 * 2.0 * d.y, 1e-9);
    EXPECT_NEAR(origin.z, 3.0 + 1.01 * 2.0 * d.z, 1e-9);
    // Elsewhere on the disk: the offset is perpendicular to d and at most one radius.
    ibl.emitter.onTrace(weight, origin, d, direction, frame, {0.9, 0.2});
    const double3 offset{origin.x - 1.0 - 2.02 * d.x, origin.y - 2.0 - 2.02 * d.y,
                         origin.z - 3.0 - 2.02 * d.z};
    EXPECT_NEAR(offset.x * d.x + offset.y * d.y + offset.z * d.z, 0.0, 1e-6);
    EXPECT_LE(std::sqrt(offset.x * offset.x + offset.y * offset.y + offset.z * offset.z),
              2.0 + 1e-9);
}

} // namespace
} // namespace qx::vantu::test
