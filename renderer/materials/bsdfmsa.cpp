/*
 * Builds an interface surface and the medium behind it from a material node, then resolves both
 * for each hit. create chooses a conductor or dielectric setup from the node's type and the
 * surface's role, and the setup functions store input handles, constants and smoothness bounds in
 * the microfacet and medium. onUpdateWavelengths then prepares the spectra for the current
 * wavelengths, and onImpact copies them into the hit's context, replacing what textures drive.
 * These steps must run in that order, because each reads what the earlier ones left. The context
 * receives pointers into itself and into this object, so both must outlive its use.
 */
#include "renderer/materials/bsdfmsa.h"

#include "renderer/cameras/nodevalues.h"
#include "renderer/core/colorconversion.h"
#include "renderer/materials/material.h"
#include "renderer/materials/vantuevalctx.h"
#include "vantu_sdk/attrtype.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/ioutput.h"
#include "vantu_sdk/output.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace qx::vantu {

// The tint that impactMedium writes for a coloured transmission, white until then. onImpact is
// const and can run on several threads, so the value is kept per thread instead of in the object.
thread_local SpecF BsdfMSA::s_specColor = {{1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f}};

namespace {

using Pair = math::VecT<2, double>;

vantu_sdk::Input inputOf(const vantu_sdk::Node &node, const char *name)
{
    return nodevalues::input(node, name);
}

// The node that feeds a connected input; empty otherwise.
vantu_sdk::Node feedingNode(const vantu_sdk::Input &input)
{
    if (!nodevalues::connected(input))
        return {};
    return input.output().node();
}

// An output of node evaluated without a context, viewed as (wavelength nm, value) pairs; empty
// when the output is missing or cannot be evaluated.
BufRefT<Pair> pairOutput(const vantu_sdk::Node &node, const char *name, BufRef &view)
{
    // A missing node, a missing output and a failed evaluation all end as empty pairs, so callers
    // need no separate error path.
    if (!node)
        return {};
    const vantu_sdk::interfaces::IOutput *output = node->output(String(name));
    if (!output || !output->eval(view, nullptr))
        return {};
    return view.as<Pair>();
}

// Both views stay in scope until the load has read the pairs. The result tells whether the load
// worked, but create goes on with whatever out then holds.
bool loadComplexIor(ComplexIor &out, const vantu_sdk::Node &node)
{
    BufRef nView;
    BufRef kView;
    const BufRefT<Pair> n = pairOutput(node, "outIorN", nView);
    const BufRefT<Pair> k = pairOutput(node, "outIorK", kView);
    return Reflectance::LoadComplexIor(out, n, k);
}

// Copies a complex index, an empty source giving empty spectra.
void assign(ComplexIor &to, const ComplexIor &from)
{
    to.n = from.n;
    to.k = from.k;
}

// The handles every surface reads per hit.
void storeSurfaceInputs(MicrofacetGGX &microfacet, const vantu_sdk::Input &roughness,
                        const vantu_sdk::Input &anisotropy, const vantu_sdk::Input &rotation)
{
    microfacet.roughnessInput = roughness;
    microfacet.anisotropyInput = anisotropy;
    microfacet.rotationInput = rotation;
}

// Drops every handle, so nothing from an earlier setup survives. A caller that wants a
// transmittance must store it after this call.
void clearMedium(Medium &medium, float depth)
{
    medium.scatteringMode = Medium::None;
    medium.transmittanceInput = vantu_sdk::Input();
    medium.radiusInput = vantu_sdk::Input();
    medium.scaleInput = vantu_sdk::Input();
    medium.scatteringColorInput = vantu_sdk::Input();
    medium.anisotropyInput = vantu_sdk::Input();
    medium.depth = depth;
    medium.density = 0.0f;
}

// A colour's spectrum through the reflectance rows, each lane clamped to [0, 1]; black without
// a conversion.
void colourToSpec(SpecF &out, const ColorConversion *conversion, const Rgb &colour)
{
    if (!conversion) {
        out = SpecF();
        return;
    }
    conversion->reflectanceToSpec(out, colour);
}

} // namespace

BsdfMSA::~BsdfMSA()
{
    // The medium's handles go first, then the microfacet's (members die in reverse order).
    medium.transmittanceInput = vantu_sdk::Input();
    medium.radiusInput = vantu_sdk::Input();
    medium.scaleInput = vantu_sdk::Input();
    medium.scatteringColorInput = vantu_sdk::Input();
    medium.anisotropyInput = vantu_sdk::Input();
}

