/*
 * Shades a surface made of a thin top interface, an optional absorbing and scattering medium, and
 * a base below it; the base may be a microfacet surface, a diffuse one or a random walk. When the
 * node has no usable layer, the methods hand their work to an embedded substrate, so most of them
 * start by testing layerNode and base. initialize picks the base and must run first, then
 * onPrepare sizes the per-hit context and onUpdateWavelengths turns static colours into spectral
 * lanes. onImpact combines those lanes with textured values into one context holding a top and a
 * base record. Shadow rays take a separate route through onImpactTransparency, which uses scratch
 * records and expected values in place of random draws.
 */
#include "renderer/materials/materiallayer.h"

#include "foundation/logging.h"
#include "renderer/cameras/nodevalues.h"
#include "renderer/core/colorconversion.h"
#include "renderer/core/randommanager.h"
#include "renderer/materials/materialimpact.h"
#include "renderer/materials/materiallayerlanes.h"
#include "renderer/materials/reflectance.h"
#include "renderer/materials/vantuevalctx.h"
#include "renderer/scene/vectormath.h"
#include "vantu_sdk/attrtype.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/valuetypes.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace qx::vantu {

using namespace layerlanes;

namespace {

// -ln 1e-12: the attenuation of a transmittance that counts as black.
constexpr double s_blackAttenuation = 27.631021115928547;

// Clamped to [low, high]; NaN gives low.
double clampTo(double value, double low, double high)
{
    // The test is negated because every comparison with NaN is false. Written as value <= low, a
    // NaN would fall through to the next line, fail value < high as well and come out as high.
    if (!(value > low))
        return low;
    return value < high ? value : high;
}

vantu_sdk::Input inputOf(const vantu_sdk::Node &node, const char *name)
{
    return nodevalues::input(node, name);
}

Rgb readColour(const vantu_sdk::Input &input)
{
    vantu_sdk::Rgbad colour{0.0, 0.0, 0.0, 1.0};
    colour = nodevalues::read<vantu_sdk::Rgbad>(input, colour);
    // Alpha is dropped. Exact 0 and 1 survive the narrowing to float, which the equality tests for
    // black and white rely on.
    return Rgb{float(colour.r), float(colour.g), float(colour.b)};
}

// The comparison is exact: a component of 1e-9 already counts as colour and keeps scattering
// switched on.
bool isBlack(const Rgb &c)
{
    return c.r == 0.0f && c.g == 0.0f && c.b == 0.0f;
}

float maxComponent(const float2 &v)
{
    return std::max(v.x, v.y);
}

// A transparent (skipped) top takes the index of the side it would separate.
void skipTop(BsdfMSA::Context &top, const SpecF &ior, bool clearExtinction)
{
    // Callers hand the base a pointer to this very field, so the overwrite also changes the index
    // the base sees. The call therefore has to come after the top's onImpact, which fills the
    // record, and before the base's, which reads it.
    top.ior = ior;
    top.filmIor = ior[MaterialContext::heroLane()];
    if (clearExtinction)
        fill(top.extinction, 0.0f);
}

} // namespace

// The substrate is built from the same node as the layer, so the forwarding methods have an object
// to call whenever no layer is in use.
MaterialLayer::MaterialLayer(const vantu_sdk::Node &materialNode)
    : Material(materialNode), substrate(materialNode)
{
    // Raised whatever the node turns out to be; onImpact draws a random number to decide whether
    // the top is present when its opacity is below 1.
    drawsAtImpact = true;
    substrate.initialize();
}

MaterialLayer::~MaterialLayer()
{
    // Handles are emptied in the reverse order of their derivation: first the inputs, then the
    // nodes they were read from, and the scattering node before the layer node that led to it.
    scatteringAnisotropyInput = vantu_sdk::Input();
    scatteringAlbedoInput = vantu_sdk::Input();
    scatteringColorInput = vantu_sdk::Input();
    transmittanceInput = vantu_sdk::Input();
    thicknessInput = vantu_sdk::Input();
    surfaceOpacityInput = vantu_sdk::Input();
    scatteringNode = vantu_sdk::Node();
    layerNode = vantu_sdk::Node();
    substrateNode = vantu_sdk::Node();
}

float MaterialLayer::topSelectionProbability(const SpecF &fresnel)
{
    return Reflectance::reflectionProbability(fresnel);
}

// Case does not matter, and any text that matches none of the three names gives Disabled, with
// which initialize drops both the transmittance and the scattering.
MaterialLayer::MediumOpacity MaterialLayer::mediumOpacityFromText(const String &text)
{
    if (text.compareNoCase(String("inherit")) == 0)
        return MediumOpacity::Inherit;
    if (text.compareNoCase(String("ignore")) == 0)
        return MediumOpacity::Ignore;
    if (text.compareNoCase(String("opaque")) == 0)
        return MediumOpacity::Opaque;
    return MediumOpacity::Disabled;
}

// Inverts the exponential law lane by lane: sigma = -ln(t), so that exp(-sigma) over one layer
// thickness gives t back. With halve, t = 0.5 yields 0.347 in place of 0.693, because light that
// returns from a reflecting base crosses twice and 2 * 0.347 restores 0.5.
void MaterialLayer::attenuationFromTransmittance(SpecF &out, float &mean,
                                                 const SpecF &transmittanceLanes, bool halve)
{
    float sum = 0.0f;
    for (uint32_t i = 0; i < SpecF::size(); ++i) {
        const double t = transmittanceLanes[i];
        // The cut avoids the logarithm of zero. The constant equals -ln(1e-12), so the curve has
        // no jump at the threshold.
        double sigma = t < 1e-12 ? s_blackAttenuation : -std::log(t);
        // A transmittance above 1 has a negative attenuation, which would make the medium amplify
        // light: t = 1.2 gives -0.18 and is raised to 0.
        sigma = std::max(sigma, 0.0);
        if (halve)
            sigma *= 0.5;
        out[i] = float(sigma);
        sum += out[i];
    }
    // The factor is one eighth, so the mean is right only while SpecF has eight lanes.
    mean = sum * 0.125f;
}

