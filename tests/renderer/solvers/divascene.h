#pragma once

// Small render scenes traced by the production solver's tests: a Cornell-style box of Lambert
// walls lit by a quad light, and a sphere under a uniform dome, seen by a thin-lens camera of
// a few pixels. The scenes are render scenes built directly, with their tracing view.

#include "../cameras/camerascene.h"
#include "../materials/emitterscene.h"
#include "renderer/cameras/camerathicklens.h"
#include "renderer/cameras/camerathinlens.h"
#include "renderer/core/colorconversion.h"
#include "renderer/environment/colordome.h"
#include "renderer/materials/emitterarea.h"
#include "renderer/materials/emittercone.h"
#include "renderer/materials/emitterdirectional.h"
#include "renderer/materials/emitterpoint.h"
#include "renderer/materials/bsdfmsa.h"
#include "renderer/materials/materialcomposition.h"
#include "renderer/materials/materiallambert.h"
#include "renderer/materials/materiallayer.h"
#include "renderer/materials/materialsubstrate.h"
#include "renderer/scene/disksurface.h"
#include "renderer/scene/pointsurface.h"
#include "renderer/scene/quadsurface.h"
#include "renderer/scene/scene.h"
#include "renderer/scene/spheresurface.h"
#include "renderer/solvers/divacaustics.h"
#include "renderer/solvers/divatracer.h"
#include "renderer/solvers/tracingscene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace qx::vantu::test {

// The placement of a shape whose local z axis becomes normal and x axis tangent.
inline Matrix4d orientedAt(double3 origin, double3 tangent, double3 normal)
{
    const double3 b{normal.y * tangent.z - normal.z * tangent.y,
                    normal.z * tangent.x - normal.x * tangent.z,
                    normal.x * tangent.y - normal.y * tangent.x};
    Matrix4d m;
    const double3 columns[4] = {tangent, b, normal, origin};
    for (int c = 0; c < 4; ++c) {
        m(0, c) = columns[c].x;
        m(1, c) = columns[c].y;
        m(2, c) = columns[c].z;
    }
    return m;
}

// A scattering medium one of whose inputs (a colour when colour) a texture sets to one value
// where x > 0 and to another where x < 0, to be rendered beside plain media of either value.
// A textured anisotropy is a fraction: v gives 2v - 1.
struct HalvedMedium {
    const char *name;
    // The medium node's type, the glass's input that takes it (none: the node is the
    // material) and the input the texture feeds.
    const char *type, *glassInput, *input;
    bool colour;
    double positive, negative;
};

// Mean free paths by their scale and their colour, albedos and anisotropies, of a glass's
// medium node and of a subsurface material's own random walk.
inline constexpr HalvedMedium halvedMedia[] = {
    {"scale of a mean free path", "subsurface", "scatteringRadius", "scale", false, 20.0, 200.0},
    {"colour of a mean free path", "subsurface", "scatteringRadius", "radius", true, 1.0, 0.1},
    {"anisotropy of a mean free path", "subsurface", "scatteringRadius", "anisotropy", false, 0.2,
     0.8},
    {"albedo of a scattering node", "scattering", "scattering", "albedo", false, 0.0005, 0.005},
    // Without a hit the texture reads the clear half's value.
    {"albedo of a scattering node clear on one half", "scattering", "scattering", "albedo", false,
     0.0, 0.005},
    {"anisotropy of a scattering node", "scattering", "scattering", "anisotropy", false, 0.8, 0.2},
    {"scale of a subsurface material", "subsurface", nullptr, "scale", false, 20.0, 200.0}};

// A light facing the camera in a white fog ball of radius 0.5 (mean free path 0.25) that fills
// clear glass of the given index, or behind such a ball; the light's side is size. Without fog
// the ball is of clear smooth glass alone.
struct LightInFog {
    const char *name;
    double ior;
    double3 light;
    float size;
    bool foggy = true;
};

// In the fog of the air's index, in the fog in refracting smooth glass, behind the fog.
inline constexpr LightInFog lightsInFog[] = {{"inTheFog", 1.0, {0, 0, 0}, 0.2f},
                                             {"inTheFogInRefractingGlass", 1.5, {0, 0, 0}, 0.2f},
                                             {"behindTheFog", 1.0, {0, 0, -0.8}, 0.4f}};

// A render scene with its tracing view, the render state's buffers and the tracer's set-up.
class DivaScene {
public:
    // The smallest resolution a camera takes.
    static constexpr uint32_t Width = 32;
    static constexpr uint32_t Height = 32;

    DivaScene()
    {
        conversion.updateWavelengths(0.37f);
        CameraScene::set(cameras.camera, "resolution", vantu_sdk::Vec2d{double(Width), double(Height)});
        CameraScene::set(cameras.camera, "exposureMode", "manual");
        CameraScene::set(cameras.sensor, "size", vantu_sdk::Vec2d{24.0, 24.0});
        CameraScene::set(cameras.lens, "steps[0].focalLen", 24.0);
        CameraScene::set(cameras.lens, "steps[0].fStop", 16.0);
        CameraScene::set(cameras.lens, "steps[0].focusDist", 4.0);
        // Turned about y to look along -z from z = 3.5.
        cameras.setMatrix(vantu_sdk::Mat4d{{-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 3.5, 1}});
        camera.onCreate(cameras.path(), false);
        EXPECT_TRUE(camera.valid);
        camera.onUpdateWavelengths(conversion);
        scene.createDefaultsIfNeeded();
        EXPECT_TRUE(buffers.newProduction.xyzSums.create(Width + 1, Height + 1));
        EXPECT_TRUE(buffers.newProduction.subpixelSums.create(2 * Width + 1, 2 * Height + 1));
        EXPECT_TRUE(buffers.production.sampleCounts.create(Width, Height));
    }

    MaterialLambert &lambert(float reflectance)
    {
        auto material = std::make_unique<MaterialLambert>();
        material->initialize(Rgb{reflectance, reflectance, reflectance});
        material->onPrepare();
        material->onUpdateWavelengths(conversion);
        materials.push_back(std::move(material));
        return static_cast<MaterialLambert &>(*materials.back());
    }

    // A material of the substrate node type with the given inputs set: numbers, and grey
    // colours.
    MaterialSubstrate &substrate(const char *type,
                                 std::initializer_list<std::pair<const char *, double>> inputs,
                                 std::initializer_list<std::pair<const char *, double>> greys = {})
    {
        EXPECT_TRUE(BsdfData::Prepare());
        const vantu_sdk::Node node = emitters.create(type);
        for (const auto &[name, value] : inputs)
            EmitterScene::set(node, name, value);
        for (const auto &[name, value] : greys)
            EmitterScene::set(node, name, vantu_sdk::Rgbad{value, value, value, 1.0});
        return prepared(std::make_unique<MaterialSubstrate>(node));
    }

    // Fog of mean free path 0.25, white or coloured, of the given anisotropy: the scattering
    // node's form filling a clear dielectric, of the air's index unless given another and a
    // roughness; with normals, the dielectric's normals are mapped to that tangent-space colour
    // (mapNormals).
    MaterialSubstrate &fog(const vantu_sdk::Rgbad &colour, double anisotropy, double ior = 1.0,
                           double roughness = 0.0, const vantu_sdk::Rgbad *normals = nullptr)
    {
        // The scattering share of a white albedo under the mean-free-path form's inversion.
        const double share = 1.0 - std::exp(-5.09406 + 2.61188 - 4.31805);
        return fog(colour, anisotropy, ior, roughness, 0.25, share, normals);
    }