// The tests run from the most specific to the most general: a node that is itself a complex index,
// then the top and sheet roles, then a conductor substrate, and last a dielectric substrate. Each
// path ends in one setup, so later code sees a consistent microfacet and medium.
void BsdfMSA::create(const vantu_sdk::Node &node, EnumTypeSurface surface)
{
    // Reset first, because only the top and sheet roles other than TopOverDielectric set it again
    // below.
    nonRefractiveIor = 0.0f;
    const vantu_sdk::Node film = nodevalues::readNode(inputOf(node, "thinFilm"));
    const vantu_sdk::Input roughness = inputOf(node, "roughness");
    const vantu_sdk::Input anisotropy = inputOf(node, "anisotropy");
    const vantu_sdk::Input rotation = inputOf(node, "rotation");
    // The input's presence is tested before it is read, so a node without it counts as having no
    // dispersion.
    const auto dispersionOf = [&node]() {
        return node.hasInput(String("dispersion"), vantu_sdk::AttrType::Null) &&
               nodevalues::readBool(inputOf(node, "dispersion"));
    };

    if (node.isTypeOf(String("complexIor"))) {
        BufRef nView;
        BufRef kView;
        const BufRefT<Pair> n = pairOutput(node, "outIorN", nView);
        const BufRefT<Pair> k = pairOutput(node, "outIorK", kView);
        // The raw pairs are analysed, and the answer picks the setup: an index that behaves like a
        // dielectric is built as one although it comes from a complex table.
        const bool dielectricLike = Material::AnalyzeComplexIorForConsiderDielectric(n, k);
        ComplexIor ior;
        // Whatever the load leaves (empty spectra on failure) is what the interface uses.
        Reflectance::LoadComplexIor(ior, n, k);
        // Outside a substrate, dispersion is not consulted and a conductor is built as
        // transmitting, so light can reach what lies below. A substrate conductor is opaque.
        if (surface != Substrate) {
            if (dielectricLike)
                createDielectric(ior, roughness, anisotropy, rotation, film, false);
            else
                createConductor(ior, roughness, anisotropy, rotation, film, true);
            return;
        }
        if (dielectricLike)
            createDielectric(ior, roughness, anisotropy, rotation, film, dispersionOf());
        else
            createConductor(ior, roughness, anisotropy, rotation, film, false);
        return;
    }

    switch (surface) {
    case TopOverDielectric:
    case TopOverOpaque:
    case Sheet:
    case SheetBase:
        // These roles carry no medium of their own: the transmittance, scattering and Abbe inputs
        // are empty and the depth is 0. Multiple scattering follows the node's input here, while
        // the dielectric substrate below switches it on regardless.
        createDielectric(roughness, anisotropy, rotation, inputOf(node, "ior"), {}, film, {}, 0.0f,
                         {}, {}, false, nodevalues::readBool(inputOf(node, "multiScattering")));
        if (surface != TopOverDielectric)
            nonRefractiveIor = float(nodevalues::readReal(inputOf(node, "ior")));
        return;
    case Substrate: break;
    // Another role leaves the microfacet and medium as they were.
    default: return;
    }

    if (node.isTypeOf(String("conductor"))) {
        const vantu_sdk::Input reflectance = inputOf(node, "reflectance");
        const vantu_sdk::Node source = feedingNode(reflectance);
        // A complex index wired into the reflectance supplies n and k directly, so no colour has
        // to be turned into an index.
        if (source && source.isTypeOf(String("complexIor"))) {
            ComplexIor ior;
            loadComplexIor(ior, source);
            createConductor(ior, roughness, anisotropy, rotation, film, false);
            return;
        }
        // Emptying the table matters: onImpact derives n and k from a textured reflectance only
        // when the table has no entries.
        assign(microfacet.complexIor, ComplexIor());
        microfacet.reflectanceInput = reflectance;
        storeSurfaceInputs(microfacet, roughness, anisotropy, rotation);
        microfacet.hasReflectanceColour = true;
        microfacet.dielectric = false;
        microfacet.createConductor(film);
        // Runs after createConductor because it reads the microfacet's constant roughness pair.
        setSmoothness();
        clearMedium(medium, 0.0f);
        return;
    }

    const bool dispersion = dispersionOf();
    const vantu_sdk::Input ior = inputOf(node, "ior");
    const vantu_sdk::Node iorSource = feedingNode(ior);
    // A connected complex index replaces the whole dielectric description: the node's depth,
    // transmittance and scattering inputs are not read on this path.
    if (iorSource && iorSource.isTypeOf(String("complexIor"))) {
        ComplexIor table;
        loadComplexIor(table, iorSource);
        createDielectric(table, roughness, anisotropy, rotation, film, dispersion);
        return;
    }
    // The depth is scaled to a hundredth, so an input of 250 becomes 2.5, the length over which
    // the transmittance applies.
    const float depth = float(nodevalues::readReal(inputOf(node, "depth")) * double(0.01f));
    createDielectric(roughness, anisotropy, rotation, ior, inputOf(node, "abbe"), film,
                     inputOf(node, "transmittance"), depth,
                     nodevalues::readNode(inputOf(node, "scattering")),
                     nodevalues::readNode(inputOf(node, "scatteringRadius")), dispersion, true);
}