// Works in stages: clear the old handles, refuse unsuitable nodes, find the layer, then build
// either the top and base pair or the plain substrate. False means the material cannot be used;
// where failed is also set, onUpdateWavelengths leaves at once.
bool MaterialLayer::initialize()
{
    // Everything taken from the node is cleared first, so that a second run cannot keep a handle
    // or a base pointer from the previous one.
    failed = false;
    substrateNode = vantu_sdk::Node();
    layerNode = vantu_sdk::Node();
    scatteringNode = vantu_sdk::Node();
    surfaceOpacityInput = vantu_sdk::Input();
    transmittanceInput = vantu_sdk::Input();
    thicknessInput = vantu_sdk::Input();
    scatteringColorInput = vantu_sdk::Input();
    scatteringAlbedoInput = vantu_sdk::Input();
    scatteringAnisotropyInput = vantu_sdk::Input();
    base = nullptr;

    if (node.isTypeOf(String("emitter"))) {
        logError("Cannot create MaterialLayerOld from an emitter.");
        failed = true;
        return false;
    }
    if (node.isTypeOf(String("lambert"))) {
        logError("Cannot create MaterialLayerOld from a lambert.");
        failed = true;
        return false;
    }

    // Runs after the two refusals, so a rejected node leaves the common part untouched.
    initializeCommon(node);
    // A substrate node acts as its own base. For other nodes the handle stays empty, and
    // hasSubstrate, which steers the index order in onImpact, follows from that.
    if (node.isTypeOf(String("substrate")))
        substrateNode = node;

    // The layer is the node itself or the node behind its "layer" input. The two error cases do
    // not return here: the layer stays empty and the branch without a layer decides whether the
    // node can still be rendered.
    vantu_sdk::Node layer;
    if (node.isTypeOf(String("layer")))
        layer = node;
    else if (node.isTypeOf(String("material")))
        layer = nodevalues::readNode(inputOf(node, "layer"));
    else if (!node)
        logError("Cannot retrieve layer from null material.");
    else
        logError("Cannot retrieve layer from node of type %s.", node->type().buf());
    layerNode = layer;

    // Sheets are exempt from the reduction below, because dropping the layer leaves only the plain
    // substrate path, and that path refuses a node that is not a substrate.
    const bool isSheet = node.isTypeOf(String("sheet"));
    if (layerNode && !isSheet) {
        // A layer that covers nothing and whose medium follows the surface is no layer.
        const vantu_sdk::Input opacityOfSurface = inputOf(layerNode, "surfaceOpacity");
        // The static input is a percentage: 50 becomes 0.5, and anything outside 0 to 100 is
        // clamped.
        const float staticOpacity =
            float(clampTo(nodevalues::readReal(opacityOfSurface, 0.0) * 0.01, 0.0, 1.0));
        // A connected opacity keeps the layer even if its static value is zero, since the real
        // value is known only at a hit.
        if (!nodevalues::connected(opacityOfSurface) && staticOpacity < 1e-6f &&
            mediumOpacityFromText(nodevalues::readString(inputOf(layerNode, "mediumOpacity"))) ==
                MediumOpacity::Inherit)
            layerNode = vantu_sdk::Node();
    }

    if (layerNode) {
        const bool complexLayer = layerNode.isTypeOf(String("complexIor"));
        scatteringNode = nodevalues::readNode(inputOf(layerNode, "scattering"));
        // Only albedo and anisotropy are fetched here; the colour input is fetched in
        // onUpdateWavelengths, once it is known that there is a medium to scatter in.
        if (scatteringNode) {
            scatteringAlbedoInput = inputOf(scatteringNode, "albedo");
            scatteringAnisotropyInput = inputOf(scatteringNode, "anisotropy");
        }
        surfaceOpacityInput = inputOf(layerNode, "surfaceOpacity");
        transmittanceInput = inputOf(layerNode, "transmittance");
        hasSubstrate = bool(substrateNode);
        baseIsDielectric = false;
        baseIsSubsurface = false;
        surfaceOpacity =
            float(clampTo(nodevalues::readReal(surfaceOpacityInput, 0.0) * 0.01, 0.0, 1.0));
        mediumOpacity =
            mediumOpacityFromText(nodevalues::readString(inputOf(layerNode, "mediumOpacity")));
        // These two modes fix the medium without its inputs. Emptying the handles keeps later
        // methods, which ask whether transmittance is connected or a scattering node exists, from
        // picking up values the mode rules out.
        if (mediumOpacity == MediumOpacity::Opaque || mediumOpacity == MediumOpacity::Disabled) {
            transmittanceInput = vantu_sdk::Input();
            scatteringNode = vantu_sdk::Node();
        }
        if (complexLayer)
            thicknessInput = inputOf(layerNode, "thickness");

        // The first match wins, so the order of these tests matters: a subsurface or diffuse node
        // that also has a depth input is still treated by its own branch. A sheet builds both
        // interfaces from the layer node, while the other kinds take only the top from it.
        if (isSheet) {
            top.create(layerNode, Bsdf::EnumTypeSurface::Sheet);
            baseMSA.create(layerNode, Bsdf::EnumTypeSurface::SheetBase);
            base = &baseMSA;
            scatteringKinds = ScatteringKind::Reflection | ScatteringKind::Transmission |
                              ScatteringKind::Refraction;
        } else if (node.isTypeOf(String("subsurface"))) {
            top.create(layerNode, Bsdf::EnumTypeSurface::TopOverOpaque);
            // The random walk is built from the material node, not from substrateNode, which may
            // be empty for this kind.
            baseRandomWalk.create(node);
            base = &baseRandomWalk;
            scatteringKinds = ScatteringKind::Reflection | ScatteringKind::Transmission;
            baseIsSubsurface = true;
        } else if (node.isTypeOf(String("orenNayar"))) {
            top.create(layerNode, Bsdf::EnumTypeSurface::TopOverOpaque);
            baseOrenNayar.initialize(substrateNode);
            base = &baseOrenNayar;
            scatteringKinds = ScatteringKind::Reflection;
        } else if (substrateNode.hasInput(String("depth"), vantu_sdk::AttrType::Real)) {
            top.create(layerNode, Bsdf::EnumTypeSurface::TopOverDielectric);
            baseMSA.create(substrateNode, Bsdf::EnumTypeSurface::Substrate);
            base = &baseMSA;
            scatteringKinds = ScatteringKind::Reflection | ScatteringKind::Transmission |
                              ScatteringKind::Refraction;
            // This flag is what lets onInterior and its companions report a medium behind the
            // surface; the other kinds of layered base report none.
            baseIsDielectric = true;
        } else {
            top.create(layerNode, Bsdf::EnumTypeSurface::TopOverOpaque);
            baseMSA.create(substrateNode, Bsdf::EnumTypeSurface::Substrate);
            base = &baseMSA;
            scatteringKinds = ScatteringKind::Reflection;
        }

        if (isSheet) {
            // A sheet lets shadow rays through unless its medium is certainly opaque.
            const bool opacityConnected = nodevalues::connected(surfaceOpacityInput);
            // A textured opacity counts as 0 here, the most transparent case, since some hit may
            // have it.
            const float sheetOpacity = opacityConnected ? 0.0f : surfaceOpacity;
            double albedo = 0.0;
            // The albedo is trusted only when it is a readable constant. An albedo of 1 matters
            // because the scattering factor in onImpactTransparency ends in 2 - 2 * albedo, which
            // is then 0, so the medium passes nothing straight on.
            const bool albedoKnown = scatteringAlbedoInput && !scatteringAlbedoInput->connected() &&
                                     scatteringAlbedoInput->get(albedo, true, nullptr);
            if ((sheetOpacity < 1.0f && mediumOpacity == MediumOpacity::Inherit) ||
                !scatteringNode || !albedoKnown || albedo < 1.0)
                maybeTransparent = true;
        }

        lowestSmoothness = base->onLowestSmoothness() * top.onLowestSmoothness();
        highestSmoothness = base->onHighestSmoothness() * top.onHighestSmoothness();
        componentCount = 2;
    } else {
        base = nullptr;
        scatteringNode = vantu_sdk::Node();
        hasSubstrate = bool(substrateNode);
        baseIsDielectric = false;
        baseIsSubsurface = false;
        // Without a layer only a substrate can be rendered, so this is also where a node whose
        // layer lookup failed is turned down.
        if (!node.isTypeOf(String("substrate"))) {
            logError("Cannot render base material with no layers.");
            failed = true;
            return false;
        }
        if (!substrate.initialize())
            return false;
        // The substrate's traits are copied up because users of this material read them from here
        // and not from the embedded object.
        maybeTransparent = substrate.maybeTransparent;
        scatteringKinds = substrate.scatteringKinds;
        lowestSmoothness = substrate.lowestSmoothness;
        highestSmoothness = substrate.highestSmoothness;
        componentCount = 1;
    }

    priority = int32_t(nodevalues::read<long long>(inputOf(node, "priority"), 0));
    return true;
}

