// The pbr smart material: finds the maps of a PBR texture set from any one of them (or from a
// zip archive holding them) and wires a texture node per map into a fixed network: a conductor
// for the metallic parts, a subsurface material for scattering, a diffuse base under a
// specular layer, ambient-occlusion mixes on the colour and specular maps, and a blend
// material on top that carries the opacity and the normal.

#include "nodes/materials/smartmaterial.h"
#include "vantu_sdk/pbrtextureset.h"

#include "foundation/path.h"

#include <algorithm>

namespace qx::nodes::smart {

namespace {

using vantu_sdk::PbrTextureSet;
using ChannelPath = String (vantu_sdk::interfaces::IPbrTextureSet::*)() const;

const Rgbad s_white{1.0, 1.0, 1.0, 1.0};

struct PbrInfo {
    OutputEntry outColor{"outColor"};
    SmartOutput out;
    OutputEntry outSummary{"outSummary"};
    OutputEntry outOpacityPath{"outOpacityPath"};
    OutputEntry outColorPath{"outColorPath"};
    OutputEntry outRoughnessPath{"outRoughnessPath"};
    OutputEntry outMetallicPath{"outMetallicPath"};
    OutputEntry outSpecularPath{"outSpecularPath"};
    OutputEntry outGlossinessPath{"outGlossinessPath"};
    OutputEntry outAnisoPath{"outAnisoPath"};
    OutputEntry outAnisoRotationPath{"outAnisoRotationPath"};
    OutputEntry outBumpPath{"outBumpPath"};
    OutputEntry outNormalPath{"outNormalPath"};
    OutputEntry outDisplacementPath{"outDisplacementPath"};
    OutputEntry outEmissionPath{"outEmissionPath"};
    OutputEntry outScatteringPath{"outScatteringPath"};
    OutputEntry outAoPath{"outAoPath"};
    // The canonical path the set was last resolved for; empty after Init.
    String lastResolvedPath{""};
    // The node's own resolver; two pbr nodes never share results.
    PbrTextureSet textureSet = PbrTextureSet::create();