void BsdfMSA::createDielectric(const vantu_sdk::Input &roughness,
                               const vantu_sdk::Input &anisotropy, const vantu_sdk::Input &rotation,
                               const vantu_sdk::Input &ior, const vantu_sdk::Input &abbe,
                               const vantu_sdk::Node &thinFilm,
                               const vantu_sdk::Input &transmittance, float depth,
                               const vantu_sdk::Node &scattering,
                               const vantu_sdk::Node &scatteringRadius, bool dispersion,
                               bool multiScatteringValue)
{
    // The medium's mode starts from the scattering node and is then corrected twice: a vanishing
    // density turns it off, and a radius node overrides both.
    enum class Mode { None, Physical, Radius } mode = scattering ? Mode::Physical : Mode::None;
    vantu_sdk::Input scatteringColour;
    vantu_sdk::Input scatteringAnisotropy;
    vantu_sdk::Input scatteringAlbedo;
    double density = 0.0;
    if (scattering) {
        scatteringColour = inputOf(scattering, "color");
        scatteringAnisotropy = inputOf(scattering, "anisotropy");
        scatteringAlbedo = inputOf(scattering, "albedo");
        // This density comes from the albedo read without a hit, so for a textured albedo it is
        // only a provisional value.
        density = Medium::physicalDensity(nodevalues::readReal(scatteringAlbedo));
    }
    // A textured albedo may scatter where it is read, whatever it reads without a hit.
    if (!scatteringRadius && std::fabs(density) < 1e-12 && !nodevalues::connected(scatteringAlbedo))
        mode = Mode::None;
    // Comes last so that a radius node wins when both scattering nodes are present. The physical
    // inputs gathered above are then unused.
    if (scatteringRadius)
        mode = Mode::Radius;

    multiScattering = multiScatteringValue;
    // An empty table tells onUpdateWavelengths that the microfacet has no measured extinction to
    // hand to the medium.
    assign(microfacet.complexIor, ComplexIor());
    storeSurfaceInputs(microfacet, roughness, anisotropy, rotation);
    microfacet.iorInput = ior;
    microfacet.hasReflectanceColour = false;
    microfacet.dielectric = true;
    microfacet.createDielectric(thinFilm, abbe, dispersion, false);

    switch (mode) {
    case Mode::Physical:
        medium.scatteringMode = Medium::Physical;
        medium.transmittanceInput = transmittance;
        medium.radiusInput = vantu_sdk::Input();
        // In this mode the scale handle carries the albedo, and the radius handle is emptied so
        // that none remains from an earlier setup.
        medium.scaleInput = scatteringAlbedo;
        medium.scatteringColorInput = scatteringColour;
        medium.anisotropyInput = scatteringAnisotropy;
        medium.depth = depth;
        medium.density = float(density);
        break;
    case Mode::Radius:
        // The radius node describes the medium by itself, with only the depth taken from the
        // surface; the transmittance is not passed on.
        medium.set(inputOf(scatteringRadius, "radius"), inputOf(scatteringRadius, "scale"),
                   inputOf(scatteringRadius, "color"), inputOf(scatteringRadius, "anisotropy"),
                   depth);
        break;
    case Mode::None:
        // The order counts: clearMedium empties the transmittance handle, so storing it first
        // would lose the absorption of a clear medium.
        clearMedium(medium, depth);
        medium.transmittanceInput = transmittance;
        break;
    }
    setSmoothness();
}