    // The same fog of the given mean free path, of which the share albedo scatters and the
    // rest is absorbed.
    MaterialSubstrate &fog(const vantu_sdk::Rgbad &colour, double anisotropy, double ior,
                           double roughness, double meanFreePath, double share,
                           const vantu_sdk::Rgbad *normals = nullptr)
    {
        EXPECT_TRUE(BsdfData::Prepare());
        const double sigmaT = 1.0 / meanFreePath;
        const double grey = std::exp(-(1.0 - share) * sigmaT);
        const vantu_sdk::Node glass = emitters.create("dielectric");
        EmitterScene::set(glass, "ior", ior);
        if (roughness > 0.0)
            EmitterScene::set(glass, "roughness", roughness);
        EmitterScene::set(glass, "transmittance", vantu_sdk::Rgbad{grey, grey, grey, 1.0});
        EmitterScene::set(glass, "depth", 100.0);
        const vantu_sdk::Node node = emitters.create("scattering");
        // The density is the albedo per millimetre.
        EmitterScene::set(node, "albedo", share * sigmaT * 0.001);
        EmitterScene::set(node, "anisotropy", anisotropy);
        EmitterScene::set(node, "color", colour);
        EXPECT_TRUE(MaterialScene::input(glass.get(), "scattering")->set(node.get()));
        if (normals)
            mapNormals(glass, *normals);
        return prepared(std::make_unique<MaterialSubstrate>(glass));
    }

    // Clear smooth glass of the given index that absorbs nothing.
    MaterialSubstrate &glass(double ior)
    {
        EXPECT_TRUE(BsdfData::Prepare());
        const vantu_sdk::Node node = emitters.create("dielectric");
        EmitterScene::set(node, "ior", ior);
        EmitterScene::set(node, "transmittance", vantu_sdk::Rgbad{1.0, 1.0, 1.0, 1.0});
        return prepared(std::make_unique<MaterialSubstrate>(node));
    }

    // A ball of radius 1 at the origin holding the medium: the textured one for form 0, the
    // plain one of the positive or the negative value for forms 1 and 2. Nothing is around it
    // but a large light between it and the camera, hidden from the camera: the fog's light
    // comes back towards it, and many paths reach it.
    void buildHalvedMediumBall(const HalvedMedium &m, uint32_t form)
    {
        const vantu_sdk::Node glass = emitters.create("dielectric");
        const vantu_sdk::Node medium = emitters.create(m.type);
        EmitterScene::set(glass, "ior", 1.0);
        EmitterScene::set(glass, "transmittance", vantu_sdk::Rgbad{1.0, 1.0, 1.0, 1.0});
        if (std::strcmp(m.type, "subsurface") == 0)
            EmitterScene::set(medium, "scale", 100.0);
        else
            EmitterScene::set(medium, "albedo", 0.004);
        if (form == 0) {
            const vantu_sdk::Node checker = emitters.create("checker");
            const vantu_sdk::Node placement = emitters.create("texform");
            // The ball's u runs round its z axis: moved by a quarter, its first half is x > 0;
            // squeezed v keeps to the first row of cells.
            EmitterScene::set(placement, "offset", vantu_sdk::Vec2d{0.25, 0.0});
            EmitterScene::set(placement, "repeat", vantu_sdk::Vec2d{1.0, 0.4});
            EmitterScene::connect(checker, "uvCoord", placement, "outUV");
            const double p = m.positive, n = m.negative;
            EmitterScene::set(checker, "color1", vantu_sdk::Rgbad{p, p, p, 1.0});
            EmitterScene::set(checker, "color2", vantu_sdk::Rgbad{n, n, n, 1.0});
            EmitterScene::connect(medium, m.input, checker, m.colour ? "outColor" : "outAverage");
        } else {
            double v = form == 1 ? m.positive : m.negative;
            if (std::strcmp(m.input, "anisotropy") == 0)
                v = 2.0 * v - 1.0;
            if (m.colour)
                EmitterScene::set(medium, m.input, vantu_sdk::Rgbad{v, v, v, 1.0});
            else
                EmitterScene::set(medium, m.input, v);
        }
        if (m.glassInput) {
            EXPECT_TRUE(MaterialScene::input(glass.get(), m.glassInput)->set(medium.get()));
        }
        EXPECT_TRUE(BsdfData::Prepare());
        sphere(prepared(std::make_unique<MaterialSubstrate>(m.glassInput ? glass : medium)), 1.0);
        addLight({0, 0, 2.0}, 4.0f, false, 3.0, {0, 0, -1});
        finish(3.0);
    }

    // The material node's "normal" fed by a normal map of one tangent-space colour (an RGB
    // transform's constant map): every shading normal tilted alike from its surface normal,
    // towards the surface's tangent.
    void mapNormals(const vantu_sdk::Node &material, const vantu_sdk::Rgbad &colour)
    {
        const vantu_sdk::Node source = emitters.create("rgbXform");
        EmitterScene::set(source, "map", colour);
        const vantu_sdk::Node map = emitters.create("normalMap");
        EmitterScene::connect(map, "map", source, "outVector");
        // The hit's frame, as the scene's preparation gives every normal texture.
        EmitterScene::connect(map, "tangentFrame", emitters.create("impactInfo"), "tangentFrame");
        EmitterScene::set(map, "strength", 1.0);
        EXPECT_TRUE(source->nodePrep());
        EXPECT_TRUE(map->nodePrep());
        EmitterScene::connect(material, "normal", map, "outNormal");
    }

    // The box with a sphere of radius 0.6 at its centre, of the node type ("lambert", or a
    // "conductor" of the given roughness, with a reflectance of 0.7, or a "dielectric") and its
    // normals tilted 56 degrees from the surface's by mapNormals. The sphere's pole is up, so
    // that from the side, as the tangents run round the pole, the tilted normals face away from
    // the camera on one side of the sphere and from the light on the other. Its disc is 24
    // pixels across at the image's centre; the SphereInside bounds hold its inner 20 x 18
    // pixels, which see no edge, where a light path's splat and a camera path's pixel filter
    // would differ.
    static constexpr uint32_t SphereInsideX0 = 6, SphereInsideX1 = 26;
    static constexpr uint32_t SphereInsideY0 = 8, SphereInsideY1 = 26;
    // The WallBeside bounds hold the part of the left wall beside the sphere that its glossy
    // reflection lights most, clear of its silhouette.
    static constexpr uint32_t WallBesideX0 = 2, WallBesideX1 = 8;
    static constexpr uint32_t WallBesideY0 = 8, WallBesideY1 = 26;
    // A "dielectric" is clear glass of index 1.5; normals, when given, is the map's colour in
    // place of the tilt along the tangents.
    const Material &buildNormalMappedSphere(const char *type, double roughness,
                                            const vantu_sdk::Rgbad *normals = nullptr)
    {
        const vantu_sdk::Node node = emitters.create(type);
        const bool diffuse = std::strcmp(type, "lambert") == 0;
        if (!diffuse)
            EmitterScene::set(node, "roughness", roughness);
        if (std::strcmp(type, "dielectric") == 0) {
            EmitterScene::set(node, "ior", 1.5);
            EmitterScene::set(node, "transmittance", vantu_sdk::Rgbad{1.0, 1.0, 1.0, 1.0});
        } else {
            EmitterScene::set(node, "reflectance", vantu_sdk::Rgbad{0.7, 0.7, 0.7, 1.0});
        }
        mapNormals(node, normals ? *normals : vantu_sdk::Rgbad{0.8, 0.5, 0.7, 1.0});
        EXPECT_TRUE(BsdfData::Prepare());
        // As a scene makes them: a conductor is a layered material of no layer.
        std::unique_ptr<Material> made;
        if (!diffuse) {
            auto layered = std::make_unique<MaterialLayer>(node);
            EXPECT_TRUE(layered->initialize());
            made = std::move(layered);
        } else {
            made = std::make_unique<MaterialLambert>(node);
        }
        made->onPrepare();
        made->onUpdateWavelengths(conversion);
        const Material &material = *made;
        materials.push_back(std::move(made));
        sphere(material, 0.6, {0, 0, 0.5}, true);
        buildBox();
        return material;
    }

