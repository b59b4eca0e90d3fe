/*
 * Turns the inputs of a participating medium into scattering and attenuation coefficients per
 * wavelength. updateWavelengths() computes the constant ones and records in texturedAtHits which
 * inputs are connected; readTexturedAt() and anisotropyAt() depend on those flags and so must come
 * after it. Values read at a hit go into the MaterialContext, leaving the Medium itself unchanged.
 */
#include "renderer/materials/medium.h"

#include "renderer/cameras/nodevalues.h"
#include "renderer/core/colorconversion.h"
#include "renderer/materials/materialcontext.h"
#include "renderer/materials/randomwalk.h"
#include "renderer/materials/vantuevalctx.h"
#include "vantu_sdk/interfaces/iinput.h"

#include <algorithm>
#include <cmath>

namespace qx::vantu {

namespace {

// Finite in float, so it can be compared and added to; readTexturedAt() recognises opaque lanes by
// it.
constexpr float s_opaque = 1e32f;

// The colour clamped to at most 1 per channel (black when it cannot be read).
Rgb readColor(const vantu_sdk::Input &input)
{
    const vantu_sdk::Rgbad value = nodevalues::read(input, vantu_sdk::Rgbad::black);
    return {float(std::min(value.r, 1.0)), float(std::min(value.g, 1.0)),
            float(std::min(value.b, 1.0))};
}

// sigma = -ln(T) / depth, with full transmittance held just below 1 and none made opaque.
float absorption(float transmittance, float depth)
{
    // The negated test sends NaN to opaque along with zero and negative transmittance.
    if (!(transmittance >= 1e-32f))
        return s_opaque;
    // A transmittance of 0.5 at depth 2 gives 0.693 / 2 = 0.347. The division needs a positive
    // depth, which both callers establish through hasDepth.
    return std::max(0.0f, -std::log(std::min(transmittance, 0.999999f)) / depth);
}

// The colour read at a hit, clamped to at most 1 per channel, in lanes.
void colourAt(SpecF &out, const ColorConversion &conversion, const vantu_sdk::Input &input,
              const Instance &instance, const float2 *uvs)
{
    const Rgb colour = VantuEvalCtx::readColour(input, &instance, uvs);
    conversion.reflectanceToSpec(
        out, Rgb{std::min(colour.r, 1.0f), std::min(colour.g, 1.0f), std::min(colour.b, 1.0f)});
}

} // namespace

// Puts the medium in Radius mode and stores its inputs. The coefficients stay as they were until
// updateWavelengths() runs.
void Medium::set(const vantu_sdk::Input &radiusValue, const vantu_sdk::Input &scale,
                 const vantu_sdk::Input &color, const vantu_sdk::Input &anisotropyValue,
                 float depthValue)
{
    scatteringMode = Radius;
    // Radius mode derives absorption from colour and radius, so a transmittance input has no part
    // in it.
    transmittanceInput = vantu_sdk::Input();
    radiusInput = radiusValue;
    scaleInput = scale;
    scatteringColorInput = color;
    anisotropyInput = anisotropyValue;
    depth = depthValue;
    density = float(nodevalues::readReal(scale));
}

// Scales by 1000 and holds negative input at 0: 0.02 becomes 20.
double Medium::physicalDensity(double albedo)
{
    return std::max(0.0, albedo * 1000.0);
}

// Tries the sources in order: a given extinction, then absorption alone, then scattering by radius
// or by density. The conversion's address is kept for reads at hits, so it must outlive them.
void Medium::updateWavelengths(const ColorConversion &conversionValue, const SpecF *extinction)
{
    conversion = &conversionValue;
    // Cleared first, so that an input disconnected since the last call does not keep its flag.
    texturedAtHits = 0;
    if (scatteringMode != None) {
        // A texture has no value without a hit: the coefficients below are those of its
        // context-free read, and impacts replace them with its value where they are.
        if (nodevalues::connected(scatteringColorInput))
            texturedAtHits |= TexturedColour;
        if (nodevalues::connected(scaleInput))
            texturedAtHits |= TexturedDensity;
        if (scatteringMode == Radius && nodevalues::connected(radiusInput))
            texturedAtHits |= TexturedRadius;
        if (nodevalues::connected(anisotropyInput))
            texturedAtHits |= TexturedAnisotropy;
    }
    if (extinction) {
        // sigma_t = 4 pi k / lambda.
        for (uint32_t i = 0; i < SpecF::size(); ++i) {
            // The factor 1e-9 takes the wavelength from nanometres to metres. An extinction of
            // 0.001 at 500 nm gives about 25133 per metre.
            attenuation[i] = float(12.566370614359172 * double((*extinction)[i]) /
                                   (double(conversionValue.wavelengths[i]) * 1e-9));
        }
        hasAttenuation = 1;
        return;
    }
    const Rgb transmittanceRgb = readColor(transmittanceInput);
    // Full transmittance without scattering absorbs nothing, so the medium is marked as having no
    // attenuation.
    if (transmittanceRgb.r >= 1.0f && transmittanceRgb.g >= 1.0f && transmittanceRgb.b >= 1.0f &&
        scatteringMode == None) {
        hasAttenuation = 0;
        return;
    }
    SpecF transmittance;
    conversionValue.reflectanceToSpec(transmittance, transmittanceRgb);
    // The smallest positive float is far above 1e-64, so this amounts to depth > 0; NaN fails it.
    const bool hasDepth = double(depth) >= 1e-64;
    if (scatteringMode == None) {
        // Without a depth, a purely absorbing medium does nothing, whereas the density branch
        // below turns opaque in the same case.
        if (!hasDepth) {
            hasAttenuation = 0;
            return;
        }
        for (uint32_t i = 0; i < SpecF::size(); ++i)
            attenuation[i] = absorption(transmittance[i], depth);
        hasAttenuation = 1;
        return;
    }

    conversionValue.reflectanceToSpec(scatteringColor, readColor(scatteringColorInput));
    SpecF sigmaS;
    SpecF sigmaT;
    if (scatteringMode == Radius) {
        conversionValue.reflectanceToSpec(radiusColour, readColor(radiusInput));
        // radiusColour is kept apart from this scaled result because a hit may supply another
        // density for it.
        for (uint32_t i = 0; i < SpecF::size(); ++i)
            radius[i] = radiusColour[i] * density * 0.01f;
        RandomWalk::AlbedoToScatteringAndAttenuationParametrization(sigmaS, sigmaT,
                                                                    scatteringColor, radius);
    } else {
        for (uint32_t i = 0; i < SpecF::size(); ++i) {
            if (hasDepth && transmittance[i] >= 1e-32f) {
                sigmaS[i] = density * scatteringColor[i];
                // Attenuation is scattering plus absorption: density 10 and colour 0.8 scatter 8,
                // and an absorption of 0.347 makes 8.347.
                sigmaT[i] = sigmaS[i] + absorption(transmittance[i], depth);
            } else {
                sigmaS[i] = 0.0f;
                sigmaT[i] = s_opaque;
            }
        }
    }
    // Kept short of -1 and 1, where a phase function collapses to a single direction.
    anisotropy = std::clamp(float(nodevalues::readReal(anisotropyInput)), -0.999999f, 0.999999f);
    scattering = sigmaS;
    attenuation = sigmaT;
    hasAttenuation = 1;
}

// Recomputes the coefficients with the textures' values at a hit and points the context at them.
// On false the context is untouched and the constant coefficients still apply.
bool Medium::readTexturedAt(MaterialContext &context, const Instance &instance,
                            const float2 *uvs) const
{
    // Anisotropy is masked out because anisotropyAt() handles it and it does not alter the
    // coefficients.
    const uint8_t textured = texturedAtHits & (TexturedColour | TexturedDensity | TexturedRadius);
    if (scatteringMode == None || !textured || !conversion)
        return false;
    // In this mode the absorption is recovered from the arriving attenuation, so there must be
    // one.
    if (scatteringMode == Physical && !context.mediumAttenuation)
        return false;
    SpecF &attenuationAt = context.mediumSpectra[0];
    SpecF &scatteringAt = context.mediumSpectra[1];
    SpecF &colour = context.mediumSpectra[2];
    if (textured & TexturedColour)
        colourAt(colour, *conversion, scatteringColorInput, instance, uvs);
    else
        colour = scatteringColor;
    float densityAt = density;
    if (textured & TexturedDensity) {
        const double value = VantuEvalCtx::readReal(scaleInput, &instance, uvs);
        densityAt = float(scatteringMode == Radius ? value : physicalDensity(value));
    }
    if (scatteringMode == Radius) {
        // With only the colour textured, the radius computed in updateWavelengths() still holds.
        if (!(textured & (TexturedDensity | TexturedRadius))) {
            RandomWalk::AlbedoToScatteringAndAttenuationParametrization(scatteringAt, attenuationAt,
                                                                        colour, radius);
        } else {
            // Starts from the unscaled colour; radius already contains the constant density and
            // the 0.01, which would then be applied twice.
            SpecF radiusAt = radiusColour;
            if (textured & TexturedRadius)
                colourAt(radiusAt, *conversion, radiusInput, instance, uvs);
            for (uint32_t i = 0; i < SpecF::size(); ++i)
                radiusAt[i] = radiusAt[i] * densityAt * 0.01f;
            RandomWalk::AlbedoToScatteringAndAttenuationParametrization(scatteringAt, attenuationAt,
                                                                        colour, radiusAt);
        }
    } else {
        // The attenuation holds the untextured scattering over the absorption at this hit
        // (possibly already in attenuationAt); opaque lanes stay opaque and do not scatter.
        const SpecF &arriving = *context.mediumAttenuation;
        for (uint32_t i = 0; i < SpecF::size(); ++i) {
            // Copied before attenuationAt[i] is written, because arriving may be the same
            // spectrum.
            const float sigmaT = arriving[i];
            if (!(sigmaT < s_opaque)) {
                scatteringAt[i] = 0.0f;
                attenuationAt[i] = s_opaque;
                continue;
            }
            scatteringAt[i] = densityAt * colour[i];
            // Swaps the constant scattering for that of the hit: 8.347 arriving less 8 leaves
            // 0.347, and a scattering of 10 here gives 10.347. The max stops rounding from making
            // absorption negative.
            attenuationAt[i] = std::max(0.0f, sigmaT - scattering[i]) + scatteringAt[i];
        }
    }
    // Both pointers lead into the context's own storage, so they are valid only as long as that
    // context.
    context.mediumScattering = &scatteringAt;
    context.mediumAttenuation = &attenuationAt;
    return true;
}

float Medium::anisotropyAt(const Instance &instance, const float2 *uvs) const
{
    if (!(texturedAtHits & TexturedAnisotropy))
        return anisotropy;
    const double value = VantuEvalCtx::readReal(anisotropyInput, &instance, uvs);
    // Maps a texture's 0 to 1 onto -1 to 1, so 0.75 gives 0.5 and mid-grey 0.5 gives even
    // scattering.
    return std::clamp(float(2.0 * value - 1.0), -0.999999f, 0.999999f);
}

} // namespace qx::vantu