void MaterialLayer::onPrepare()
{
    if (layerNode && base) {
        // The base is prepared first because its return value is the size of its own context,
        // needed for the sum below.
        const unsigned baseSize = base->onPrepare();
        // The layered part is everything before the base's context.
        static const uint32_t layeredPart = [] {
            // The offset is measured on a real object, once, since offsetof is not guaranteed for
            // a class with this kind of layout. It makes baseContext the required last part of
            // Context: a member placed behind it could fall outside contextSize when the base in
            // use is a small one.
            Context probe;
            return uint32_t(reinterpret_cast<const char *>(&probe.baseContext) -
                            reinterpret_cast<const char *>(&probe));
        }();
        contextSize = layeredPart + baseSize;
        // The walk through the layer turns about the normal with its interfaces, and its
        // medium scatters alike about every direction.
        frameAboutNormal =
            !(normalInput && normalInput->connected()) && top.onIsotropic() && base->onIsotropic();
    } else {
        // The substrate must prepare itself before its size and frame flags are copied, as those
        // are read from its fields.
        substrate.onPrepare();
        contextSize = substrate.contextSize;
        frameAboutNormal = substrate.frameAboutNormal;
        // Its impact is the substrate's, which turns in place as the substrate does.
        cameraSideFrames = substrate.cameraSideFrames;
    }
    prepared = true;
}

uint32_t MaterialLayer::onEnergyTables() const
{
    // The two masks are joined, so a table needed by either interface is included.
    if (layerNode && base)
        return top.onEnergyTables() | base->onEnergyTables();
    return substrate.onEnergyTables();
}