// The variant for a measured index. The index handle is emptied because the table replaces it, and
// the medium has neither handles nor depth, so what it absorbs can only come from the table's
// extinction.
void BsdfMSA::createDielectric(const ComplexIor &ior, const vantu_sdk::Input &roughness,
                               const vantu_sdk::Input &anisotropy, const vantu_sdk::Input &rotation,
                               const vantu_sdk::Node &thinFilm, bool dispersion)
{
    assign(microfacet.complexIor, ior);
    storeSurfaceInputs(microfacet, roughness, anisotropy, rotation);
    microfacet.iorInput = vantu_sdk::Input();
    microfacet.hasReflectanceColour = false;
    microfacet.dielectric = true;
    microfacet.createDielectric(thinFilm, vantu_sdk::Input(), dispersion, false);
    clearMedium(medium, 0.0f);
    setSmoothness();
}

// With transmits set, the surface has a conductor's spectra but the dielectric flag, which sends
// onImpact down the branch that fills both sides and the medium. The depth is then FLT_MAX instead
// of 0.
void BsdfMSA::createConductor(const ComplexIor &ior, const vantu_sdk::Input &roughness,
                              const vantu_sdk::Input &anisotropy, const vantu_sdk::Input &rotation,
                              const vantu_sdk::Node &thinFilm, bool transmits)
{
    assign(microfacet.complexIor, ior);
    microfacet.reflectanceInput = vantu_sdk::Input();
    storeSurfaceInputs(microfacet, roughness, anisotropy, rotation);
    microfacet.hasReflectanceColour = false;
    microfacet.dielectric = transmits;
    microfacet.createConductor(thinFilm);
    setSmoothness();
    clearMedium(medium, transmits ? FLT_MAX : 0.0f);
}

void BsdfMSA::setSmoothness()
{
    lowestSmoothness = 0.0f;
    highestSmoothness = 1.0f;
    if (nodevalues::connected(microfacet.roughnessInput))
        return;
    const float2 r = microfacet.roughness;
    lowestSmoothness = 1.0f - std::max(r.x, r.y);
    highestSmoothness = 1.0f - std::min(r.x, r.y);
}

// True only for an opaque conductor described by a connected colour. A measured table clears
// hasReflectanceColour, so its surfaces answer false.
bool BsdfMSA::onHasTextureReflectance() const
{
    return !microfacet.dielectric && microfacet.hasReflectanceColour &&
           nodevalues::connected(microfacet.reflectanceInput);
}

void BsdfMSA::onUpdateWavelengths(const ColorConversion &conversion)
{
    // The microfacet goes first because the medium may be handed its extinction, which must belong
    // to the same wavelengths.
    microfacet.onUpdateWavelengths(conversion);
    const bool hasTable = microfacet.complexIor.n.values.count != 0;
    medium.updateWavelengths(conversion, hasTable ? &microfacet.extinction : nullptr);
    // Decided last, from the hasAttenuation that the medium update leaves. A transmittance that
    // yields no absorption spectrum, as it was not turned into a coefficient, colours the light at
    // the surface instead.
    microfacet.tintTransmission = medium.transmittanceInput && medium.hasAttenuation != 1;
}

const SpecF *BsdfMSA::onPointerAttenuation() const
{
    // The pointer refers to this object's member and follows its later wavelength updates; null
    // means there is no constant absorption.
    return medium.hasAttenuation == 1 ? &medium.attenuation : nullptr;
}

const SpecF *BsdfMSA::onPointerScattering() const
{
    return medium.scatteringMode != Medium::None ? &medium.scattering : nullptr;
}

