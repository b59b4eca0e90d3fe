#pragma once

// An image dome over the small render scenes of the solver tests, standing where the render
// scene places the illumination dome.

#include "divascene.h"
#include "renderer/environment/ibl.h"
#include "renderer/image/imagefilesystem.h"
#include "support/scratchdir.h"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace qx::vantu::test {

// A white sphere under an image dome: a 64 x 32 latitude-longitude image of background grey with
// an 8 x 4 patch of value patch high in the sky. The dome stands in its fixed instance slot and
// in the render scene's atmospheres as the scene's only light, as the render scene places the
// illumination dome, beyond a scene of the given radius: its points lie that far from where
// they are seen, and its light crosses a disk of that radius.
class ImageDomeScene {
public:
    ImageDomeScene(float background, float patch, double radius = 1.0)
    {
        std::vector<float> rgb(64 * 32 * 3, background);
        for (int y = 4; y < 8; ++y)
            for (int x = 36; x < 44; ++x)
                for (int c = 0; c < 3; ++c)
                    rgb[(size_t(y) * 64 + x) * 3 + c] = patch;
        const std::string path = dir.path("sky.exr");
        std::unique_ptr<OIIO::ImageOutput> output = OIIO::ImageOutput::create(path);
        EXPECT_TRUE(output && output->open(path, OIIO::ImageSpec(64, 32, 3, OIIO::TypeDesc::FLOAT)));
        EXPECT_TRUE(output && output->write_image(OIIO::TypeDesc::FLOAT, rgb.data()));
        if (output)
            output->close();

        vantu_sdk::Node node = diva.emitters.create("imageDome", "dome");
        test::EmitterScene::set(node, "luminance", 1.0);
        node.setPath(String(dir.dir().c_str()), String("sky"), String(".exr"));
        ibl.initialize(files, node, vantu_sdk::Node(), EnumTypeIllumination::Illumination);
        EXPECT_TRUE(ibl.emitter.image);

        diva.sphere(diva.lambert(0.8f), 0.8);
        Instance *dome = diva.scene.setFixedInstance(4, vantu_sdk::Node(), ibl.map, Matrix4d(),
                                                     ibl.emitter, FaceMaterials());
        EXPECT_NE(dome, nullptr);
        EmitterSample entry;
        entry.instance = dome;
        entry.emitter = &ibl.emitter;
        entry.emitterIndex = 0;
        entry.instanceIndex = 4;
        diva.lightList.push_back(entry);
        environment = {dome, &ibl.map, &ibl.emitter, 0};
        for (uint32_t type = 0; type < 4; ++type) {
            diva.tracing.environments[type] = &environment;
            diva.setup.atmospheres[type] = &ibl;
            diva.scene.environment.atmospheres[type] = &ibl;
        }
        // As the production solver lists the domes.
        diva.tracing.distantIntersectors = &distant;
        diva.tracing.distantIntersectorCount = 1;
        diva.finish(radius);
        if (!dome)
            return;
        dome->emitterIndex = 0;
        dome->totalArea = float(4.0 * 3.141592653589793);
        ibl.onPrepare(diva.scene);
        ibl.onUpdateWavelengths(diva.conversion);
        ibl.emitter.sceneCenter = {0, 0, 0};
        ibl.emitter.sceneRadius = radius;
        ibl.emitter.onPrepare();
        ibl.emitter.onUpdateWavelengths(diva.conversion);
    }

    struct Estimate {
        double mean = 0.0;
        // Standard error of the mean, and standard deviation of one sample per pixel.
        double error = 0.0;
        double deviation = 0.0;
    };

    // The image mean over independent renders of spp samples per pixel.
    Estimate estimate(DivaMode mode, uint32_t spp, uint32_t batches)
    {
        std::vector<double> values;
        for (uint32_t b = 0; b < batches; ++b)
            values.push_back(diva.render(mode, spp, 1000 + 17 * b));
        double mean = 0.0, variance = 0.0;
        for (double v : values)
            mean += v / double(batches);
        for (double v : values)
            variance += (v - mean) * (v - mean) / double(batches - 1);
        return {mean, std::sqrt(variance / double(batches)), std::sqrt(variance * double(spp))};
    }

    // Destroyed after the render scene, which refers to the dome's shape and emitter.
    qx::test::ScratchDir dir;
    ImageFileSystem files;
    Ibl ibl;
    EnvironmentRecord environment;
    const Intersector *distant = &ibl.map;
    DivaScene diva;
};

} // namespace qx::vantu::test