    // The box with a sphere where the normal-mapped one stands, of smooth glass (index 1.5), a
    // mirror, diffuse (0.7) under a point light in place of the box's light, or white fog
    // (mean free path 0.25) of the air's index: paths through it that some strategies cannot
    // make.
    enum class UnsharedSphere { Glass, Mirror, DiffuseUnderAPointLight, Fog };
    void buildUnsharedSphere(UnsharedSphere kind)
    {
        const Material &material =
            kind == UnsharedSphere::Glass
                ? static_cast<const Material &>(substrate(
                      "dielectric", {{"roughness", 0.0}, {"ior", 1.5}}, {{"transmittance", 1.0}}))
            : kind == UnsharedSphere::Mirror
                ? static_cast<const Material &>(substrate("conductor", {{"roughness", 0.0}}))
            : kind == UnsharedSphere::Fog
                ? static_cast<const Material &>(fog({1.0, 1.0, 1.0, 1.0}, 0.0))
                : lambert(0.7f);
        sphere(material, 0.6, {0, 0, 0.5});
        if (kind == UnsharedSphere::DiffuseUnderAPointLight) {
            addBoxWalls();
            addPointLight({0, 0.9, 0}, 30.0);
            finish(2.0);
        } else {
            buildBox();
        }
    }

    // A layered material of the node type (a "sheet", say) with the given numeric inputs.
    MaterialLayer &layered(const char *type,
                           std::initializer_list<std::pair<const char *, double>> inputs)
    {
        EXPECT_TRUE(BsdfData::Prepare());
        const vantu_sdk::Node node = emitters.create(type);
        for (const auto &[name, value] : inputs)
            EmitterScene::set(node, name, value);
        return prepared(std::make_unique<MaterialLayer>(node));
    }

    // An unordered blend of the materials, each element at 100 %, so that each takes an equal
    // share.
    MaterialComposition &blend(std::initializer_list<const Material *> parts)
    {
        const vantu_sdk::Node node = emitters.create("blendMaterial");
        auto material = std::make_unique<MaterialComposition>(node);
        vantu_sdk::interfaces::IInput *elements = MaterialScene::input(node.get(), "materials");
        for (const Material *part : parts) {
            vantu_sdk::interfaces::IInput *element = elements->appendElement();
            vantu_sdk::interfaces::IInput *opacity = element->input(String("opacity"));
            EXPECT_TRUE(opacity->set(100.0));
            EXPECT_TRUE(material->addSubMaterial(*part, vantu_sdk::Input(opacity),
                                                 vantu_sdk::Node()));
        }
        material->initializeCommon(node);
        material->onPrepare();
        MaterialComposition &kept = *material;
        materials.push_back(std::move(material));
        return kept;
    }

    // The material initialised, prepared for the traced wavelengths and kept by the scene.
    template <class M> M &prepared(std::unique_ptr<M> material)
    {
        EXPECT_TRUE(material->initialize());
        material->onPrepare();
        material->onUpdateWavelengths(conversion);
        M &kept = *material;
        materials.push_back(std::move(material));
        return kept;
    }

    Instance *quad(const Material &material, double3 origin, double3 tangent, double3 normal,
                   float size)
    {
        QuadSurface *shape = scene.addQuadSurface();
        shape->sizeX = shape->sizeY = size;
        return scene.addOrUpdateInstance(vantu_sdk::Node(), scene.instances.count, *shape,
                                         orientedAt(origin, tangent, normal), material,
                                         FaceMaterials(), true);
    }

    // A sphere whose pole (the local z axis) lies along y when poleUp, as seen from the side.
    Instance *sphere(const Material &material, double radius, double3 centre = {0, 0, 0},
                     bool poleUp = false)
    {
        auto *shape = new SphereSurface();
        scene.sphereSurfaces.add() = shape;
        shape->index = uint32_t(scene.intersectors.count);
        scene.intersectors.add() = shape;
        Matrix4d placement = Matrix4d::scale(radius, radius, radius);
        if (poleUp) {
            placement(1, 1) = placement(2, 2) = 0.0;
            placement(1, 2) = radius;
            placement(2, 1) = -radius;
        }
        placement(0, 3) = centre.x;
        placement(1, 3) = centre.y;
        placement(2, 3) = centre.z;
        return scene.addOrUpdateInstance(vantu_sdk::Node(), scene.instances.count, *shape,
                                         placement, material, FaceMaterials(), true);
    }

    // A square radiance light of side size at centre, facing down; its emission is sampled
    // over a scene of the given radius. Light is the emitter class (an area emitter or one
    // derived from it).
    template <class Light = EmitterArea>
    Light &addLight(double3 centre, float size, bool visible, double sceneRadius,
                    double3 normal = {0, -1, 0})
    {
        const vantu_sdk::Node node = emitters.create("emitter");
        EmitterScene::set(node, "unit", String("radiance"));
        EmitterScene::set(node, "energy", 10.0);
        qx::test::LogCapture quiet;
        auto light = std::make_unique<Light>(node);
        light->initialize(node);
        light->sceneCenter = {0, 0, 0};
        light->sceneRadius = sceneRadius;
        light->sceneDiskPdf = 1.0 / (3.14159265358979 * sceneRadius * sceneRadius);
        light->onPrepare();
        light->onUpdateWavelengths(conversion);
        // The tangent at right angles to the normal, so that the square faces along it. (A
        // tangent along z left a light facing at 45 degrees in the xz plane a parallelogram in
        // the yz plane, facing along x.)
        const double3 axis = std::fabs(normal.x) > 0.5 ? double3{0, 0, 1} : double3{1, 0, 0};
        const double along = axis.x * normal.x + axis.y * normal.y + axis.z * normal.z;
        double3 tangent{axis.x - along * normal.x, axis.y - along * normal.y,
                        axis.z - along * normal.z};
        const double norm =
            std::sqrt(tangent.x * tangent.x + tangent.y * tangent.y + tangent.z * tangent.z);
        tangent = {tangent.x / norm, tangent.y / norm, tangent.z / norm};
        Instance *instance = quad(*light, centre, tangent, normal, size);
        if (!visible)
            instance->renderFlags &= ~RenderFlag::VisibleToCamera;
        return listed(std::move(light), *instance);
    }