// Converts static colours once per set of wavelengths and leaves connected ones to onImpact. The
// conversion is kept by pointer and used again at hits, so it has to outlive them or be replaced
// by another call.
void MaterialLayer::onUpdateWavelengths(const ColorConversion &newConversion)
{
    if (failed)
        return;
    conversion = &newConversion;
    if (!layerNode || !base) {
        substrate.onUpdateWavelengths(newConversion);
        return;
    }
    // Both interfaces are updated before anything else, because the complex-index case below
    // copies the attenuation that the top computes from the new wavelengths.
    base->onUpdateWavelengths(newConversion);
    top.onUpdateWavelengths(newConversion);
    hasMedium = false;
    hasScattering = false;

    // A base that does not transmit sends light back through the medium, so the given
    // transmittance is spread over two crossings.
    const bool halve = !base->onHasBtdf();
    if (!top.microfacet.complexIor.n.values.empty()) {
        hasMedium = true;
        attenuation = top.medium.attenuation;
        // The walk's crossing probability needs the mean of these lanes too.
        float sum = 0.0f;
        for (float lane : attenuation.values)
            sum += lane;
        meanAttenuation = sum * 0.125f;
    } else if (nodevalues::connected(transmittanceInput)) {
        // Only the presence of a medium can be settled now; its lanes depend on the texture and
        // are computed at each hit.
        hasMedium = true;
    } else {
        Rgb colour = readColour(transmittanceInput);
        bool medium = true;
        if (mediumOpacity == MediumOpacity::Disabled) {
            medium = false;
        } else if (mediumOpacity == MediumOpacity::Opaque) {
            // The colour becomes black, and a lane of zero transmittance turns into the finite
            // attenuation of about 27.6 instead of infinity.
            colour = Rgb{};
        } else if (colour.r == 1.0f && colour.g == 1.0f && colour.b == 1.0f && !scatteringNode) {
            // Pure white absorbs nothing, so the medium would have no effect. With a scattering
            // node it is kept, because scattering is enabled only where there is a medium.
            medium = false;
        }
        if (medium) {
            hasMedium = true;
            newConversion.reflectanceToSpec(transmittance, colour);
            attenuationFromTransmittance(attenuation, meanAttenuation, transmittance, halve);
        }
    }

    // Reset before the early return, since onImpact copies this value even when nothing scatters.
    scatteringAnisotropy = 0.0f;
    if (!hasMedium || !scatteringNode)
        return;
    scatteringColorInput = inputOf(scatteringNode, "color");
    scatteringAnisotropy =
        float(clampTo(nodevalues::readReal(scatteringAnisotropyInput, 0.0), -1.0, 1.0));
    scatteringAlbedo = float(clampTo(nodevalues::readReal(scatteringAlbedoInput, 0.0), 0.0, 1.0));
    const Rgb colour = readColour(scatteringColorInput);
    // Each of these makes scattering pointless: a medium that follows a surface of zero opacity,
    // no albedo, or a black colour. A connected input never counts as zero, whatever its static
    // value.
    const bool noSurface = mediumOpacity == MediumOpacity::Inherit &&
                           !nodevalues::connected(surfaceOpacityInput) && surfaceOpacity == 0.0f;
    const bool noAlbedo = !nodevalues::connected(scatteringAlbedoInput) && scatteringAlbedo == 0.0f;
    const bool noColour = isBlack(colour) && !nodevalues::connected(scatteringColorInput);
    if (noSurface || noAlbedo || noColour)
        return;
    hasScattering = true;
    // A textured colour is converted at the hit, so the static lanes are not needed.
    if (nodevalues::connected(scatteringColorInput))
        return;
    newConversion.reflectanceToSpec(scatteringColor, colour);
}