void BsdfMSA::onImpact(MaterialContext &base, const Instance &instance, const float2 *uvs,
                       const SpecF *ior, const SpecF *iorOther) const
{
    // The cast is unchecked, so the caller must pass a context created as this class's Context.
    Context &context = static_cast<Context &>(base);
    // The flag is written both ways, so a context reused from an earlier hit cannot keep a stale
    // answer.
    if (iorOther)
        context.flags &= ~MaterialFlag::IorOtherMissing;
    else
        context.flags |= MaterialFlag::IorOtherMissing;

    // Roughness: the textured value replaces the pair, a textured anisotropy stretches it.
    float2 roughness = microfacet.roughness;
    const bool texturedAnisotropy = nodevalues::connected(microfacet.anisotropyInput);
    if (nodevalues::connected(microfacet.roughnessInput)) {
        const float r = std::clamp(
            float(VantuEvalCtx::readReal(microfacet.roughnessInput, &instance, uvs)), 0.001f, 1.0f);
        roughness = {r, r};
        // The textured value has just overwritten the pair, so a constant anisotropy has to be
        // applied again. For r = 0.4 and anisotropy 0.5, t is 0.55 and the pair becomes about
        // 0.344 and 0.464; unless a clamp acts, the product stays r squared.
        if (!texturedAnisotropy && microfacet.anisotropy > 0.0f) {
            const float t = 1.0f - 0.9f * microfacet.anisotropy;
            roughness = {std::clamp(r * std::pow(t, 0.25f), 0.001f, 1.0f),
                         std::clamp(r * std::pow(t, -0.25f), 0.001f, 1.0f)};
        }
    }
    if (texturedAnisotropy) {
        // The texture gives a percentage, so 50 means 0.5. Zero or a negative value leaves the
        // pair alone, and the cap at 1 keeps t at 0.1 or more, so the powers stay finite.
        float a = float(VantuEvalCtx::readReal(microfacet.anisotropyInput, &instance, uvs)) * 0.01f;
        if (a > 0.0f) {
            a = std::min(a, 1.0f);
            const float t = 1.0f - 0.9f * a;
            roughness = {std::clamp(roughness.x * std::pow(t, 0.25f), 0.001f, 1.0f),
                         std::clamp(roughness.y * std::pow(t, -0.25f), 0.001f, 1.0f)};
        }
    }
    // The floor is applied after the stretching, which could otherwise push one axis below the
    // context's minimum again.
    roughness.x = std::max(roughness.x, context.minRoughness);
    roughness.y = std::max(roughness.y, context.minRoughness);

    float rotation = microfacet.rotation;
    // The input counts full turns: 0.25 becomes about 1.571 radians.
    if (nodevalues::connected(microfacet.rotationInput))
        rotation = float(VantuEvalCtx::readReal(microfacet.rotationInput, &instance, uvs) *
                         6.283185307179586);
    float thickness = microfacet.filmThickness;
    if (nodevalues::connected(microfacet.thicknessInput)) {
        // The clamped value blends between the two thickness limits. With limits of 200 and 600,
        // an input of 0.25 gives 150 + 150 = 300.
        const double v =
            std::clamp(VantuEvalCtx::readReal(microfacet.thicknessInput, &instance, uvs), 0.0, 1.0);
        thickness = float(double(microfacet.filmThicknessMax) * v +
                          (1.0 - v) * double(microfacet.filmThicknessMin));
    }
    context.roughness = roughness;
    context.rotation = rotation;
    context.filmThickness = thickness;
    context.filmIor = microfacet.filmIor;

    if (!microfacet.dielectric) {
        context.iorIncident = ior;
        // Only a textured colour without a table needs n and k worked out at the hit. A constant
        // colour or a table already has its spectra in the microfacet.
        if (microfacet.complexIor.n.values.count == 0 &&
            nodevalues::connected(microfacet.reflectanceInput)) {
            const Rgb colour =
                VantuEvalCtx::readColour(microfacet.reflectanceInput, &instance, uvs);
            const Rgb clamped{std::min(colour.r, 1.0f), std::min(colour.g, 1.0f),
                              std::min(colour.b, 1.0f)};
            SpecF reflectance;
            SpecF white;
            colourToSpec(reflectance, microfacet.conversion, clamped);
            // White goes through the same conversion, and its lanes serve as the weight w between
            // the lowest and highest index that can produce the reflectance.
            colourToSpec(white, microfacet.conversion, Rgb{1.0f, 1.0f, 1.0f});
            for (uint32_t i = 0; i < SpecF::size(); ++i) {
                // The cap keeps 1 - r above zero, since both n and the radicand are divided by it.
                const float r = std::min(reflectance[i], 0.999f);
                const float w = white[i];
                // Gulbrandsen 2014, as for the constant colour.
                const float root = std::sqrt(r);
                // At w = 1 this is the smallest index, (1 - r) / (1 + r); at w = 0 it is the
                // largest, with no extinction. For r = 0.25 and w = 1, n is 0.6, the radicand 0.64
                // and the extinction 0.8, which reflects 0.8 / 3.2 = 0.25 at normal incidence.
                const float n = w * (1.0f - r) / (1.0f + r) +
                                (1.0f - w) * (1.0f + root) * (1.0f + root) / (1.0f - r);
                const float radicand =
                    ((n + 1.0f) * (n + 1.0f) * r - (1.0f - n) * (1.0f - n)) / (1.0f - r);
                context.ior[i] = n;
                // Near the largest index the radicand is about zero and rounding can make it
                // negative, so the root is guarded.
                context.extinction[i] = radicand > 0.0f ? std::sqrt(radicand) : 0.0f;
            }
        } else {
            context.ior = microfacet.ior;
            context.extinction = microfacet.extinction;
        }
        // The far side is the metal itself, so the iorOther argument supplies no index here. An
        // opaque surface has no interior to absorb light, and impactMedium is skipped.
        context.iorOther = &context.ior;
        context.extinctionOther = &context.extinction;
        context.mediumAttenuation = nullptr;
        return;
    }

    context.ior = microfacet.ior;
    context.extinction = microfacet.extinction;
    // A negative first lane marks a dielectric without an index: it matches the arriving side.
    if (microfacet.ior[0] < 0.0f && ior)
        context.ior = *ior;
    // A null extinction on the far side sets this branch apart from the conductor's, even when the
    // microfacet has an extinction spectrum.
    context.extinctionOther = nullptr;
    context.iorIncident = ior;
    // Without an index from the caller, the far side is the surface's own material. The pointer
    // then refers into the context, which must not move while it is used.
    context.iorOther = iorOther ? iorOther : &context.ior;
    impactMedium(context, instance, uvs, true);
}

