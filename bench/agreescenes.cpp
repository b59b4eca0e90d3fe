/*
 * Builds the text of a small scene from a seed and an index, and writes the images such scenes
 * refer to. agreeScene draws a word for each feature, lets the caller's word replace one of them,
 * derives the flags that tell which modes can be compared, and strings the nodes together. The
 * words link the parts: materialText, lightText and exposureFor branch on them, so a new word in a
 * table needs its branch there. Nodes refer to each other by name, and image names have to match
 * the files of writeAgreeImages, which must exist before a render.
 */
#include "agreescenes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

namespace qx::bench {
namespace {

namespace stdfs = std::filesystem;

// pick draws by position, so adding, removing or reordering words changes the scenes that a seed
// stands for.
const char *const s_cameras[] = {"pinhole", "thinLens", "thickLens"};
// Lights inside the closed box, then lights of the open ground.
const char *const s_boxLights[] = {"area",         "point",       "spot",
                                   "emitterSphere", "emitterBox",  "emitterPlane",
                                   "emitterDisk",  "spectrumFed", "temperatureFed"};
const char *const s_openLights[] = {"directional", "sun", "sky", "colorDome", "imageDome"};
const char *const s_materials[] = {
    "diffuse",  "roughConductor", "smoothConductor", "roughDielectric", "smoothDielectric",
    "thinFilm", "coated",         "layered",         "blend",           "complexIor",
    "texturedReflectance", "texturedRoughness", "bumpMap", "normalMap"};
const char *const s_media[] = {"absorbing",  "scattering",   "anisotropic", "insideGlass",
                               "indexMatched", "nested", "subsurface"};
// -1 is no limit and has to stay last: agreeScene draws the bounded depths from the first four
// places.
const int s_depths[] = {1, 2, 3, 5, -1};

template <size_t N> bool among(const char *const (&words)[N], const std::string &word)
{
    return std::find_if(std::begin(words), std::end(words),
                        [&](const char *w) { return word == w; }) != std::end(words);
}

std::string depthWord(int depth)
{
    return depth < 0 ? "depthUnbounded" : "depth" + std::to_string(depth);
}

// Materials a connection cannot reach: their pixels are black to light tracing.
bool isDelta(const std::string &material)
{
    // insideGlass and nested belong here because materialText gives them an ior of 1.5 and sets no
    // roughness. absorbing and scattering have roughness 20 and stay out.
    return material == "smoothConductor" || material == "smoothDielectric" ||
           material == "insideGlass" || material == "nested";
}

bool isDiffuse(const std::string &material)
{
    return material == "diffuse" || material == "texturedReflectance" || material == "bumpMap";
}

// The material node `name` (and whatever it needs) of a material or medium word. Nested media
// also need a second, inner shape: returned through inner.
std::string materialText(const std::string &word, const std::string &name, std::string &inner)
{
    // Helper nodes take the material's name as a prefix, such as material1Film or material2Coat,
    // so that two objects with the same word get separate nodes instead of two of one name.
    const std::string &n = name;
    if (word == "diffuse")
        return "lambert " + n + ":\n  .reflectance = rgba(0.7 0.7 0.7 1);\n";
    if (word == "roughConductor")
        return "conductor " + n + ":\n  .reflectance = rgba(0.9 0.7 0.5 1);\n  .roughness = 35;\n";
    if (word == "smoothConductor")
        return "conductor " + n + ":\n  .reflectance = rgba(0.9 0.9 0.9 1);\n  .roughness = 0;\n";
    if (word == "roughDielectric")
        return "dielectric " + n + ":\n  .ior = 1.5;\n  .roughness = 20;\n";
    if (word == "smoothDielectric")
        return "dielectric " + n + ":\n  .ior = 1.5;\n  .roughness = 0;\n";
    if (word == "thinFilm")
        return "conductor " + n + ":\n  .reflectance = rgba(0.8 0.8 0.8 1);\n  .roughness = 25;\n"
               "  .thinFilm = " + n + "Film;\nthinFilm " + n + "Film:\n  .thickness = 450;\n"
               "  .ior = 1.4;\n";
    if (word == "coated")
        return "orenNayar " + n + ":\n  .reflectance = rgba(0.6 0.3 0.2 1);\n  .layer = " + n +
               "Coat;\nlayer " + n + "Coat:\n  .ior = 1.5;\n  .roughness = 10;\n";
    if (word == "layered")
        return "conductor " + n + ":\n  .reflectance = rgba(0.9 0.8 0.6 1);\n  .roughness = 30;\n"
               "  .layer = " + n + "Coat;\nlayer " + n + "Coat:\n  .ior = 1.4;\n"
               "  .roughness = 20;\n  .transmittance = rgba(0.5 0.7 0.9 1);\n  .depth = 0.5;\n";
    if (word == "blend")
        return "blendMaterial " + n + ":\n  .mixing = \"unordered\";\n"
               "  .materials[0].material = " + n + "A;\n  .materials[0].opacity = 50;\n"
               "  .materials[1].material = " + n + "B;\n  .materials[1].opacity = 50;\n"
               "lambert " + n + "A:\n  .reflectance = rgba(0.2 0.6 0.3 1);\n"
               "conductor " + n + "B:\n  .reflectance = rgba(0.9 0.9 0.9 1);\n"
               "  .roughness = 25;\n";
    if (word == "complexIor")
        return "complexMaterial " + n + ":\n  .type = \"gold\";\n  .roughness = 15;\n";
    if (word == "texturedReflectance")
        return "lambert " + n + ":\n  .reflectance |= " + n + "Tex.outColor;\nchecker " + n +
               "Tex:\n  .color1 = rgba(0.1 0.2 0.6 1);\n  .color2 = rgba(0.8 0.7 0.3 1);\n";
    if (word == "texturedRoughness")
        return "conductor " + n + ":\n  .reflectance = rgba(0.9 0.9 0.9 1);\n"
               "  .roughness |= " + n + "Tex.outAverage;\nchecker " + n + "Tex:\n"
               "  .color1 = rgba(10 10 10 1);\n  .color2 = rgba(50 50 50 1);\n";
    if (word == "bumpMap")
        return "lambert " + n + ":\n  .reflectance = rgba(0.7 0.7 0.7 1);\n  .normal |= " + n +
               "Bump.outNormal;\nbumpMap " + n + "Bump:\n  .file = \"agreebump\";\n"
               "  .ext = \".hdr\";\n  .strength = 1;\n";
    if (word == "normalMap")
        return "conductor " + n + ":\n  .reflectance = rgba(0.9 0.8 0.7 1);\n"
               "  .roughness = 25;\n  .normal |= " + n + "Normals.outNormal;\nnormalMap " + n +
               "Normals:\n  .file = \"agreenormal\";\n  .ext = \".hdr\";\n";
    if (word == "absorbing")
        return "dielectric " + n + ":\n  .ior = 1.3;\n  .roughness = 20;\n"
               "  .transmittance = rgba(0.3 0.6 0.9 1);\n  .depth = 0.5;\n";
    // A whole node that can follow any material that names it. anisotropic writes its own instead,
    // because it adds a line to it.
    const std::string fog = "scattering " + n + "Fog:\n  .albedo = 0.9;\n";
    if (word == "scattering")
        return "dielectric " + n + ":\n  .ior = 1.3;\n  .roughness = 20;\n"
               "  .transmittance = rgba(0.4 0.4 0.4 1);\n  .depth = 1;\n  .scattering = " + n +
               "Fog;\n" + fog;
    if (word == "anisotropic")
        return "dielectric " + n + ":\n  .ior = 1.0;\n  .transmittance = rgba(0.3 0.3 0.3 1);\n"
               "  .depth = 1;\n  .scattering = " + n + "Fog;\nscattering " + n + "Fog:\n"
               "  .albedo = 0.9;\n  .anisotropy = 0.7;\n";
    if (word == "insideGlass")
        return "dielectric " + n + ":\n  .ior = 1.5;\n  .transmittance = rgba(0.4 0.4 0.4 1);\n"
               "  .depth = 1;\n  .scattering = " + n + "Fog;\n" + fog;
    if (word == "indexMatched")
        return "dielectric " + n + ":\n  .ior = 1.0;\n  .transmittance = rgba(0.3 0.3 0.3 1);\n"
               "  .depth = 1;\n  .scattering = " + n + "Fog;\n" + fog;
    // inner works as a flag: agreeScene tests whether it is empty and never writes its value. What
    // has to match between the two functions is the name of the Core material, which agreeScene
    // gives to the smaller sphere; without that sphere the fog would belong to no shape.
    if (word == "nested") {
        // A glass shell around a fog of higher priority: the fog's boundary wins where the two
        // overlap.
        inner = n + "Inner";
        return "dielectric " + n + ":\n  .ior = 1.5;\n  .priority = 1;\n"
               "  .transmittance = rgba(0.95 0.95 0.95 1);\n"
               "dielectric " + n + "Core:\n  .ior = 1.33;\n  .priority = 2;\n"
               "  .transmittance = rgba(0.4 0.4 0.4 1);\n  .depth = 0.5;\n  .scattering = " + n +
               "Fog;\n" + fog;
    }
    if (word == "subsurface")
        return "subsurface " + n + ":\n  .color = rgba(0.9 0.6 0.5 1);\n"
               "  .radius = rgba(1 0.5 0.25 1);\n  .scale = 0.1;\n";
    // Each word of the two tables has its branch above. One added without a branch would end here
    // and quietly render as a default lambert under the new word's name.
    return "lambert " + n + ";\n";
}

// A transform matrix from its three axes (rows) and its translation.
std::string mat4(double x0, double x1, double x2, double y0, double y1, double y2, double z0,
                 double z1, double z2, double tx, double ty, double tz)
{
    // Each axis is closed by 0 and the translation by 1, so points are row vectors and the last
    // row moves them. %g keeps six significant digits, and twelve such numbers fit the buffer.
    char text[256];
    std::snprintf(text, sizeof text, "mat4(%g %g %g 0 %g %g %g 0 %g %g %g 0 %g %g %g 1)", x0, x1,
                  x2, y0, y1, y2, z0, z1, z2, tx, ty, tz);
    return text;
}

std::string translate(double x, double y, double z)
{
    return mat4(1, 0, 0, 0, 1, 0, 0, 0, 1, x, y, z);
}

// Facing down (the light's local +z to the world's -z), at height z.
std::string facingDown(double x, double y, double z)
{
    // Turns y along with z, which is a half turn about x. Flipping z alone would mirror the light
    // instead of turning it.
    return mat4(1, 0, 0, 0, -1, 0, 0, 0, -1, x, y, z);
}

// The light's nodes for a light word; the box's lights hang under its ceiling. Environment
// lights and the sun are returned through settingsLines instead.
std::string lightText(const std::string &light, std::string &settingsLines)
{
    // The node is left open at its end so that the fed lights can append a .color line to it; an
    // attribute added right after area still belongs to this light.
    const std::string area = "areaLight light:\n  .sizeX = 0.5;\n  .sizeY = 0.5;\n"
                             "  .intensity = 500;\n";
    const std::string down = "xform lightXform:\n  .steps[0].xform = " + facingDown(0, 0, 1.99) +
                             ";\n  .children[*] = light;\n";
    if (light == "area")
        return down + area;
    if (light == "spectrumFed")
        return down + area + "  .color |= source.outColor;\nspd source:\n  .type = \"data\";\n"
                             "  .data = \"380 0.6\n550 1\n725 1.4\";\n";
    if (light == "temperatureFed")
        return down + area + "  .color |= source.outColor;\ntemperature source:\n"
                             "  .value = 3500;\n";
    if (light == "point")
        return "xform lightXform:\n  .steps[0].xform = " + translate(0, 0, 1.6) +
               ";\n  .children[*] = light;\npointLight light:\n  .intensity = 3;\n";
    if (light == "spot")
        return "xform lightXform:\n  .steps[0].xform = " + facingDown(0, 0, 1.9) +
               ";\n  .children[*] = light;\nspotLight light:\n  .intensity = 4;\n"
               "  .aperture = 100;\n  .penumbra = 20;\n";
    // rfind with position 0 can match at the start alone, which makes it a prefix test. The four
    // shapes are all named light, so the transform and the lamp are written once. At height 1.75
    // the sphere of radius 0.15 reaches up to 1.9 and stays clear of the ceiling at 2.
    if (light.rfind("emitter", 0) == 0) {
        std::string shape;
        if (light == "emitterSphere")
            shape = "sphere light:\n  .radius = 0.15;\n";
        else if (light == "emitterBox")
            shape = "box light:\n  .sizeX = 0.3;\n  .sizeY = 0.3;\n  .sizeZ = 0.1;\n";
        else if (light == "emitterPlane")
            shape = "plane light:\n  .sizeX = 0.5;\n  .sizeY = 0.5;\n";
        else
            shape = "disk light:\n  .radius = 0.28;\n";
        return "xform lightXform:\n  .steps[0].xform = " + facingDown(0, 0, 1.75) +
               ";\n  .material = lamp;\n  .children[*] = light;\n" + shape +
               "emitter lamp:\n  .unit = \"radiance\";\n  .energy = 40;\n";
    }
    if (light == "directional")
        // Tilted 35 degrees towards the back, a rotation written to 4 decimals as scene text
        // carries them (its axes are of length 1 only to about 1e-4).
        return "xform lightXform:\n  .steps[0].xform = " +
               mat4(1, 0, 0, 0, -0.8192, -0.5736, 0, 0.5736, -0.8192, 0, 0, 5) +
               ";\n  .children[*] = light;\ndirectionalLight light:\n  .intensity = 2;\n";
    // Filling settingsLines tells agreeScene that the light hangs in the settings, so the world
    // lists no lightXform. A branch that leaves it empty must write a lightXform node, or the
    // world would refer to one that does not exist.
    if (light == "sun") {
        settingsLines = "  .sun = sunLight;\n";
        return "sun sunLight:\n  .hour = 15u;\n";
    }
    settingsLines = "  .environment = env;\n";
    if (light == "sky")
        return "skyDome env:\n  .hour = 15u;\n  .turbidity = 3;\n";
    if (light == "colorDome")
        return "colorDome env:\n  .zenith = rgba(0.6 0.7 1 1);\n  .horizon = rgba(1 0.9 0.7 1);\n";
    return "imageDome env:\n  .file = \"agreedome\";\n  .ext = \".hdr\";\n  .luminance = 8000;\n";
}

// The camera's exposure for its light, so that region means are about 0.01 and noise stays
// below the clamp at 1, which would cut it off unevenly between the modes (blocks that hold a
// light seen directly are left out of the comparison).
double exposureFor(const std::string &light)
{
    // Keyed by the light alone, whatever the materials or depth. area, spectrumFed and
    // temperatureFed fall through to 11, and so would a new light word until it gets a value of
    // its own.
    if (light == "sun" || light == "sky")
        return 19;
    if (light == "colorDome" || light == "imageDome")
        return 18.5;
    if (light == "directional")
        return 12.5;
    if (light == "point")
        return 5.5;
    if (light == "spot")
        return 4.5;
    if (light.rfind("emitter", 0) == 0)
        return 10.5;
    return 11;
}

template <size_t N> std::string pick(std::mt19937_64 &random, const char *const (&words)[N])
{
    // Both bounds of the distribution are inclusive, hence N - 1. The standard fixes the
    // generator's numbers but not how a distribution uses them, so another standard library may
    // draw other scenes from the same seed.
    return words[std::uniform_int_distribution<size_t>(0, N - 1)(random)];
}

} // namespace

std::vector<std::string> agreeFeatures()
{
    std::vector<std::string> words;
    words.insert(words.end(), std::begin(s_cameras), std::end(s_cameras));
    words.insert(words.end(), std::begin(s_boxLights), std::end(s_boxLights));
    words.insert(words.end(), std::begin(s_openLights), std::end(s_openLights));
    words.insert(words.end(), std::begin(s_materials), std::end(s_materials));
    words.insert(words.end(), std::begin(s_media), std::end(s_media));
    for (int depth : s_depths)
        words.push_back(depthWord(depth));
    return words;
}

// The random draws come first and the caller's word replaces a result afterwards. The same seed
// and index therefore keep their other features with and without it, and an empty or unknown word
// changes nothing.
AgreeScene agreeScene(uint64_t seed, uint32_t index, const std::string &only)
{
    // One stream a scene, so that scene k is the same whatever the number of scenes.
    std::seed_seq seq{uint32_t(seed), uint32_t(seed >> 32), index, 0x61677265u};
    // seed_seq works on 32-bit numbers, so the 64-bit seed goes in as two halves; with the lower
    // half alone, seeds that differ in the upper one would give the same scenes.
    std::mt19937_64 random(seq);
    std::string camera = pick(random, s_cameras);
    const bool open = std::bernoulli_distribution(0.35)(random);
    std::string light = open ? pick(random, s_openLights) : pick(random, s_boxLights);
    std::string first = pick(random, s_materials);
    std::string second = pick(random, s_materials);
    // Media go to the first object alone: the inner word of the second is thrown away below, so a
    // nested medium there would lose its core.
    if (std::bernoulli_distribution(0.35)(random))
        first = pick(random, s_media);
    const double depthDraw = std::uniform_real_distribution<double>()(random);
    // Half the draws give no limit, the rest split evenly over the four bounded depths. A draw of
    // 0.7 gives (0.7 - 0.5) * 8 = 1.6, so index 1 and depth 2. std::min holds the index at 3
    // should a draw round up to 1, which would otherwise reach the -1 in the last place.
    int depth = depthDraw < 0.5 ? -1 : s_depths[std::min(3, int((depthDraw - 0.5) * 8))];

    if (among(s_cameras, only))
        camera = only;
    else if (among(s_boxLights, only) || among(s_openLights, only))
        light = only;
    else if (among(s_materials, only) || among(s_media, only))
        first = only;
    else
        for (int d : s_depths)
            if (only == depthWord(d))
                depth = d;

    AgreeScene scene;
    // Taken from the final light and not from open, which the caller's word may have overruled.
    const bool box = among(s_boxLights, light);
    scene.features = {camera, light, first, second, depthWord(depth)};
    scene.deltaSurface = isDelta(first) || isDelta(second);
    scene.deltaLight = light == "point" || light == "spot" || light == "directional";
    scene.sunDisc = light == "sun" || light == "sky";
    // Needs both a small disc and a smooth surface that sends it on. The sun with a
    // smoothConductor sets it; a point light with the same material does not, nor does the sun
    // when neither object is smooth.
    scene.discByDelta = (light == "directional" || scene.sunDisc) && scene.deltaSurface;
    scene.causticPaths = !isDiffuse(first) || !isDiffuse(second);
    if (first == "bumpMap" || second == "bumpMap")
        scene.imageFiles.push_back("agreebump.hdr");
    if (first == "normalMap" || second == "normalMap")
        scene.imageFiles.push_back("agreenormal.hdr");
    if (light == "imageDome")
        scene.imageFiles.push_back("agreedome.hdr");

    std::string settingsLines;
    const std::string lightNodes = lightText(light, settingsLines);
    std::string inner, unused;
    const std::string firstNodes = materialText(first, "material1", inner);
    const std::string secondNodes = materialText(second, "material2", unused);

    std::string &t = scene.text;
    t = "# vantu scene\n# version: 20210319\n# Agreement sweep scene " + std::to_string(index) +
        " of seed " + std::to_string(seed) + ":";
    for (const std::string &feature : scene.features)
        t += " " + feature;
    // settingsLines has to close this piece: its lines carry no node name and belong to the node
    // written last, here settings.
    t += "\nglobal global:\n  .states[0] = state;\nstate state:\n  .world = world;\n"
         "  .settings = settings;\nsettings settings:\n  .camera = camera;\n"
         "  .beautyPass = beauty;\n" + settingsLines;
    t += "beautyPass beauty:\n  .stopAt = \"level\";\n  .targetLevel = 8u;\n"
         "  .bouncesDiffuse = " + std::to_string(depth) + ";\n  .bouncesSpecular = " +
         std::to_string(depth) + ";\n  .caustics = \"all\";\n";

    // The open camera stands at y = -4 and the spheres at y = 0, hence focus 4. In the box the
    // spheres' centres lie 1.09 and 1.29 ahead of the camera, and the shorter focal length widens
    // the view to take them in.
    const double focal = box ? 16 : 40, focus = box ? 1.5 : 4;
    char exposure[32];
    std::snprintf(exposure, sizeof exposure, "%g", exposureFor(light));
    t += "camera camera:\n  .lens = lens;\n  .sensor = sensor;\n  .resolution = vec2(64, 64);\n"
         "  .ev = " + std::string(exposure) + ";\n  .pinhole = " +
         (camera == "pinhole" ? "true" : "false") + ";\n";
    char lens[256];
    if (camera == "thickLens")
        std::snprintf(lens, sizeof lens,
                      "thickLens lens:\n  .radius = 10;\n  .thickness = 1;\n"
                      "  .steps[0].focalLen = %g;\n  .steps[0].fStop = 2.8;\n"
                      "  .steps[0].focusDist = %g;\n",
                      focal, focus);
    else
        std::snprintf(lens, sizeof lens,
                      "thinLens lens:\n  .steps[0].focalLen = %g;\n  .steps[0].fStop = %g;\n"
                      "  .steps[0].focusDist = %g;\n",
                      focal, camera == "thinLens" ? 1.4 : 16.0, focus);
    t += lens;
    // The sweep counts on this tone curve being linear: for modes compared by their final image, a
    // bent curve would turn a difference in noise into a difference of means.
    t += "sensor sensor:\n  .size = vec2(24, 24);\n  .sharpness = 0;\n  .tonemapping = tm;\n"
         "reinhard tm:\n  .burn = 100;\n";

    t += "xform world:\n  .children[*] = cameraXform;\n  .children[*] = ";
    t += box ? "whiteWalls" : "groundXform";
    t += ";\n  .children[*] = object1Xform;\n  .children[*] = object2Xform;\n";
    if (settingsLines.empty())
        t += "  .children[*] = lightXform;\n";
    t += "xform cameraXform:\n  .steps[0].xform = ";
    // The rows send local z to the world's +y, the direction of view, and local y to down. In the
    // box y = -0.99 puts the camera just inside the front wall at -1.
    t += box ? mat4(1, 0, 0, 0, 0, -1, 0, 1, 0, 0, -0.99, 1)
             : mat4(1, 0, 0, 0, 0, -1, 0, 1, 0, 0, -4, 0.7);
    t += ";\n  .children[*] = camera;\n";
    if (box) {
        t += "lambert white:\n  .reflectance = rgba(0.5 0.5 0.5 1);\nxform whiteWalls:\n"
             "  .material = white;\n";
        const char *const walls[] = {"floor", "ceiling", "back", "front", "left", "right"};
        for (const char *wall : walls)
            t += std::string("  .children[*] = ") + wall + "Xform;\n";
        // Matched to walls by index. Each matrix turns the shared plane's local z to the inside of
        // a room that spans -1 to 1 in x and y and 0 to 2 in z; the left wall, for one, sits at x
        // = -1 with its z along +x.
        const std::string placements[] = {
            translate(0, 0, 0),
            mat4(1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 2),
            mat4(1, 0, 0, 0, 0, 1, 0, -1, 0, 0, 1, 1),
            mat4(-1, 0, 0, 0, 0, 1, 0, 1, 0, 0, -1, 1),
            mat4(0, 1, 0, 0, 0, 1, 1, 0, 0, -1, 0, 1),
            mat4(0, -1, 0, 0, 0, 1, -1, 0, 0, 1, 0, 1)};
        for (size_t i = 0; i < 6; ++i)
            t += std::string("xform ") + walls[i] + "Xform:\n  .steps[0].xform = " +
                 placements[i] + ";\n  .children[*] = wall;\n";
        t += "plane wall:\n  .sizeX = 2;\n  .sizeY = 2;\n";
    } else {
        t += "xform groundXform:\n  .material = stone;\n  .children[*] = ground;\n"
             "plane ground:\n  .sizeX = 20;\n  .sizeY = 20;\nlambert stone:\n"
             "  .reflectance = rgba(0.5 0.5 0.5 1);\n";
    }
    // The spheres have to clear each other: in the box their centres are about 0.89 apart and the
    // radii add up to 0.85, on the ground it is 1.2 against 1. Each centre is as high as its
    // radius, so the spheres rest on the floor.
    const double r1 = 0.5, r2 = box ? 0.35 : 0.5;
    const std::string at1 = box ? translate(-0.4, 0.1, 0.5) : translate(-0.6, 0, 0.5);
    const std::string at2 = box ? translate(0.45, 0.3, 0.35) : translate(0.6, 0, 0.5);
    char shapes[512];
    std::snprintf(shapes, sizeof shapes,
                  "xform object1Xform:\n  .steps[0].xform = %s;\n  .material = material1;\n"
                  "  .children[*] = object1;\n%s"
                  "sphere object1:\n  .radius = %g;\n"
                  "xform object2Xform:\n  .steps[0].xform = %s;\n  .material = material2;\n"
                  "  .children[*] = object2;\nsphere object2:\n  .radius = %g;\n",
                  at1.c_str(), inner.empty() ? "" : "  .children[*] = object1CoreXform;\n", r1,
                  at2.c_str(), r2);
    t += shapes;
    // The core has no step of its own: it hangs under object1Xform and so shares the outer
    // sphere's centre, with radius 0.3 inside 0.5.
    if (!inner.empty())
        t += "xform object1CoreXform:\n  .material = material1Core;\n"
             "  .children[*] = object1Core;\nsphere object1Core:\n  .radius = 0.3;\n";
    t += firstNodes + secondNodes + lightNodes;
    return scene;
}

namespace {

// An uncompressed Radiance image of w x h pixels from a colour function.
template <class F> bool writeRgbe(const stdfs::path &path, int w, int h, F color)
{
    std::ofstream out(path, std::ios::binary);
    out << "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " << h << " +X " << w << "\n";
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float rgb[3];
            color(x, y, rgb);
            const float largest = std::max({rgb[0], rgb[1], rgb[2]});
            unsigned char pixel[4] = {0, 0, 0, 0};
            if (largest > 1e-32f) {
                int exponent;
                // The channels share the exponent of the largest. frexp gives a fraction from 0.5
                // up to 1, so the largest channel lands in 128 to 255: 0.75 gives scale 256, byte
                // 192 and exponent byte 128, read back as 192 / 256. Colours must not be negative,
                // as the bytes are unsigned.
                const float scale = std::frexp(largest, &exponent) * 256.0f / largest;
                for (int c = 0; c < 3; ++c)
                    pixel[c] = (unsigned char)(rgb[c] * scale);
                pixel[3] = (unsigned char)(exponent + 128);
            }
            out.write(reinterpret_cast<const char *>(pixel), 4);
        }
    return bool(out);
}

} // namespace