// Fills the layered context in a fixed order: common data, the draw that keeps or skips the top,
// the medium, the top record and last the base record, which reads the top's index. False means
// that impactCommon turned the hit down and nothing after it was filled.
bool MaterialLayer::onImpact(MaterialContext &materialContext, RandomManager &random,
                             const double3 &outgoing, float3 geometricNormal, const float2 *uvs,
                             const SpecF &ior, const SpecF *iorOther, bool radiancePath) const
{
    // This has to come before the cast to Context: without a layer, onPrepare sizes the context
    // for the substrate alone. The qualified name calls the substrate's method directly, without
    // virtual dispatch.
    if (!layerNode || !base)
        return substrate.MaterialSubstrate::onImpact(
            materialContext, random, outgoing, geometricNormal, uvs, ior, iorOther, radiancePath);
    if (!impactCommon(materialContext, outgoing, geometricNormal, uvs, ior, iorOther, radiancePath))
        return false;
    Context &context = static_cast<Context &>(materialContext);
    const Instance *instance = context.instance;
    const bool baseTransmits = base->onHasBtdf();
    // With a reflecting base there is no far side to speak of, so bit2 is true for these bases
    // whatever iorOther holds.
    if (!baseTransmits)
        context.flags |= MaterialFlag::IorOtherMissing;
    const bool bit2 = (context.flags & MaterialFlag::IorOtherMissing) != 0;

    // Surface opacity: a texture gives a fraction, the static input a percentage.
    bool decided = false;
    float opacityHere = surfaceOpacity;
    if (nodevalues::connected(surfaceOpacityInput)) {
        // Negative texture values become 0. Values above 1 are settled at once as a fully present
        // top, without a random draw.
        opacityHere =
            float(std::max(0.0, VantuEvalCtx::readReal(surfaceOpacityInput, instance, uvs)));
        if (opacityHere > 1.0f) {
            context.surfaceOpacity = 1.0f;
            context.topSkipped = false;
            decided = true;
        }
    }
    if (!decided) {
        context.surfaceOpacity = opacityHere;
        // The top is skipped with probability 1 - opacity: at 0.3, a uniform draw of 0.3 or more
        // skips it, in 70 percent of hits. At 1 or more nothing is drawn, so the number of random
        // values used depends on the opacity.
        context.topSkipped = opacityHere >= 1.0f ? false : random.uniformDouble() >= opacityHere;
    }

    Context::Medium &medium = context.medium;
    // A texture holds 0 to 1 and is stretched to -1 to 1, so 0.5 means isotropic and 0.25 means
    // -0.5. The static value is already in the signed range.
    if (nodevalues::connected(scatteringAnisotropyInput))
        medium.scatteringAnisotropy = float(
            clampTo(2.0 * VantuEvalCtx::readReal(scatteringAnisotropyInput, instance, uvs) - 1.0,
                    -1.0, 1.0));
    else
        medium.scatteringAnisotropy = scatteringAnisotropy;

    if (top.microfacet.complexIor.n.values.empty()) {
        // Ordinary layers measure distance in layer thicknesses, which matches an attenuation
        // derived from the transmittance of one whole layer.
        medium.thickness = 1.0f;
    } else if (nodevalues::connected(thicknessInput)) {
        // The texture value is used unscaled, while the static input below is in micrometres. Both
        // end in the same unit and share the upper bound: 10000 * 1e-6 = 0.01.
        medium.thickness =
            float(clampTo(VantuEvalCtx::readReal(thicknessInput, instance, uvs), 1e-8, 0.01));
    } else {
        const double micrometres =
            std::max(0.0, std::min(nodevalues::readReal(thicknessInput, 0.0), 10000.0));
        medium.thickness = float(micrometres * 1e-6);
    }
    // Bounds the path at grazing angles, where the way through a flat layer grows without limit.
    // onImpactTransparency applies the same factor of 1000.5.
    medium.maxPathLength = medium.thickness * 1000.5f;

    // Without a medium the transmittance and attenuation fields are not written here, so their
    // readers have to check hasMedium first.
    if (hasMedium) {
        if (!nodevalues::connected(transmittanceInput)) {
            medium.transmittance = transmittance;
            medium.attenuation = attenuation;
            medium.meanAttenuation = meanAttenuation;
        } else {
            const Rgb colour = VantuEvalCtx::readColour(transmittanceInput, instance, uvs);
            if (conversion)
                conversion->reflectanceToSpec(medium.transmittance, colour);
            else
                medium.transmittance = SpecF{};
            // The same halving rule as for static colours, so a texture of constant colour and the
            // equal static colour give the same attenuation.
            attenuationFromTransmittance(medium.attenuation, medium.meanAttenuation,
                                         medium.transmittance, !baseTransmits);
        }
        if (hasScattering) {
            medium.scatteringAlbedo =
                nodevalues::connected(scatteringAlbedoInput)
                    ? float(clampTo(VantuEvalCtx::readReal(scatteringAlbedoInput, instance, uvs),
                                    0.0, 1.0))
                    : scatteringAlbedo;
            if (nodevalues::connected(scatteringColorInput) && conversion)
                conversion->reflectanceToSpec(
                    medium.scatteringColor,
                    VantuEvalCtx::readColour(scatteringColorInput, instance, uvs));
            else
                medium.scatteringColor = scatteringColor;
        } else {
            // A zero albedo marks a medium that only absorbs; the scattering colour is not set in
            // that case.
            medium.scatteringAlbedo = 0.0f;
        }
    }

    // The top's and the base's own records.
    BsdfMSA::Context &t = *new (&context.topContext) BsdfMSA::Context();
    t.instance = instance;
    t.minRoughness = context.minRoughness;
    // Points into the top's record, whose value is final only after top.onImpact and a possible
    // skipTop. Every base that takes this pointer is therefore evaluated after both.
    const SpecF *topIndex = &t.ior;

    if (base == &baseRandomWalk) {
        BssdfRW::Context &b = *new (&context.baseContext.randomWalk) BssdfRW::Context();
        b.instance = instance;
        context.iorIncident = &ior;
        b.outgoingLocal = context.outgoingLocal;
        // With no index for the other side, the top lies in the incident medium on both faces and
        // the walk starts from the top's index. What lies beyond is then taken from the base's
        // record.
        if (bit2) {
            top.onImpact(t, *instance, uvs, &ior, &ior);
            if (context.topSkipped)
                skipTop(t, ior, true);
            baseRandomWalk.onImpact(b, *instance, uvs, topIndex, nullptr);
            context.iorOther = b.iorOther;
            context.mediumAttenuation = b.mediumAttenuation;
            context.mediumScattering = b.mediumScattering;
            context.mediumMode = baseRandomWalk.medium.scatteringMode;
            context.mediumValue = b.mediumValue;
        } else {
            top.onImpact(t, *instance, uvs, iorOther, iorOther);
            // iorOther is dereferenced here and in the matching cases below, so a clear bit2 must
            // imply that the pointer is not null.
            if (context.topSkipped)
                skipTop(t, *iorOther, false);
            baseRandomWalk.onImpact(b, *instance, uvs, topIndex, iorOther);
        }
        return true;
    }
    if (base == &baseOrenNayar) {
        BsdfOrenNayar::Context &b = *new (&context.baseContext.orenNayar) BsdfOrenNayar::Context();
        b.instance = instance;
        // The diffuse base carries the largest minimum roughness, independent of the one in the
        // context.
        b.minRoughness = 1.0f;
        top.onImpact(t, *instance, uvs, &ior, &ior);
        if (context.topSkipped)
            skipTop(t, ior, true);
        baseOrenNayar.onImpact(b, *instance, uvs, topIndex, iorOther);
        return true;
    }

    BsdfMSA::Context &b = *new (&context.baseContext.msa) BsdfMSA::Context();
    b.instance = instance;
    b.minRoughness = context.minRoughness;
    // From here on, bit2 tells which interface comes first. When it is set, the path meets the top
    // and then the base; when it is clear, it meets the base first and leaves through the top into
    // iorOther.
    if (!baseTransmits) {
        top.onImpact(t, *instance, uvs, &ior, &ior);
        if (context.topSkipped)
            skipTop(t, ior, true);
        baseMSA.onImpact(b, *instance, uvs, topIndex, iorOther);
    } else if (!bit2) {
        if (hasSubstrate) {
            // On the way out the top's incident side is its own index, and the base goes from ior
            // to that same index, so the two records join without a gap.
            top.onImpact(t, *instance, uvs, topIndex, iorOther);
            if (context.topSkipped)
                skipTop(t, *iorOther, false);
            baseMSA.onImpact(b, *instance, uvs, &ior, topIndex);
        } else {
            // A sheet has no substrate between its faces and the outside, so each interface gets
            // the surrounding index on its far side instead of the other's.
            top.onImpact(t, *instance, uvs, iorOther, iorOther);
            if (context.topSkipped)
                skipTop(t, *iorOther, false);
            baseMSA.onImpact(b, *instance, uvs, &ior, iorOther);
        }
    } else if (hasSubstrate) {
        top.onImpact(t, *instance, uvs, &ior, nullptr);
        if (context.topSkipped)
            skipTop(t, ior, false);
        baseMSA.onImpact(b, *instance, uvs, topIndex, nullptr);
    } else {
        top.onImpact(t, *instance, uvs, &ior, &ior);
        if (context.topSkipped)
            skipTop(t, ior, false);
        baseMSA.onImpact(b, *instance, uvs, &ior, &ior);
        // Copied after skipTop, so that both faces of the sheet use the same film index even when
        // the top is skipped.
        b.filmIor = t.filmIor;
    }

    // The context now describes the pair as if it were one surface: the far index and the
    // attenuation come from whichever interface the path crosses last, the top on the way out and
    // the base on the way in.
    context.iorIncident = &ior;
    if (!baseTransmits) {
        context.iorOther = &ior;
        context.mediumAttenuation = nullptr;
    } else if (!bit2) {
        context.iorOther = t.iorOther;
        context.mediumAttenuation = t.mediumAttenuation;
    } else {
        context.iorOther = b.iorOther;
        context.mediumAttenuation = b.mediumAttenuation;
    }
    context.mediumScattering = nullptr;
    return true;
}