    // A point light of the given intensity at centre, which no ray hits.
    EmitterPoint &addPointLight(double3 centre, double intensity)
    {
        const vantu_sdk::Node node = emitters.create("pointLight");
        EmitterScene::set(node, "intensity", intensity);
        auto light = std::make_unique<EmitterPoint>(node);
        light->initialize(node);
        light->onPrepare();
        light->onUpdateWavelengths(conversion);
        PointSurface *point = scene.addPointSurface();
        Instance *instance = scene.addOrUpdateInstance(
            vantu_sdk::Node(), scene.instances.count, *point,
            Matrix4d::translation(centre.x, centre.y, centre.z), *light, FaceMaterials(), true);
        return listed(std::move(light), *instance);
    }

    // A spot light of the given radius (0, a point, unless given) at centre, shining along
    // normal (down the floor's z unless given) into the cone of the given aperture (the whole
    // half space there unless given).
    EmitterCone &addSpotLight(double3 centre, double intensity, double3 normal = {0, 0, -1},
                              float radius = 0.0f, double aperture = 180.0)
    {
        const vantu_sdk::Node node = emitters.create("spotLight");
        EmitterScene::set(node, "intensity", intensity);
        EmitterScene::set(node, "aperture", aperture);
        auto light = std::make_unique<EmitterCone>(node);
        light->initialize(node);
        light->onPrepare();
        light->onUpdateWavelengths(conversion);
        DiskSurface *disk = scene.addDiskSurface();
        disk->radius = radius;
        Instance *instance = scene.addOrUpdateInstance(
            vantu_sdk::Node(), scene.instances.count, *disk,
            orientedAt(centre, {1, 0, 0}, normal), *light, FaceMaterials(), true);
        return listed(std::move(light), *instance);
    }

    // A grey floor of side 4 seen from above, a point light (or a spot light of radius 0) over
    // it and beside it, out of the camera's view, a vertical mirror (polished to the given
    // roughness): the light the floor gets by way of the mirror comes from the light's mirror
    // image, which mirrored places instead of the mirror. The mirror sends no light of the
    // floor back to it, so the two scenes render the same image. The floor is diffuse, or with
    // a roughness a grey conductor, which is glossy only.
    void buildPointLightBesideAMirror(bool mirrored, bool spot = false, double floorRoughness = 0.0,
                                      double mirrorRoughness = 0.0)
    {
        addPointLightOverAFloor(spot, floorRoughness);
        if (mirrored)
            addFloorLight(spot, {2.8, 0.0, 0.5});
        else
            quad(substrate("conductor", {{"roughness", mirrorRoughness}}, {{"reflectance", 1.0}}),
                 {2.2, 0.0, 1.0}, {0, 0, 1}, {-1, 0, 0}, 4.0f);
        finish(4.0);
    }

    // A grey floor of side 4 seen from above, and over it a ball of radius 0.4 of grey fog
    // (mean free path 0.25, half of it scattering) in smooth glass of the given index, at whose
    // centre a point light hangs in a clear bubble of the air's index and radius 0.15: all the
    // light the floor gets has passed the fog, scattered there or not. Paths of up to 8
    // vertices.
    void buildPointLightInAFogBall(double ior)
    {
        quad(lambert(0.5f), {0, 0, 0}, {1, 0, 0}, {0, 0, 1}, 4.0f);
        const double3 centre{0.0, 0.0, 0.5};
        sphere(fog({1.0, 1.0, 1.0, 1.0}, 0.0, ior, 0.0, 0.25, 0.5), 0.4, centre);
        sphere(substrate("dielectric", {{"ior", 1.0}}), 0.15, centre);
        addPointLight(centre, 30.0);
        finish(4.0);
        setup.parameters.maxPathDepth = setup.subpaths.maxPathDepth = 8;
    }

    // The floor and the bubbled point light of buildPointLightInAFogBall in a ball of thin white
    // fog (mean free path 2, nothing absorbed) in smooth glass of index 1.5, so that the light
    // the fog scatters reaches the floor mostly after one scattering; and four balls of clear
    // smooth glass (index 1.5, radius 0.45) between the camera and the floor, one over each
    // quarter of the image, through which the camera sees the floor by refractions alone.
    // Paths of any length.
    void buildPointLightInAFogBallSeenThroughGlass()
    {
        quad(lambert(0.5f), {0, 0, 0}, {1, 0, 0}, {0, 0, 1}, 4.0f);
        const double3 centre{0.0, 0.0, 0.5};
        sphere(fog({1.0, 1.0, 1.0, 1.0}, 0.0, 1.5, 0.0, 2.0, 1.0), 0.4, centre);
        sphere(substrate("dielectric", {{"ior", 1.0}}), 0.15, centre);
        addPointLight(centre, 30.0);
        for (const double x : {-0.7, 0.7})
            for (const double y : {-0.7, 0.7})
                sphere(glass(1.5), 0.45, {x, y, 1.2});
        finish(4.0);
        setup.parameters.maxPathDepth = setup.subpaths.maxPathDepth = 4294967295u;
    }

    // Whether the point (x, y) of the image (in pixels) lies within 4 pixels of the centre of a
    // clear ball's image in buildPointLightInAFogBallSeenThroughGlass (a fifth of the image's
    // side from two of its edges), well inside the ball's outline.
    static bool seenThroughClearBall(double x, double y)
    {
        const double a = 0.2 * Width, b = 0.8 * Width;
        const double dx = std::min(std::fabs(x - a), std::fabs(x - b));
        const double dy = std::min(std::fabs(y - a), std::fabs(y - b));
        return std::hypot(dx, dy) <= 4.0;
    }

    // A conductor floor of side 4 and roughness 1 seen from above, lit by a point light just
    // over its centre: the floor's first hits get much of their light by light tracing onto
    // the lens in the modes that weigh it against direct light.
    void buildConductorUnderAPointLight()
    {
        quad(substrate("conductor", {{"roughness", 100.0}}, {{"reflectance", 0.9}}), {0, 0, 0},
             {1, 0, 0}, {0, 0, 1}, 4.0f);
        addPointLight({0.0, 0.0, 0.3}, 30.0);
        finish(4.0);
    }

    // The floor and the light of buildPointLightBesideAMirror, without mirror or image.
    void addPointLightOverAFloor(bool spot, double floorRoughness = 0.0)
    {
        const Material &floor =
            floorRoughness > 0.0
                ? static_cast<const Material &>(substrate(
                      "conductor", {{"roughness", floorRoughness}}, {{"reflectance", 0.5}}))
                : lambert(0.5f);
        quad(floor, {0, 0, 0}, {1, 0, 0}, {0, 0, 1}, 4.0f);
        addFloorLight(spot, {1.6, 0.0, 0.5});
    }

    void addFloorLight(bool spot, double3 centre)
    {
        if (spot)
            addSpotLight(centre, 30.0);
        else
            addPointLight(centre, 30.0);
    }