    auto inputs() { return std::tie(); }
    auto outputs()
    {
        return std::tie(outColor, out.outNode, outSummary, outOpacityPath, outColorPath,
                        outRoughnessPath, outMetallicPath, outSpecularPath, outGlossinessPath,
                        outAnisoPath, outAnisoRotationPath, outBumpPath, outNormalPath,
                        outDisplacementPath, outEmissionPath, outScatteringPath, outAoPath);
    }
};

// The texture nodes, one per map of the set, in build order.
enum Texture {
    OpacityTex,
    ColorTex,
    RoughnessTex,
    MetallicTex,
    MetallicInvTex,
    SpecularTex,
    GlossinessInvTex,
    AnisoTex,
    AnisoRotationTex,
    BumpTex,
    NormalTex,
    DisplacementTex,
    ScatteringTex,
    AoTex,
    TextureCount
};

struct TextureNode {
    const char *suffix;
    const char *type;
    ChannelPath path;
};

using Set = vantu_sdk::interfaces::IPbrTextureSet;
const TextureNode s_textures[TextureCount] = {
    {"_opacityTex", "fileTexture", &Set::opacity},
    {"_colorTex", "fileTexture", &Set::color},
    {"_roughnessTex", "fileTexture", &Set::roughness},
    {"_metallicTex", "fileTexture", &Set::metallic},
    {"_metallicInvTex", "fileTexture", &Set::metallic},
    {"_specularTex", "fileTexture", &Set::specular},
    {"_glossinessInvTex", "fileTexture", &Set::glossiness},
    {"_anisoTex", "fileTexture", &Set::aniso},
    {"_anisoRotationTex", "fileTexture", &Set::anisoRotation},
    {"_bumpTex", "bumpMap", &Set::bump},
    {"_normalTex", "normalMap", &Set::normal},
    {"_displacementTex", "bumpMap", &Set::displacement},
    {"_scatteringTex", "fileTexture", &Set::scattering},
    {"_aoTex", "fileTexture", &Set::ao},
};

// The path outputs after outSummary, each with the channel it reports.
struct PathOutput {
    OutputEntry PbrInfo::*entry;
    ChannelPath path;
};

const PathOutput s_pathOutputs[] = {
    {&PbrInfo::outOpacityPath, &Set::opacity},
    {&PbrInfo::outColorPath, &Set::color},
    {&PbrInfo::outRoughnessPath, &Set::roughness},
    {&PbrInfo::outMetallicPath, &Set::metallic},
    {&PbrInfo::outSpecularPath, &Set::specular},
    {&PbrInfo::outGlossinessPath, &Set::glossiness},
    {&PbrInfo::outAnisoPath, &Set::aniso},
    {&PbrInfo::outAnisoRotationPath, &Set::anisoRotation},
    {&PbrInfo::outBumpPath, &Set::bump},
    {&PbrInfo::outNormalPath, &Set::normal},
    {&PbrInfo::outDisplacementPath, &Set::displacement},
    {&PbrInfo::outEmissionPath, &Set::emission},
    {&PbrInfo::outScatteringPath, &Set::scattering},
    {&PbrInfo::outAoPath, &Set::ao},
};

// The pbr node's own input, never created when missing.
const IInput *own(const INode *node, const char *name)
{
    return static_cast<const vantu_sdk::interfaces::IInputContainer *>(node)->input(String(name));
}

template <class T> T stored(const INode *node, const char *name, T fallback)
{
    const IInput *input = own(node, name);
    T value = fallback;
    if (!input || !input->get(value, false, nullptr))
        return fallback;
    return value;
}

// What the build reads of the pbr node, once, before it writes anything.
struct Settings {
    Rgbad borderColor;
    const IInput *borderSource;
    String interpolation;
    const IInput *opacity;
    const IInput *uvCoord;
    double specularity;
    bool normalFlipGreen;
    double normalStrength;
};

Settings readSettings(const INode *node)
{
    Settings s;
    s.borderColor = stored(node, "borderColor", Rgbad::black);
    s.borderSource = own(node, "borderColor");
    s.interpolation = stored(node, "interpolation", String(""));
    s.opacity = own(node, "opacity");
    s.uvCoord = own(node, "uvCoord");
    s.specularity = stored(node, "specularity", 0.0);
    s.normalFlipGreen = stored(node, "normalFlipGreen", false);
    s.normalStrength = stored(node, "normalStrength", 0.0);
    return s;
}

void clearElement(IInput *element)
{
    setNode(child(element, "material"), nullptr);
    IInput *opacity = child(element, "opacity");
    setReal(opacity, 0.0);
    connectTo(opacity, nullptr, "");
}

// An element that holds material with its opacity following the map's alpha. The stored
// opacity gets back the 100 of a new element, so that one cleared by an earlier build (a set
// without that map) holds what a fresh build holds once the map is there.
void useElement(IInput *element, INode *material, INode *map)
{
    setNode(child(element, "material"), material);
    IInput *opacity = child(element, "opacity");
    setReal(opacity, 100.0);
    connectTo(opacity, map, "outAlpha");
}

// A colour blend that multiplies the map of source by the ambient-occlusion map. An array
// that takes no elements (another node under the name) is left as it is.
INode *buildOcclusionMix(IScene *scene, const INode *pbr, const char *suffix, INode *occlusion,
                         INode *source)
{
    INode *mix = findOrCreateNode(scene, internalName(pbr, suffix), String("colorBlend"));
    IInput *colors = in(mix, "colors");
    if (!growArray(colors, 2))
        return mix;
    IInput *bottom = element(colors, 0);
    setString(child(bottom, "blendMode"), "multiply");
    setRgba(child(bottom, "color"), s_white);
    connectTo(child(bottom, "color"), occlusion, "outColor");
    connectTo(child(element(colors, 1), "color"), source, "outColor");
    return mix;
}

void build(INode *node, PbrInfo &info)
{
    IScene *scene = node->scene();
    // The set's path is the real path of what the node names; empty when nothing is there.
    const fs::Path path(node->asPath(), true);
    const String setPath = path.exists() ? path.canonicalText() : String("");
    const Settings settings = readSettings(node);
    if (!(setPath == info.lastResolvedPath)) {
        info.lastResolvedPath = setPath;
        info.textureSet.resolve(setPath);
    }

    INode *tex[TextureCount] = {};
    for (int i = 0; i < TextureCount; ++i) {
        const TextureNode &texture = s_textures[i];
        const String mapPath = (info.textureSet.get()->*texture.path)();
        if (mapPath.isEmpty())
            continue;
        tex[i] = findOrCreateNode(scene, internalName(node, texture.suffix), String(texture.type));
        if (!tex[i])
            continue;
        tex[i]->setPath(mapPath);
        connectLike(in(tex[i], "uvCoord"), settings.uvCoord);
        setString(in(tex[i], "interpolation"), settings.interpolation.buf());
    }

    INode *conductor =
        (tex[ColorTex] && tex[RoughnessTex]) || (tex[GlossinessInvTex] && tex[SpecularTex])
            ? findOrCreateNode(scene, internalName(node, "_metallicMat"), String("conductor"))
            : nullptr;
    INode *subsurface =
        tex[ScatteringTex]
            ? findOrCreateNode(scene, internalName(node, "_subsurfaceMat"), String("subsurface"))
            : nullptr;
    INode *diffuse =
        findOrCreateNode(scene, internalName(node, "_plasticMat"), String("orenNayar"));
    INode *layer = findOrCreateNode(scene, internalName(node, "_specularLayer"), String("layer"));

    INode *normalSource = tex[NormalTex] ? tex[NormalTex]
                          : tex[BumpTex] ? tex[BumpTex]
                                         : tex[DisplacementTex];
    if (tex[NormalTex]) {
        setBool(in(tex[NormalTex], "flipGreen"), settings.normalFlipGreen);
        setReal(in(tex[NormalTex], "strength"), settings.normalStrength);
    } else if (normalSource) {
        setReal(in(normalSource, "strength"), 0.5 * settings.normalStrength);
    }

    for (Texture mixed : {ColorTex, AoTex}) {
        setRgba(in(tex[mixed], "borderColor"), settings.borderColor);
        connectLike(in(tex[mixed], "borderColor"), settings.borderSource);
    }
    for (Texture grey : {OpacityTex, MetallicTex, RoughnessTex, MetallicInvTex})
        setRgba(in(tex[grey], "borderColor"), Rgbad::grey);
    setBool(in(tex[MetallicInvTex], "invert"), true);
    setBool(in(tex[GlossinessInvTex], "invert"), true);

    INode *colorSource = tex[ColorTex];
    if (tex[AoTex] && tex[ColorTex])
        colorSource = buildOcclusionMix(scene, node, "_blendColorAO", tex[AoTex], tex[ColorTex]);
    INode *specularSource = tex[SpecularTex];
    if (tex[AoTex] && tex[SpecularTex])
        specularSource =
            buildOcclusionMix(scene, node, "_blendSpecularAO", tex[AoTex], tex[SpecularTex]);
    // A glossiness map without a metallic map describes the specular workflow.
    const bool specularMode = tex[GlossinessInvTex] && !tex[MetallicTex];

    const double s = settings.specularity;
    connectTo(in(layer, "anisotropy"), tex[AnisoTex], "outAverage");
    connectTo(in(layer, "rotation"), tex[AnisoRotationTex], "outAverage");
    setString(in(layer, "mediumOpacity"), "inherit");
    setRgba(in(layer, "transmittance"), s_white);
    setReal(in(layer, "surfaceOpacity"), 75.0 * s + 25.0);
    setReal(in(layer, "roughness"), 45.0 - 45.0 * s);
    setReal(in(layer, "ior"), 1.0 + std::min(std::max(s, 0.0), 1.0));
    setBool(in(layer, "multiScattering"), false);
    IInput *layerOpacity = in(layer, "surfaceOpacity");
    IInput *layerRoughness = in(layer, "roughness");
    INode *opacityMap = specularMode ? tex[SpecularTex] : tex[MetallicInvTex];
    INode *roughnessMap = specularMode ? tex[GlossinessInvTex] : tex[RoughnessTex];
    if (specularMode ? tex[SpecularTex] != nullptr : tex[RoughnessTex] != nullptr) {
        setReal(layerOpacity, 100.0);
        connectTo(layerOpacity, opacityMap, "outAverage");
        connectTo(layerRoughness, roughnessMap, "outAverage");
    } else {
        connectTo(layerOpacity, nullptr, "");
        connectTo(layerRoughness, nullptr, "");
    }

    if (conductor) {
        setReal(in(conductor, "roughness"), 75.0);
        connectTo(in(conductor, "anisotropy"), tex[AnisoTex], "outAverage");
        connectTo(in(conductor, "rotation"), tex[AnisoRotationTex], "outAverage");
        const bool mapped =
            specularMode ? tex[SpecularTex] != nullptr : tex[RoughnessTex] && tex[ColorTex];
        INode *reflectance = specularMode ? specularSource : colorSource;
        connectTo(in(conductor, "roughness"), mapped ? roughnessMap : nullptr, "outAverage");
        connectTo(in(conductor, "reflectance"), mapped ? reflectance : nullptr, "outColor");
    }

    if (subsurface) {
        setNode(in(subsurface, "layer"), layer);
        connectTo(in(subsurface, "color"), colorSource, "outColor");
        setRgba(in(subsurface, "radius"), s_white);
        setReal(in(subsurface, "scale"), 0.1);
        setReal(in(subsurface, "anisotropy"), 0.0);
    }

    setNode(in(diffuse, "layer"), layer);
    setReal(in(diffuse, "gd"), 0.0);
    connectTo(in(diffuse, "reflectance"), colorSource, "outColor");

    INode *blend =
        findOrCreateNode(scene, internalName(node, "_blendMat"), String("blendMaterial"));
    copyInputs(node, blend);
    IInput *materials = in(blend, "materials");
    IInput *opacity = in(blend, "opacity");
    if (settings.opacity && settings.opacity->connected())
        connectLike(opacity, settings.opacity);
    else
        connectTo(opacity, tex[OpacityTex], "outAlpha");
    connectTo(in(blend, "normal"), normalSource, "outNormal");
    if (growArray(materials, 3)) {
        IInput *first = element(materials, 0);
        INode *weight = specularMode ? tex[SpecularTex] : tex[MetallicTex];
        if (conductor && weight) {
            useElement(first, conductor, weight);
        } else {
            clearElement(first);
        }
        IInput *second = element(materials, 1);
        if (subsurface) {
            useElement(second, subsurface, tex[ScatteringTex]);
        } else {
            clearElement(second);
        }
        IInput *third = element(materials, 2);
        setNode(child(third, "material"), diffuse);
        setReal(child(third, "opacity"), 100.0);
    }

    info.out.outNodeName = blend ? blend->name() : String("");
    if (!blend)
        return;
    for (INode *dependency : dependenciesOf(blend))
        dependency->nodePrep();
    blend->nodePrep();
}

} // namespace

} // namespace qx::nodes::smart