bool MaterialLayer::onInterior(const SpecF *&ior, const SpecF *&attenuation) const
{
    if (!layerNode || !base)
        return substrate.MaterialSubstrate::onInterior(ior, attenuation);
    // The coat is a thin layer on the surface: what lies inside is the dielectric under it, as
    // a path entering through the coat finds (onImpact gives it the base's far side).
    return baseIsDielectric && base == &baseMSA &&
           MaterialSubstrate::interiorOf(baseMSA, ior, attenuation);
}

// Null means no scattering inside; sheets and bases that do not transmit end there too.
const SpecF *MaterialLayer::onInteriorScattering() const
{
    if (!layerNode || !base)
        return substrate.MaterialSubstrate::onInteriorScattering();
    return baseIsDielectric && base == &baseMSA ? baseMSA.onPointerScattering() : nullptr;
}

bool MaterialLayer::onInteriorAt(MaterialContext &context, const Instance &instance,
                                 const float2 *uvs) const
{
    if (!layerNode || !base)
        return substrate.MaterialSubstrate::onInteriorAt(context, instance, uvs);
    const SpecF *ior = nullptr, *attenuation = nullptr;
    // onInterior doubles as the test for an inside at all. A false leaves the context unchanged.
    if (!onInterior(ior, attenuation))
        return false;
    context.iorOther = ior;
    // The coat's tint belongs to the surface the path crossed without scattering.
    baseMSA.impactMedium(context, instance, uvs, false);
    return true;
}