    // The light put in the list of the scene's emitters and kept by the scene.
    template <class Light> Light &listed(std::unique_ptr<Light> light, Instance &instance)
    {
        instance.emitterIndex = uint32_t(lightList.size());
        EmitterSample entry;
        entry.instance = &instance;
        entry.emitter = light.get();
        entry.emitterIndex = uint32_t(lightList.size());
        entry.instanceIndex = instance.index;
        lightList.push_back(entry);
        Light &added = *light;
        materials.push_back(std::move(light));
        return added;
    }

    // The Cornell-style box: five grey walls of [-1, 1]^3 open towards the camera and a
    // square light under the ceiling, hidden from the camera unless lightVisible. The back
    // wall is of the given material, grey without one; the light's side is lightSize.
    void buildBox(bool lightVisible = false, const Material *backWall = nullptr,
                  float lightSize = 0.6f)
    {
        addBoxWalls(backWall);
        addLight({0, 0.99, 0}, lightSize, lightVisible, 2.0);
        finish(2.0);
    }

    // A ball of thick fog (the air's index, albedo 1) under a light that faces it, and a ceiling
    // above them that only the light the fog sends back reaches, at path depth 6: all of it
    // scaled by the factor, with the fog's density scaled by its inverse (a mean free path of
    // 11 micrometres at a scale of 1), so that it renders the same at every scale.
    void buildThickFogBall(double scale)
    {
        const vantu_sdk::Node glass = emitters.create("dielectric");
        test::EmitterScene::set(glass, "ior", 1.0);
        test::EmitterScene::set(glass, "transmittance", vantu_sdk::Rgbad{1.0, 1.0, 1.0, 1.0});
        const vantu_sdk::Node fog = emitters.create("scattering");
        // The density is the albedo per millimetre.
        test::EmitterScene::set(fog, "albedo", 90.0 / scale);
        ASSERT_TRUE(test::MaterialScene::input(glass.get(), "scattering")->set(fog.get()));
        EXPECT_TRUE(BsdfData::Prepare());
        cameras.setMatrix(
            vantu_sdk::Mat4d{{-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 3.5 * scale, 1}});
        camera.onCreate(cameras.path(), false);
        camera.onUpdateWavelengths(conversion);
        sphere(prepared(std::make_unique<MaterialSubstrate>(glass)), 0.5 * scale);
        quad(lambert(0.6f), {0, scale, 0}, {1, 0, 0}, {0, -1, 0}, float(2.0 * scale));
        addLight({0, 0.99 * scale, 0}, float(0.6 * scale), false, 2.0 * scale);
        finish(2.0 * scale);
        setup.parameters.maxPathDepth = setup.subpaths.maxPathDepth = 6;
    }

    // The scene of a light in or behind a fog ball, seen from z = 1.8, at path depth 8; the
    // ball is of the given material in place of the fog or the glass when given one.
    void buildLightInFog(const LightInFog &c, const Material *ball = nullptr)
    {
        cameras.setMatrix(vantu_sdk::Mat4d{{-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 1.8, 1}});
        camera.onCreate(cameras.path(), false);
        camera.onUpdateWavelengths(conversion);
        sphere(ball ? *ball : c.foggy ? fog({1.0, 1.0, 1.0, 1.0}, 0.0, c.ior) : glass(c.ior), 0.5);
        addLight(c.light, c.size, true, 2.0, {0, 0, 1});
        finish(2.0);
        setup.parameters.maxPathDepth = setup.subpaths.maxPathDepth = 8;
    }

    // The box closed on all six sides, its walls of the given reflectance (the left one of
    // 0.6 times it), with the camera inside looking along -z from z = 0.9 and the light seen
    // by camera paths: every path ends by absorption or Russian roulette, so long paths carry
    // much of the light.
    void buildClosedBox(float reflectance)
    {
        cameras.setMatrix(vantu_sdk::Mat4d{{-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0.9, 1}});
        camera.onCreate(cameras.path(), false);
        camera.onUpdateWavelengths(conversion);
        const Material &wall = lambert(reflectance);
        quad(wall, {0, -1, 0}, {1, 0, 0}, {0, 1, 0}, 2.0f);
        quad(wall, {0, 1, 0}, {1, 0, 0}, {0, -1, 0}, 2.0f);
        quad(wall, {0, 0, -1}, {1, 0, 0}, {0, 0, 1}, 2.0f);
        quad(wall, {0, 0, 1}, {1, 0, 0}, {0, 0, -1}, 2.0f);
        quad(lambert(0.6f * reflectance), {-1, 0, 0}, {0, 0, 1}, {1, 0, 0}, 2.0f);
        quad(wall, {1, 0, 0}, {0, 0, 1}, {-1, 0, 0}, 2.0f);
        addLight({0, 0.99, 0}, 0.5f, true, 2.0);
        finish(2.0);
    }

    // A grey Lambert floor of side 0.8 seen from 1 above it, where it fills the columns and
    // rows [4, 28) of the image, lit by a directional light of 0.1 degrees from -x only half a
    // degree above it. The floor's normals are tilted 56 degrees towards the light by
    // mapNormals, so that its shading cosine is about 96 times its geometric one.
    // The light's far disk covers the scene's sphere of radius 0.6, which holds the floor.
    // With floor given, that material in place of the normal-mapped one, under a light a
    // hundred times as bright: a rough surface sends little of it up to the camera.
    void buildGrazingLitFloor(const Material *floor = nullptr)
    {
        cameras.setMatrix(vantu_sdk::Mat4d{{-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 1.0, 1}});
        camera.onCreate(cameras.path(), false);
        camera.onUpdateWavelengths(conversion);
        const double e = 0.5 * 3.14159265358979 / 180.0;
        if (floor) {
            quad(*floor, {0, 0, 0}, {1, 0, 0}, {0, 0, 1}, 0.8f);
            addDirectionalLight({-std::cos(e), 0.0, std::sin(e)}, 0.1, 0.1, 0.6);
            finishUnderDirectionalLights(0.6);
            return;
        }
        const vantu_sdk::Node node = emitters.create("lambert");
        EmitterScene::set(node, "reflectance", vantu_sdk::Rgbad{0.5, 0.5, 0.5, 1.0});
        // The floor's tangent runs along +x: a tangent-space x of -0.3 leans towards -x.
        mapNormals(node, {0.2, 0.5, 0.7, 1.0});
        auto made = std::make_unique<MaterialLambert>(node);
        made->onPrepare();
        made->onUpdateWavelengths(conversion);
        quad(*made, {0, 0, 0}, {1, 0, 0}, {0, 0, 1}, 0.8f);
        materials.push_back(std::move(made));
        addDirectionalLight({-std::cos(e), 0.0, std::sin(e)}, 0.1, 1e-3, 0.6);
        finishUnderDirectionalLights(0.6);
    }

    // A grey floor under a white ball, lit by a directional light of the given angular size
    // (degrees) from above and behind the camera, alone under the black dome of a new render
    // scene. The tracing scene is gathered from the render scene as a solver gathers it, so
    // that rays that leave the scene meet the light's far disk as the render's rays do.
    void buildDirectionalLight(double sizeDegrees)
    {
        quad(lambert(0.5f), {0, -0.5, 0}, {1, 0, 0}, {0, 1, 0}, 6.0f);
        sphere(lambert(0.8f), 0.5);
        const double length = std::sqrt(0.3 * 0.3 + 0.8 * 0.8 + 0.5 * 0.5);
        addDirectionalLight({0.3 / length, 0.8 / length, 0.5 / length}, sizeDegrees, 1e-4, 4.0);
        finishUnderDirectionalLights(4.0);
    }

