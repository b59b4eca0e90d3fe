#include "renderer/image/vsieffects.h"

#include "../cameras/camerascene.h"
#include "renderer/cameras/tonemapping.h"
#include "renderer/image/vsi.h"
#include "support/logcapture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qx::vantu {
namespace {

using test::CameraScene;

TEST(VsiBloom, DiffusionAndBrightPassFollowTheGlareModel)
{
    struct Angle {
        float diffusion, degrees, tolerance;
    };
    const Angle angles[] = {{1.0f, 4.0f, 1e-4f}, {10.0f, 0.5f, 1e-4f}, {0.5f, 752.0f, 0.1f}};
    for (const Angle &a : angles)
        EXPECT_NEAR(bloomMaxAngle(a.diffusion), a.degrees, a.tolerance) << a.diffusion;

    struct Weight {
        float luminance, weight, tolerance;
    };
    const Weight weights[] = {{1.3f, 0.5f, 1e-6f},   {0.0f, 2.26e-6f, 1e-7f}, {1.0f, 0.047f, 1e-3f},
                              {1.6f, 0.953f, 1e-3f}, {81.5f, 1.0f, 0.0f},     {1e30f, 1.0f, 0.0f}};
    for (const Weight &w : weights)
        EXPECT_NEAR(bloomWeight(w.luminance), w.weight, w.tolerance) << w.luminance;
}

// A render state bound to a camera whose sensor blooms, with effect planes of 16 x 12.
class VsiBloomTest : public ::testing::Test {
protected:
    void make(double diffusion, double smear)
    {
        ASSERT_TRUE(m.scene->settings(true)->input(String("camera"))->setNode(m.camera));
        CameraScene::set(m.sensor, "bloom.apply", String("atEnd"));
        CameraScene::set(m.sensor, "bloom.uniform", diffusion);
        CameraScene::set(m.sensor, "bloom.vertical", smear);
        m_vsi.setScene(m.scene);
        ASSERT_TRUE(m_vsi.buffers.cameraEffects.allocate(16, 12));
    }
    const FilterFloat &kernel() const { return m_vsi.camera.bloomKernels.kernels[1]; }
    static double sum(const ImageFloat &image)
    {
        double total = 0.0;
        for (uint32_t i = 0; i < image.count; ++i)
            total += image[i];
        return total;
    }

    CameraScene m;
    Vsi m_vsi;
    vsi::Linear m_identity{1.0f};
};

TEST_F(VsiBloomTest, TheKernelIsNormalisedAndCarriesTheSmear)
{
    qx::test::LogCapture log;
    make(0.0, 0.5);
    buildBloomKernel(m_vsi.camera, {16, 12}, 2);
    EXPECT_TRUE(m_vsi.camera.bloomBuilt);
    EXPECT_EQ(m_vsi.camera.bloomKernels.builtFor.x, 0.0f);
    EXPECT_EQ(m_vsi.camera.bloomKernels.builtFor.y, 0.5f);
    // Only the streak: the central column of the 32 x 32 kernel, 1/32 per cell.
    ASSERT_EQ(kernel().width, 32u);
    ASSERT_EQ(kernel().height, 32u);
    EXPECT_NEAR(kernel().at(16, 5), 1.0f / 32.0f, 1e-7);
    EXPECT_EQ(kernel().at(15, 5), 0.0f);
    ASSERT_FALSE(log.texts(LogType::Info).empty());
    EXPECT_EQ(log.texts(LogType::Info)[0], "Initialize bloom data...");

    // Glare and streak: the streak adds half the glare's weight, a third of the whole;
    // "uniform" 2 is stored as 1.
    const auto centralColumn = [this] {
        double column = 0.0;
        for (uint32_t y = 0; y < kernel().height; ++y)
            column += kernel().at(kernel().width / 2, y);
        return column;
    };
    make(2.0, 0.0);
    buildBloomKernel(m_vsi.camera, {16, 12}, 2);
    EXPECT_NEAR(sum(kernel()), 1.0, 1e-5);
    const double glareColumn = centralColumn();
    make(2.0, 0.5);
    buildBloomKernel(m_vsi.camera, {16, 12}, 2);
    EXPECT_EQ(m_vsi.camera.bloomKernels.builtFor.x, 1.0f);
    EXPECT_NEAR(sum(kernel()), 1.0, 1e-5);
    EXPECT_NEAR(centralColumn(), (glareColumn + 0.5) / 1.5, 1e-5);
}

TEST_F(VsiBloomTest, BrightLightIsSpreadWithoutLosingEnergy)
{
    make(1.0, 0.0);
    VsiBuffers::CameraEffects &effects = m_vsi.buffers.cameraEffects;
    // A pixel far above white, a dim one that does not glow.
    const uint32_t bx = 8, by = 6;
    effects.effectX.at(bx, by) = 40.0f;
    effects.effectY.at(bx, by) = 50.0f;
    effects.effectZ.at(bx, by) = 30.0f;
    effects.effectY.at(2, 2) = 0.2f;
    {
        qx::test::LogCapture quiet;
        applyBloom(m_vsi, m_identity, 2, 1, 2);
    }
    ASSERT_TRUE(m_vsi.camera.bloomBuilt);
    // What the bright pixel adds is the kernel's weight that lands inside the image, centred
    // on it: the convolution neither creates nor loses energy.
    const FilterFloat &k = kernel();
    double inside = 0.0;
    for (uint32_t y = 0; y < k.height; ++y)
        for (uint32_t x = 0; x < k.width; ++x) {
            const int64_t tx = int64_t(bx) + int64_t(x) - int64_t(k.width / 2);
            const int64_t ty = int64_t(by) + int64_t(y) - int64_t(k.height / 2);
            if (tx >= 0 && ty >= 0 && tx < 16 && ty < 12)
                inside += k.at(x, y);
        }
    const double weight = bloomWeight(50.0f);
    double total = 0.0;
    for (uint32_t i = 0; i < effects.effectY.count; ++i)
        total += effects.effectY[i];
    EXPECT_NEAR(total, 50.0 + 0.2 + weight * (50.0 * inside + 0.2 * bloomWeight(0.2f)), 1e-3);
    // The glare is centred on the light and falls off from it.
    EXPECT_GT(effects.effectY.at(bx + 1, by), effects.effectY.at(bx + 3, by));
    EXPECT_NEAR(effects.effectY.at(bx + 1, by), effects.effectY.at(bx - 1, by), 1e-4);
    EXPECT_GT(effects.effectY.at(bx, by), 50.0f);
}

} // namespace
} // namespace qx::vantu