// Returns null when the ray is blocked, otherwise the index it continues in, with the share let
// through in transparency. No random number is drawn: the surface opacity enters as a weight, so
// the result is the average over tops that are present and tops that are skipped.
const SpecF *MaterialLayer::onImpactTransparency(SpecF &transparency, const SpecF *&attenuationOut,
                                                 const Instance &instance, const double3 &direction,
                                                 const Impact &impact, const TangentFrame &frame,
                                                 const HitUVs &uvs, const SpecF &ior,
                                                 const SpecF *iorOther,
                                                 const SpecF *attenuationOther,
                                                 float callerOpacity) const
{
    if (!layerNode || !base)
        return substrate.MaterialSubstrate::onImpactTransparency(
            transparency, attenuationOut, instance, direction, impact, frame, uvs, ior, iorOther,
            attenuationOther, callerOpacity);

    // A negative callerOpacity means the caller has not evaluated it, so it is read here; zero is
    // a valid opacity.
    const float materialOpacity =
        callerOpacity < 0.0f ? onImpactOpacity(instance, uvs) : callerOpacity;
    const SpecF *passedIndex = iorOther ? iorOther : &ior;
    // An opaque layer or base passes only what the material opacity lets through.
    const auto opaque = [&]() -> const SpecF * {
        if (materialOpacity >= 1.0f)
            return nullptr;
        // With an opacity of 0.25, three quarters of the light goes on unchanged in every lane.
        fill(transparency, 1.0f - materialOpacity);
        return passedIndex;
    };
    // Diffuse and subsurface bases stop the ray at the base, but a cut-out material (opacity
    // below 1) still lets the rest through.
    if (base != &baseMSA)
        return opaque();

    using vecmath::dot;
    using vecmath::toDouble;
    const double normalPart = dot(direction, toDouble(frame.normal));
    const double tangentPart = dot(direction, toDouble(frame.tangent));
    const double bitangentPart = dot(direction, toDouble(frame.bitangent));
    const double len = std::sqrt(normalPart * normalPart + tangentPart * tangentPart +
                                 bitangentPart * bitangentPart);
    // The direction need not be of unit length. A zero vector gives 0, and both that and a
    // direction behind the surface end as opaque at the cosine test below.
    const double c = len > 0.0 ? normalPart / len : 0.0;

    const float2 *hitUvs = uvs.values;
    const float g =
        nodevalues::connected(surfaceOpacityInput)
            ? float(
                  clampTo(VantuEvalCtx::readReal(surfaceOpacityInput, &instance, hitUvs), 0.0, 1.0))
            : surfaceOpacity;

    const bool baseTransmits = baseMSA.onHasBtdf();
    SpecF sigma;
    float sigmaMean = 0.0f;
    if (hasMedium) {
        if (nodevalues::connected(transmittanceInput)) {
            SpecF lanes;
            if (conversion)
                conversion->reflectanceToSpec(
                    lanes, VantuEvalCtx::readColour(transmittanceInput, &instance, hitUvs));
            const bool whole = baseTransmits && baseMSA.nonRefractiveIor == 0.0f;
            attenuationFromTransmittance(sigma, sigmaMean, lanes, !whole);
        } else {
            sigma = attenuation;
            sigmaMean = meanAttenuation;
        }
    }
    const double albedo = scatteringAlbedo;

    const uint32_t lane = MaterialContext::heroLane();
    // Scratch records stand in for a material context, which a shadow ray does not have. The index
    // order repeats that of onImpact, with a non-null iorOther in the role of a clear bit2.
    BsdfMSA::Context topScratch;
    BsdfMSA::Context baseScratch;
    topScratch.instance = &instance;
    baseScratch.instance = &instance;
    const SpecF *topIndex = &topScratch.ior;
    if (baseTransmits) {
        if (iorOther) {
            if (hasSubstrate) {
                top.onImpact(topScratch, instance, hitUvs, topIndex, iorOther);
                // Unlike in onImpact, the top is always given the surrounding index, because a
                // straight ray may not be bent by it.
                skipTop(topScratch, *iorOther, false);
                baseMSA.onImpact(baseScratch, instance, hitUvs, &ior, topIndex);
            } else {
                top.onImpact(topScratch, instance, hitUvs, iorOther, iorOther);
                skipTop(topScratch, *iorOther, false);
                baseMSA.onImpact(baseScratch, instance, hitUvs, &ior, iorOther);
            }
        } else if (hasSubstrate) {
            top.onImpact(topScratch, instance, hitUvs, &ior, nullptr);
            skipTop(topScratch, ior, false);
            baseMSA.onImpact(baseScratch, instance, hitUvs, topIndex, nullptr);
        } else {
            top.onImpact(topScratch, instance, hitUvs, &ior, &ior);
            skipTop(topScratch, ior, false);
            baseMSA.onImpact(baseScratch, instance, hitUvs, &ior, &ior);
            baseScratch.filmIor = topScratch.filmIor;
        }
    } else if (iorOther) {
        baseMSA.onImpact(baseScratch, instance, hitUvs, &baseScratch.ior, nullptr);
        // The top is not evaluated in this case, so the far index that the comparison below reads
        // is set by hand.
        topScratch.iorOther = &ior;
        topScratch.mediumAttenuation = nullptr;
    } else {
        top.onImpact(topScratch, instance, hitUvs, &ior, nullptr);
        skipTop(topScratch, ior, true);
        baseMSA.onImpact(baseScratch, instance, hitUvs, topIndex, nullptr);
    }
    // A is the interface the ray meets first and B the one it leaves through, which is the base
    // first when the ray comes from the inner side.
    const BsdfMSA::Context &contextA = iorOther ? baseScratch : topScratch;
    const BsdfMSA::Context &contextB = iorOther ? topScratch : baseScratch;

    // Also keeps 1 / c finite for the path length below.
    if (c < 1e-6)
        return opaque();
    // A straight line is valid only if the index before and after is the same. Going from 1.0 to
    // 1.5 differs by 0.5 and blocks the ray; only the hero lane is compared.
    if (hasSubstrate && contextA.iorIncident && contextB.iorOther &&
        std::fabs(double((*contextA.iorIncident)[lane]) - double((*contextB.iorOther)[lane])) >
            1e-6)
        return opaque();

    double weightOfMedium;
    // The weight is the share of the surface that the medium covers: all of it, or the surface
    // opacity when the medium follows the surface. A medium that scatters without absorbing and
    // covers everything leaves no straight light, hence the opaque case.
    if (albedo != 1.0 || !hasScattering) {
        weightOfMedium = mediumOpacity != MediumOpacity::Inherit ? 1.0 : double(g);
    } else if (mediumOpacity == MediumOpacity::Inherit) {
        weightOfMedium = g;
    } else {
        return opaque();
    }

    SpecF passing;
    fill(passing, 1.0f);
    if (hasMedium) {
        // The way through a flat layer in units of its thickness: a cosine of 0.5 gives 2.
        const double length = std::min(1.0 / c, 1000.5);
        SpecF crossing;
        transmittanceOver(crossing, sigma, length);
        if (hasScattering) {
            const double s = std::exp(-length * double(sigmaMean));
            // Reduces the straight light further for scattering. An albedo of 0 gives 1 and an
            // albedo of 1 gives 0; with albedo 0.8 and s = 0.5 it is (0.2 + 0.4) * 0.4 = 0.24. The
            // second factor is 1 on both sides of 0.5, so there is no jump.
            const double p =
                (1.0 - albedo + s * albedo) * (albedo >= 0.5 ? 2.0 - 2.0 * albedo : 1.0);
            for (float &value : crossing.values)
                value = float(value * p);
        }
        // Blends the covered and the bare part: weight 0.25 and crossing 0.4 give 0.1 + 0.75 =
        // 0.85.
        for (uint32_t i = 0; i < SpecF::size(); ++i)
            passing[i] = float(weightOfMedium * crossing[i] + (1.0 - weightOfMedium));
    }
    if (hasSubstrate) {
        // Over a substrate nothing passes straight through the material itself; what remains is
        // the part that the material opacity adds below.
        fill(passing, 0.0f);
    } else if (g > 1e-6f && conversion) {
        SpecF nonRefractive;
        fill(nonRefractive, top.nonRefractiveIor);
        SpecF first;
        SpecF second;
        // At the crossing's own angle: paths that sample the sheet pass straight through it
        // with what both faces transmit at that angle, and a shadow ray must see the same
        // sheet, or the strategies that connect through it disagree with those that sample it
        // (a fixed angle made light tracing and direct lighting differ by several percent).
        Reflectance::ComputeFresnel(first, c, *contextA.iorIncident, nonRefractive, nullptr,
                                    conversion->wavelengths, contextA.filmThickness,
                                    contextA.filmIor, false);
        Reflectance::ComputeFresnel(second, c, *contextA.iorIncident, nonRefractive, nullptr,
                                    conversion->wavelengths, contextB.filmThickness,
                                    contextB.filmIor, false);
        for (uint32_t i = 0; i < SpecF::size(); ++i) {
            // A face that covers only part of the surface reflects only that part: with g = 0.5 a
            // reflectance of 0.04 counts as 0.02, and two such faces pass 0.98 * 0.98.
            if (g < 1.0f) {
                first[i] *= g;
                second[i] *= g;
            }
            passing[i] = (1.0f - first[i]) * (1.0f - second[i]) * passing[i];
        }
    }

    if (materialOpacity >= 1.0f) {
        transparency = passing;
    } else {
        // The cut-out part passes everything: passing 0.8 at opacity 0.5 gives 0.4 + 0.5 = 0.9.
        for (uint32_t i = 0; i < SpecF::size(); ++i)
            transparency[i] = passing[i] * materialOpacity + (1.0f - materialOpacity);
    }
    // The medium's absorption is already part of transparency, so no attenuation is handed on for
    // the distance behind the surface.
    attenuationOut = nullptr;
    return passedIndex;
}

