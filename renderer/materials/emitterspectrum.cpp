/*
 * Turns a temperature or a tabulated spectrum into light at the traced wavelengths. bind finds the
 * node, prepare reads it once and settles m_scale, and at evaluates the result for each set of
 * wavelengths. m_scale ties them together: while it is 0, after bind or after a prepare that found
 * no light, at returns early. A changed node therefore needs prepare again.
 */
#include "renderer/materials/emitterspectrum.h"

#include "foundation/bufref.h"
#include "foundation/logging.h"
#include "foundation/mathtypes.h"
#include "renderer/cameras/nodevalues.h"
#include "renderer/core/colorconversion.h"
#include "renderer/materials/emitter.h"
#include "vantu_sdk/interfaces/ioutput.h"
#include "vantu_sdk/output.h"

#include <algorithm>
#include <cmath>

namespace qx::vantu {

namespace {

// Planck's law for a wavelength in nm, in W / (m^2 sr m): 2 h c^2 / l^5 / (exp(h c / (l k T)) - 1).
double blackBody(double wavelength, double temperature)
{
    // The formula works in metres.
    const double l = wavelength * 1e-9;
    return 5.955214861985942e-17 /
           (l * l * l * l * l * (std::exp(0.014387768775039337 / (l * temperature)) - 1.0));
}

} // namespace

void EmitterSpectrum::bind(const vantu_sdk::Input &colorInput)
{
    temperatureNode = vantu_sdk::Node();
    spdNode = vantu_sdk::Node();
    m_scale = 0.0;
    if (!colorInput || !colorInput.connected())
        return;
    // Only the node directly upstream counts; a temperature node behind another node is not found.
    const vantu_sdk::Node upstream = colorInput.output().node();
    if (upstream.isTypeOf(String("temperature")))
        temperatureNode = upstream;
    else if (upstream.isTypeOf(String("spd")))
        spdNode = upstream;
}

void EmitterSpectrum::prepare(double luminousIntegral, bool source)
{
    m_scale = 0.0;
    // Empties the table, so a failed read cannot leave the previous spectrum in place.
    m_table.create(0, 380.0, 725.0);
    if (temperatureNode) {
        // The lower bound keeps the exponent's divisor above zero. At 1 K the exponential
        // overflows to infinity and the radiance comes out as 0.
        m_temperature = std::clamp(
            nodevalues::readReal(nodevalues::input(temperatureNode, "value")), 1.0, 20000.0);
        // The table of a black body serves only the luminance sum below; at evaluates Planck's law
        // directly.
        m_table.create(spectralGridSize, 380.0, 725.0);
        for (uint32_t k = 0; k < m_table.values.count; ++k)
            m_table.values[k] = blackBody(spectralGridWavelength(k), m_temperature);
        if (source) {
            // Radiance per nm.
            m_scale = 1e-9;
            return;
        }
    } else if (spdNode) {
        using Pair = math::VecT<2, double>;
        BufRef view;
        const vantu_sdk::interfaces::IOutput *output =
            spdNode->output(String("outSpectrum"));
        // Each pair is a wavelength and its value. A missing output or a failed evaluation gives
        // no pairs, so the table stays empty.
        const BufRefT<Pair> pairs =
            output && output->eval(view, nullptr) ? view.as<Pair>() : BufRefT<Pair>();
        Spectrum table;
        for (uint64_t i = 0; i < pairs.count; ++i) {
            table.wavelengths.add() = pairs[i].x;
            table.values.add() = pairs[i].y;
        }
        if (pairs.count > 0)
            SpectrumTools::SpectrumToUniformSpectrum(m_table, spectralGridSize, 380.0, 725.0,
                                                     table);
        // The tabulated values are emitted as they are, without the luminance scaling or its
        // warning.
        if (source) {
            m_scale = 1.0;
            return;
        }
    } else {
        return;
    }

    // The luminance of the white spectrum, over the whole visible range: scaling by the
    // traced wavelengths alone would make the brightness of a narrow spectrum depend on
    // which wavelengths were drawn.
    double weighted = 0.0;
    for (uint32_t k = 0; k < m_table.values.count; ++k)
        weighted += m_table.values[k] * Emitter::luminanceWeight(spectralGridWavelength(k));
    // The sum times the step in nm, 345 / 256 or about 1.35, times 683 lumens per watt.
    const double luminance = 683.0 * weighted * 345.0 / 256.0;
    // Zero, NaN and infinite luminances are refused, leaving m_scale at 0. A luminousIntegral of
    // 100 over a luminance of 400 gives a scale of 0.25.
    if (luminance > 0.0 && std::isfinite(luminance)) {
        m_scale = luminousIntegral / luminance;
        return;
    }
    const vantu_sdk::Node &node = temperatureNode ? temperatureNode : spdNode;
    logWarning("The spectrum of '%s' has no visible light: the light emits nothing.",
               node->name().buf());
}

SpecF EmitterSpectrum::at(const ColorConversion &conversion) const
{
    SpecF out;
    if (m_scale == 0.0)
        return out;
    // For an spd node this loop only writes zeros, and the table lookup below supplies the values.
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i) {
        const double value = temperatureNode
                                 ? blackBody(conversion.wavelengths[i], m_temperature)
                                 : 0.0;
        out[i] = float(value * m_scale);
    }
    if (spdNode) {
        SpectrumTools::UniformSpectrumToSpec(out, m_table, conversion.wavelengths);
        for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
            out[i] = float(double(out[i]) * m_scale);
    }
    return out;
}

} // namespace qx::vantu