// Chooses one of three sources for the absorption: a tint at the surface with none inside, the
// spectrum prepared for constant inputs, or one computed here from a texture.
void BsdfMSA::impactMedium(MaterialContext &context, const Instance &instance, const float2 *uvs,
                           bool tint) const
{
    if (microfacet.tintTransmission) {
        // Without tint, s_specColor keeps whatever this thread stored last, so a caller that needs
        // the colour must have asked for it.
        if (tint) {
            const Rgb colour = VantuEvalCtx::readColour(medium.transmittanceInput, &instance, uvs);
            colourToSpec(s_specColor, microfacet.conversion, colour);
        }
        context.mediumAttenuation = nullptr;
    } else if (!nodevalues::connected(medium.transmittanceInput)) {
        context.mediumAttenuation = medium.hasAttenuation == 1 ? &medium.attenuation : nullptr;
    } else {
        // The result is stored in the context, so the pointer published next stays good for as
        // long as the context does, and other threads are not disturbed.
        SpecF &sigma = context.mediumSpectra[0];
        context.mediumAttenuation = &sigma;
        // A depth of practically zero would make the division below blow up, so the medium is
        // treated as opaque in every lane.
        if (double(medium.depth) < 1e-64) {
            for (float &lane : sigma.values)
                lane = 1e32f;
        } else {
            const Rgb colour = VantuEvalCtx::readColour(medium.transmittanceInput, &instance, uvs);
            SpecF transmittance;
            colourToSpec(
                transmittance, medium.conversion,
                Rgb{std::min(colour.r, 1.0f), std::min(colour.g, 1.0f), std::min(colour.b, 1.0f)});
            // Beer-Lambert absorption: the coefficient is -ln(t) / depth, so a transmittance of
            // 0.5 over a depth of 2 gives about 0.347.
            const double inverseDepth = -1.0 / double(medium.depth);
            for (uint32_t i = 0; i < SpecF::size(); ++i) {
                const float t = transmittance[i];
                // This huge value stands for full absorption and remains when t is too small for a
                // useful logarithm. At the other end t is capped just below 1, which leaves a tiny
                // positive coefficient even for white.
                float s = 1e32f;
                if (!(t < 1e-32f))
                    s = float(
                        std::max(0.0, std::log(double(std::min(t, 0.999999f))) * inverseDepth));
                // Light is also lost to scattering, so with a scattering medium the stored value
                // is the sum of absorption and scattering.
                if (medium.scatteringMode != Medium::None)
                    s += medium.scattering[i];
                sigma[i] = s;
            }
        }
    }
    // Set before readTexturedAt, which receives the context with the constant spectra already in
    // place. A surface that tints its transmission skips that call.
    context.mediumScattering = medium.scatteringMode != Medium::None ? &medium.scattering : nullptr;
    // Textured scattering inputs take their values where the medium is entered, as a random
    // walk's do.
    if (!microfacet.tintTransmission)
        medium.readTexturedAt(context, instance, uvs);
    context.mediumMode = medium.scatteringMode;
    // Evaluated with this hit's coordinates, unlike the mode above, which is fixed when the
    // material is created.
    context.mediumValue = medium.anisotropyAt(instance, uvs);
}

} // namespace qx::vantu