void MaterialLayer::onComputeFresnel(SpecF &out, RandomManager &random,
                                     const MaterialContext &context, const double3 &direction,
                                     bool flag) const
{
    if (!layerNode || !base) {
        substrate.MaterialSubstrate::onComputeFresnel(out, random, context, direction, flag);
        return;
    }
    // The layered material reports zero in every lane and uses neither the random manager nor the
    // direction.
    fill(out, 0.0f);
}

// False means that no single colour describes the hit. The tests run from the base's kind to the
// medium, and each relies on the earlier ones having returned.
bool MaterialLayer::onAlbedo(SpecF &out, const MaterialContext &materialContext) const
{
    if (!materialContext.instance)
        return false;
    if (!layerNode || !base)
        return substrate.MaterialSubstrate::onAlbedo(out, materialContext);
    const Context &context = static_cast<const Context &>(materialContext);
    if (baseIsSubsurface)
        return false;
    if (baseIsDielectric) {
        fill(out, 1.0f);
        return true;
    }
    if (hasSubstrate) {
        if (base != &baseMSA)
            return false;
        // The union holds a microfacet record only when base is baseMSA, which is why the check
        // above precedes this access.
        const BsdfMSA::Context &b = context.baseContext.msa;
        // A nearly smooth base reports white in place of its reflectance, as does one without a
        // conversion, which the Fresnel call needs for its wavelengths.
        if (maxComponent(b.roughness) <= 0.005f || !conversion) {
            fill(out, 1.0f);
        } else {
            // Evaluated at a cosine of 1, that is at normal incidence, so the result does not
            // depend on the viewing angle.
            Reflectance::ComputeFresnel(out, 1.0, *b.iorIncident, *b.iorOther, nullptr,
                                        conversion->wavelengths, b.filmThickness, b.filmIor,
                                        baseMSA.microfacet.hasReflectanceColour);
        }
        return true;
    }
    // Without a substrate only the medium has a colour to report. A skipped top whose medium
    // follows the surface means that this hit met no medium either.
    if (context.topSkipped && (!hasScattering || mediumOpacity == MediumOpacity::Inherit))
        return false;
    if (!context.topSkipped && !hasScattering)
        return false;
    out = context.medium.scatteringColor;
    return true;
}

void MaterialLayer::onEvaluateBtdfBackwardsVolumetric(
    MaterialEvaluate &evaluation, const NodeBranch &branch, const double3 &direction,
    const double3 &other, const double3 &geometricNormal, const MaterialContext &context) const
{
    // The layered material adds nothing and leaves evaluation as it was passed in.
    if (layerNode && base)
        return;
    substrate.MaterialSubstrate::onEvaluateBtdfBackwardsVolumetric(evaluation, branch, direction,
                                                                   other, geometricNormal, context);
}

} // namespace qx::vantu
