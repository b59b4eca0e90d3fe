#pragma once

// Small scenes for the agreement sweep: a seeded random choice over what changes light
// transport (camera, light, the two objects' materials, a medium, the depth limit), written as
// scene text at 64 x 64 with a linear tone curve and an exposure at which nothing clips.

#include <cstdint>
#include <string>
#include <vector>

namespace qx::bench {

struct AgreeScene {
    // The scene's features, one word each ("thickLens", "sun", "smoothDielectric", "depth2").
    std::vector<std::string> features;
    std::string text;
    // A surface that no path can reach by a connection (a mirror or smooth glass) is seen
    // directly, so light tracing cannot render its pixels.
    bool deltaSurface = false;
    // The only light is a point, spot or directional light, which no path can hit.
    bool deltaLight = false;
    // The light is the sun, alone or in its sky: a disc of half a degree, which paths hit too
    // seldom for a render of a few hundred samples to converge without light samples.
    bool sunDisc = false;
    // The light is a directional light or the sun (alone or in its sky), and a mirror or smooth
    // glass sends it on to the diffuse surfaces: camera paths find that light only by hitting the
    // light's small disc by way of the smooth surface, which a few hundred samples do too
    // seldom to converge, while light paths carry it.
    bool discByDelta = false;
    // A smooth or glossy surface or a medium: caustic paths whose weight complexity-based
    // caustics may lower.
    bool causticPaths = false;
    // The image file the scene reads beside it, empty when none.
    std::vector<std::string> imageFiles;
};

// The scene of one seed and index: the same pair always gives the same scene. With `only`, the
// scene holds that feature (a camera, light, material, medium or "depthN" word).
AgreeScene agreeScene(uint64_t seed, uint32_t index, const std::string &only);

// Every feature word agreeScene can choose, for --only's help and checking.
std::vector<std::string> agreeFeatures();

// Writes the image files a scene reads (images of our own: the dome, bump and normal maps)
// into folder; false when one cannot be written.
bool writeAgreeImages(const std::string &folder, const std::string &domeSource);

} // namespace qx::bench