    // A grey floor of side 4 seen from above, lit at 45 degrees from the side of x < 0 by a
    // directional light of the given angular size (degrees), and beside it, out of the
    // camera's view, a vertical mirror (a smooth conductor of reflectance 1, which reflects
    // 99.9 % at 45 degrees) at x = 2.2 that sends the light back onto the floor. Over x in
    // [0.2, 1.5] and |y| < 1.4 (the columns [2, 14) and rows [4, 28) of the image) every point
    // sees the whole of the light's mirror image in it, even for a light of 20 degrees:
    // mirrored puts that image, a second light shining from the other side, in place of the
    // mirror, and there the two scenes render the same floor. Camera paths find the mirrored
    // light only by hitting the small disk by way of the mirror, light paths by leaving it.
    void buildDirectionalLightBesideAMirror(bool mirrored, double sizeDegrees)
    {
        quad(lambert(0.5f), {0, 0, 0}, {1, 0, 0}, {0, 0, 1}, 4.0f);
        const double a = std::sqrt(0.5);
        addDirectionalLight({-a, 0.0, a}, sizeDegrees, 1e-3, 4.0);
        if (mirrored)
            addDirectionalLight({a, 0.0, a}, sizeDegrees, 1e-3, 4.0);
        else
            quad(substrate("conductor", {{"roughness", 0.0}}, {{"reflectance", 1.0}}),
                 {2.2, 0.0, 1.0}, {0, 0, 1}, {-1, 0, 0}, 4.0f);
        finishUnderDirectionalLights(4.0);
    }

    // A directional light of the given angular size (degrees) and intensity shining from the
    // unit direction towards, on its far disk where the render scene places it for a scene of
    // the given radius (and a focus distance as large), listed among the render scene's
    // emitters and the tracing scene's lights. Call finishUnderDirectionalLights after the
    // last shape.
    EmitterDirectional &addDirectionalLight(double3 towards, double sizeDegrees,
                                            double intensity, double sceneRadius)
    {
        const double focus = sceneRadius;
        const vantu_sdk::Node node = emitters.create("directionalLight");
        EmitterScene::set(node, "size", sizeDegrees);
        EmitterScene::set(node, "intensity", intensity);
        auto light = std::make_unique<EmitterDirectional>(node);
        light->sceneCenter = {0, 0, 0};
        light->sceneRadius = sceneRadius;
        light->sceneDiskPdf = 1.0 / (3.14159265358979 * sceneRadius * sceneRadius);
        light->sceneDiagonal = focus;
        light->onPrepare();
        light->onUpdateWavelengths(conversion);
        // Where the render scene places it: its local z axis towards the scene, at the
        // distance the emitter's size compensation assumes.
        const double distance = 100000.0 * std::max(sceneRadius, focus);
        DiskSurface *disk = scene.addDiskSurface();
        disk->node = node;
        disk->radius = float(std::tan(light->computeAngularSizeLight() / 2.0) * distance);
        // Far outside the scene's partition, as the render scene keeps it.
        disk->notInPartition = true;
        const double3 z{-towards.x, -towards.y, -towards.z};
        // x is perpendicular to z: (1, 0, 0) x z, normalised.
        const double tangentLength = std::hypot(z.z, z.y);
        const Matrix4d placement =
            orientedAt({towards.x * distance, towards.y * distance, towards.z * distance},
                       {0.0, -z.z / tangentLength, z.y / tangentLength}, z);
        Instance *instance = scene.addOrUpdateInstance(vantu_sdk::Node(), scene.instances.count, *disk,
                                                       placement, *light, FaceMaterials(), true);
        const uint32_t index = uint32_t(lightList.size());
        instance->emitterIndex = index;
        EmitterEntry &entry = scene.emitters.add();
        entry.instance = instance;
        entry.material = light.get();
        entry.index = index;
        entry.instanceIndex = instance->index;
        entry.directionalIndex = index;
        entry.flags = EmitterEntry::Directional;
        EmitterSample sample;
        sample.instance = instance;
        sample.emitter = light.get();
        sample.emitterIndex = index;
        sample.instanceIndex = instance->index;
        lightList.push_back(sample);
        EmitterDirectional &added = *light;
        materials.push_back(std::move(light));
        return added;
    }

    // finish for a scene whose lights are all directional (addDirectionalLight): the
    // environments collect the lights' disks and the tracing scene is gathered from the render
    // scene as a solver gathers it.
    void finishUnderDirectionalLights(double sceneRadius)
    {
        finish(sceneRadius);
        for (uint32_t type = 0; type < 4; ++type)
            scene.environment.atmospheres[type]->createEmitters(scene, nullptr);
        ASSERT_TRUE(lights.gather(&scene, tracing));
    }

    // The five walls of the box.
    void addBoxWalls(const Material *backWall = nullptr)
    {
        const Material &grey = lambert(0.6f);
        quad(grey, {0, -1, 0}, {1, 0, 0}, {0, 1, 0}, 2.0f);
        quad(grey, {0, 1, 0}, {1, 0, 0}, {0, -1, 0}, 2.0f);
        quad(backWall ? *backWall : grey, {0, 0, -1}, {1, 0, 0}, {0, 0, 1}, 2.0f);
        quad(lambert(0.4f), {-1, 0, 0}, {0, 0, 1}, {1, 0, 0}, 2.0f);
        quad(lambert(0.8f), {1, 0, 0}, {0, 0, 1}, {-1, 0, 0}, 2.0f);
    }

    // A furnace lit from every side: a sphere of radius 0.8 of the given material (none
    // without one) inside a closed cube of side 8 whose faces are visible lights of equal
    // radiance. Unlike a dome, the lights are sampled by direct lighting and reached by light
    // paths.
    void buildLightBox(const Material *material)
    {
        if (material)
            sphere(*material, 0.8);
        const double3 normals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0},
                                    {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
        for (const double3 &n : normals)
            addLight({-4.0 * n.x, -4.0 * n.y, -4.0 * n.z}, 8.0f, true, 7.0, n);
        finish(7.0);
    }

    // A sphere of radius 0.8 with the given reflectance (none when negative) under a uniform
    // dome of grey value.
    void buildDome(float reflectance, double grey)
    {
        buildDome(reflectance >= 0.0f ? &lambert(reflectance) : nullptr, grey);
    }

    // A sphere of radius 0.8 of the given material (none without one) under a uniform dome of
    // grey value.
    void buildDome(const Material *material, double grey)
    {
        if (material)
            sphere(*material, 0.8);
        const vantu_sdk::Node node = emitters.create("colorDome", "dome");
        EmitterScene::set(node, "horizon", vantu_sdk::Rgbad{grey, grey, grey, 1});
        EmitterScene::set(node, "zenith", vantu_sdk::Rgbad{grey, grey, grey, 1});
        dome.initialize(node);
        dome.onUpdateWavelengths(conversion);
        for (int type = 0; type < 4; ++type) {
            tracing.environments[type] = &environment;
            setup.atmospheres[type] = &dome;
        }
        finish(1.0);
    }