bool writeAgreeImages(const std::string &folder, const std::string &domeSource)
{
    std::error_code code;
    stdfs::create_directories(folder, code);
    const stdfs::path dir(folder);
    stdfs::copy_file(domeSource, dir / "agreedome.hdr", stdfs::copy_options::overwrite_existing,
                     code);
    // The copy sets code anew, so this test also covers a folder that could not be created, as the
    // copy into it then fails.
    if (code)
        return false;
    constexpr double pi = 3.14159265358979323846;
    // Bumps: a sine ripple in both directions. Normals: the same ripple's slopes.
    const bool bumps = writeRgbe(dir / "agreebump.hdr", 32, 32, [&](int x, int y, float *rgb) {
        // Runs from 0.25 to 0.75 with a period of 8 pixels, so 32 pixels hold four whole waves and
        // the image repeats without a seam.
        const float v = float(0.5 + 0.25 * std::sin(2 * pi * x / 8) * std::sin(2 * pi * y / 8));
        rgb[0] = rgb[1] = rgb[2] = v;
    });
    const bool normals = writeRgbe(dir / "agreenormal.hdr", 32, 32, [&](int x, int y, float *rgb) {
        // x and y stay within 0.4, so z is at least sqrt(1 - 0.32), about 0.82, and the normal has
        // length 1. Components from -1 to 1 are stored as 0 to 1: pixel (0, 0) has 0.4, 0 and
        // 0.917 and is written as 0.7, 0.5 and 0.958.
        const double nx = 0.4 * std::cos(2 * pi * x / 8), ny = 0.4 * std::sin(2 * pi * y / 8);
        const double nz = std::sqrt(std::max(0.0, 1.0 - nx * nx - ny * ny));
        rgb[0] = float(0.5 + 0.5 * nx);
        rgb[1] = float(0.5 + 0.5 * ny);
        rgb[2] = float(0.5 + 0.5 * nz);
    });
    return bumps && normals;
}

} // namespace qx::bench