using namespace qx::nodes;
using namespace qx::nodes::smart;

extern "C" bool pbrInit(INode *node, void **data)
{
    if (!initNodeInfo<PbrInfo>(node, data))
        return false;
    PbrInfo &info = *static_cast<PbrInfo *>(*data);
    info.out.outNodeName = qx::String("");
    info.lastResolvedPath = qx::String("");
    return true;
}

extern "C" bool pbrPrep(INode *node, void *data)
{
    PbrInfo *info = prepNodeInfo<PbrInfo>(node, data);
    if (!info)
        return false;
    build(node, *info);
    return true;
}

extern "C" bool pbrEval(EvalCtx *ctx, void *result)
{
    const PbrInfo *info = evalNodeInfo<PbrInfo>(ctx, result);
    if (!info)
        return false;
    const IOutput *asked = ctx->output();
    if (asked == info->outColor.output) {
        *static_cast<Rgbad *>(result) = Rgbad{1.0, 0.0, 0.0, 1.0};
        return true;
    }
    if (asked == info->out.outNode.output) {
        *static_cast<qx::String *>(result) = info->out.outNodeName;
        return true;
    }
    if (asked == info->outSummary.output) {
        *static_cast<qx::String *>(result) = info->textureSet->summary();
        return true;
    }
    for (const PathOutput &entry : s_pathOutputs) {
        if (asked == (info->*entry.entry).output) {
            *static_cast<qx::String *>(result) = (info->textureSet.get()->*entry.path)();
            return true;
        }
    }
    return false;
}

extern "C" bool pbrFree(INode *, void **data)
{
    return freeNodeInfo<PbrInfo>(data);
}