    void finish(double radius)
    {
        for (Instance *instance : scene.instances)
            if (instance && instance->intersector)
                instance->intersector->onPrecomputeAreas(*instance);
        ASSERT_TRUE(scene.createDeviceIfNeeded());
        ASSERT_TRUE(scene.spacePartition.startBuild(scene));
        scene.spacePartition.waitForBuild();
        ASSERT_TRUE(scene.spacePartition.isBuilt());
        scene.boundsCentre = {0, 0, 0};
        scene.boundsRadius = radius;
        scene.inverseBoundsRadius = 1.0 / radius;
        tracing.scene = &scene;
        tracing.camera = &camera;
        for (EmitterSample &entry : lightList)
            settleEmitterEntry(entry);
        tracing.emitters = lightList.empty() ? nullptr : lightList.data();
        tracing.emitterCount = lightList.size();
        setup.scene = &tracing;
        setup.conversion = &conversion;
        setup.buffers = &buffers;
        setup.samples = &samples;
        setup.parameters.maxPathDepth = 4;
        setup.subpaths.maxPathDepth = 4;
        setup.subpaths.caustics = EnumCausticMode::DirectIndirect;
    }

    // Looks through a thick lens of the thin lens's focal length, f-number and focus instead,
    // which takes no light paths: the tracing scene's camera from then on (after finish).
    void useThickLens()
    {
        INode *lens = cameras.create("thickLens", "thickLens");
        CameraScene::set(lens, "steps[0].focalLen", 24.0);
        CameraScene::set(lens, "steps[0].fStop", 16.0);
        CameraScene::set(lens, "steps[0].focusDist", 4.0);
        EXPECT_TRUE(cameras.camera->input(String("lens"))->setNode(lens));
        thickLens.onCreate(cameras.path(), false);
        EXPECT_TRUE(thickLens.valid);
        thickLens.onUpdateWavelengths(conversion);
        tracing.camera = &thickLens;
    }

    // Makes the render scene that of a beauty pass of the camera scene, whose settings write
    // into outputDir; returns the pass.
    vantu_sdk::Node bindBeautyPass(const std::string &outputDir)
    {
        using vantu_sdk::interfaces::INode;
        scene.sdkScene = cameras.scene;
        INode *settings = scene.sdkScene->settings(true);
        INode *beauty =
            scene.sdkScene->createNode(String("beautyPass"), String("beauty"), String());
        EXPECT_TRUE(settings && beauty);
        if (!settings || !beauty)
            return vantu_sdk::Node();
        EXPECT_TRUE(settings->input(String("outputDir"))->setString(String(outputDir.c_str())));
        EXPECT_TRUE(settings->input(String("outputName"))->setString(String("box")));
        EXPECT_TRUE(settings->input(String("beautyPass"))->setNode(beauty));
        EXPECT_TRUE(settings->input(String("camera"))->setNode(cameras.camera));
        auto owned = std::make_unique<CameraThinLens>();
        owned->onCreate(cameras.path(), false);
        scene.camera = std::move(owned);
        return vantu_sdk::Node(beauty);
    }

    // bindBeautyPass with the scene's materials following the traced wavelengths of every
    // iteration and its first light as the render scene's emitter; returns the pass.
    vantu_sdk::Node bindRenderScene(const std::string &outputDir)
    {
        const vantu_sdk::Node pass = bindBeautyPass(outputDir);
        EXPECT_TRUE(bool(pass));
        for (const auto &material : materials) {
            material->ownedElsewhere = true;
            scene.materials.add() = material.get();
        }
        EmitterEntry &light = scene.emitters.add();
        light.instance = scene.instances[lightList[0].instanceIndex];
        light.material = lightList[0].emitter;
        light.index = 0;
        light.instanceIndex = lightList[0].instanceIndex;
        return pass;
    }

    // Clears the buffers and renders spp samples of every pixel in the mode with one worker
    // seeded by seed; the image's mean X + Y + Z per pixel.
    double render(DivaMode mode, uint32_t spp, uint32_t seed)
    {
        clear();
        prepare(mode, seed);
        DivaThread &worker = thread();
        for (uint32_t s = 0; s < spp; ++s)
            for (uint32_t y = 0; y < Height; ++y)
                for (uint32_t x = 0; x < Width; ++x)
                    tracer.renderPixel(worker, x, y);
        return meanIntensity(spp);
    }

    // As render, with caustic photons: the gather radii first, then after every iteration the
    // caustic records of its light subpaths become the photons of the next one. Without
    // keepPhotons the records are dropped, so that nothing carries the caustic paths that
    // photons would. The gather radii are those of the pixels' footprints times radiusScale.
    double renderWithPhotons(DivaMode mode, uint32_t spp, uint32_t seed, bool keepPhotons = true,
                             float radiusScale = 1.0f)
    {
        clear();
        photons.clear();
        EXPECT_TRUE(photons.createRadii(Width, Height));
        setup.photons = &photons;
        prepare(mode, seed);
        DivaThread *worker = &thread();
        tracer.computeCausticsDirectRadiiPerThread(photons.radii, *worker, 0, Height - 1);
        for (uint64_t i = 0; i < photons.radii.count; ++i)
            photons.radii.data[i] *= radiusScale;
        photons.updateMaxRadius();
        for (uint32_t s = 0; s < spp; ++s) {
            tracer.setUp(setup);
            for (uint32_t y = 0; y < Height; ++y)
                for (uint32_t x = 0; x < Width; ++x)
                    tracer.renderPixel(*worker, x, y);
            photons.shrinkRadii(s + 1);
            if (!keepPhotons)
                worker->paths.causticRecords.count = 0;
            EXPECT_TRUE(photons.collect(&worker, 1, worker->lightPaths));
            worker->lightPaths = 0;
        }
        setup.photons = nullptr;
        return meanIntensity(spp);
    }

    void clear()
    {
        auto zero = [](auto &image) {
            for (uint32_t i = 0; i < image.count; ++i)
                image.data[i] = {};
        };
        zero(buffers.newProduction.xyzSums);
        zero(buffers.newProduction.subpixelSums);
        zero(buffers.production.sampleCounts);
    }

    // Sets the tracer up for the mode and the first worker for the seed.
    void prepare(DivaMode mode, uint32_t seed)
    {
        setup.parameters.mode = mode;
        EXPECT_TRUE(samples.create(seed, Width, Height));
        tracer.setUp(setup);
        prepareWorker(thread(), 0, seed);
    }

    void prepareWorker(DivaThread &worker, uint32_t index, uint32_t seed)
    {
        EXPECT_TRUE(tracer.createWorker(worker, index, seed));
        worker.paths.camera.apertureMaterial.onUpdateWavelengths(conversion);
    }

    double meanIntensity(uint32_t spp) const
    {
        double sum = 0.0;
        for (uint32_t y = 0; y < Height; ++y)
            for (uint32_t x = 0; x < Width; ++x) {
                const float3 &v = buffers.newProduction.xyzSums.data[y * (Width + 1) + x];
                sum += double(v.x) + v.y + v.z;
            }
        return sum / (double(spp) * Width * Height);
    }

    DivaThread &thread()
    {
        if (!m_thread)
            m_thread = std::make_unique<DivaThread>();
        return *m_thread;
    }

    CameraScene cameras;
    EmitterScene emitters;
    ColorConversion conversion;
    CameraThinLens camera;
    CameraThickLens thickLens;
    // Declared before the scene, which reads its materials as it goes.
    std::vector<std::unique_ptr<Material>> materials;
    Scene scene;
    std::vector<EmitterSample> lightList;
    ColorDome dome;
    EnvironmentRecord environment;
    TracingScene tracing;
    VsiBuffers buffers;
    LdsSystemDiva2 samples;
    TracingSceneLights lights;
    DivaTracer::Setup setup;
    DivaTracer tracer;
    CausticPhotons photons;

private:
    std::unique_ptr<DivaThread> m_thread;
};

// X + Y + Z per sample of every pixel of the scene's last render of spp samples, row by row.
inline std::vector<double> pixelValues(const DivaScene &scene, uint32_t spp)
{
    std::vector<double> values;
    for (uint32_t y = 0; y < DivaScene::Height; ++y)
        for (uint32_t x = 0; x < DivaScene::Width; ++x) {
            const float3 &v =
                scene.buffers.newProduction.xyzSums.data[y * (DivaScene::Width + 1) + x];
            values.push_back((double(v.x) + v.y + v.z) / double(spp));
        }
    return values;
}

// The scene of a light beside a mirror and the one with the light's mirror image in its place
// (buildPointLightBesideAMirror), both seen through the thick lens when thick and traced at the
// bounce limit.
inline void buildMirrorAndImage(DivaScene &mirror, DivaScene &image, bool spot, bool thick,
                                uint32_t limit, double floorRoughness = 0.0)
{
    mirror.buildPointLightBesideAMirror(false, spot, floorRoughness);
    image.buildPointLightBesideAMirror(true, spot, floorRoughness);
    for (DivaScene *scene : {&mirror, &image}) {
        if (thick)
            scene->useThickLens();
        scene->setup.subpaths.bouncesDiffuse = scene->setup.subpaths.bouncesSpecular = limit;
    }
}

// The mean of a minus b (images of DivaScene's size, row by row) over the 2 x 2 pixel tiles of
// the columns [first, first + 14), and its standard error from the spread of the tile means.
struct TileDifference {
    double mean = 0.0;
    double error = 0.0;
};
// The same over the tiles of the columns [x0, x1) and the rows [y0, y1), even bounds.
inline TileDifference tileDifference(const std::vector<double> &a, const std::vector<double> &b,
                                     uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1)
{
    std::vector<double> tiles;
    for (uint32_t y = y0; y < y1; y += 2)
        for (uint32_t x = x0; x < x1; x += 2) {
            double sum = 0.0;
            for (uint32_t i = 0; i < 4; ++i) {
                const uint32_t pixel = (y + i / 2) * DivaScene::Width + x + i % 2;
                sum += a[pixel] - b[pixel];
            }
            tiles.push_back(sum / 4.0);
        }
    double mean = 0.0;
    for (double t : tiles)
        mean += t;
    mean /= double(tiles.size());
    double variance = 0.0;
    for (double t : tiles)
        variance += (t - mean) * (t - mean);
    variance /= double(tiles.size() - 1);
    return {mean, std::sqrt(variance / double(tiles.size()))};
}
inline TileDifference tileDifference(const std::vector<double> &a, const std::vector<double> &b,
                                     uint32_t first)
{
    return tileDifference(a, b, first, first + 14, 0, DivaScene::Height);
}

// Expects two renders' XYZ sums to agree cell by cell within `relative` of the larger value;
// returns how many cells of the first hold light (Y above 0).
inline uint64_t expectSameSums(const std::vector<float3> &one, const std::vector<float3> &other,
                               double relative)
{
    EXPECT_EQ(one.size(), other.size());
    uint64_t lit = 0;
    for (uint64_t i = 0; i < std::min(one.size(), other.size()); ++i) {
        const float a[3] = {one[i].x, one[i].y, one[i].z};
        const float b[3] = {other[i].x, other[i].y, other[i].z};
        for (int k = 0; k < 3; ++k) {
            const double bound =
                relative * std::max(std::fabs(double(a[k])), std::fabs(double(b[k])));
            if (!(std::fabs(double(a[k]) - b[k]) <= bound)) {
                ADD_FAILURE() << "cell " << i << " channel " << k << ": " << a[k] << " and "
                              << b[k];
                return lit;
            }
        }
        lit += one[i].y > 0.0f;
    }
    return lit;
}

// Expects an image to agree with a reference over the tiles of the columns [x0, x1) and the
// rows [y0, y1): with a standard error small enough that a bias of 5 % of the reference's mean
// there stands out by six of them, a mean difference within four.
inline void expectAgreementOverTiles(const std::vector<double> &image,
                                     const std::vector<double> &reference, uint32_t x0,
                                     uint32_t x1, uint32_t y0, uint32_t y1)
{
    double level = 0.0;
    for (uint32_t y = y0; y < y1; ++y)
        for (uint32_t x = x0; x < x1; ++x)
            level += reference[y * DivaScene::Width + x];
    level /= double((x1 - x0) * (y1 - y0));
    EXPECT_GT(level, 0.01);
    const TileDifference d = tileDifference(image, reference, x0, x1, y0, y1);
    EXPECT_LT(d.error, 0.05 / 6.0 * level);
    EXPECT_NEAR(d.mean, 0.0, 4.0 * d.error) << "of " << level;
}

// expectAgreementOverTiles over the inside of the sphere at the image's centre
// (buildNormalMappedSphere, buildUnsharedSphere) and, when asked, the wall beside it.
inline void expectAgreementOnTheSphere(const std::vector<double> &image,
                                       const std::vector<double> &reference, bool wall)
{
    {
        SCOPED_TRACE("sphere");
        expectAgreementOverTiles(image, reference, DivaScene::SphereInsideX0,
                                 DivaScene::SphereInsideX1, DivaScene::SphereInsideY0,
                                 DivaScene::SphereInsideY1);
    }
    if (wall) {
        SCOPED_TRACE("wall");
        expectAgreementOverTiles(image, reference, DivaScene::WallBesideX0, DivaScene::WallBesideX1,
                                 DivaScene::WallBesideY0, DivaScene::WallBesideY1);
    }
}

// Expects the image of a halved medium's ball (forms 0 to 2 of buildHalvedMediumBall) to
// render each half as the plain medium of that half's value, the other value standing out.
// The camera looks along -z, so x > 0 is the image's left; the two central columns, where a
// lens ray may enter the ball on the other half, are left aside.
inline void expectHalvesAsPlainMedia(const std::vector<double> (&images)[3])
{
    for (uint32_t half = 0; half < 2; ++half) {
        SCOPED_TRACE(half == 0 ? "x > 0" : "x < 0");
        const uint32_t first = half == 0 ? 1 : 17;
        const std::vector<double> &own = images[1 + half], &other = images[2 - half];
        const TileDifference d = tileDifference(images[0], own, first);
        // A clear half renders black without noise in both.
        EXPECT_LE(std::fabs(d.mean), 4.0 * d.error);
        const TileDifference apart = tileDifference(own, other, first);
        EXPECT_GT(std::fabs(apart.mean), 8.0 * d.error);
    }
}

} // namespace qx::vantu::test
