#pragma once

#include "renderer/core/spectrum.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/node.h"

namespace qx::vantu {

struct ColorConversion;

// The spectrum of a light whose colour is fed by a "temperature" node (a black body) or an
// "spd" node (a tabulated spectral power distribution), which the light emits instead of the
// node's display colour.
class EmitterSpectrum {
public:
    // Finds the node that feeds the colour input; unbinds when it is neither kind.
    void bind(const vantu_sdk::Input &colorInput);
    bool bound() const { return temperatureNode || spdNode; }

    // Reads the node once before rendering. Unless source is set, the spectrum is scaled to
    // the luminance of the white spectrum (luminousIntegral); a spectrum without luminance then
    // emits nothing, which is logged once per preparation.
    void prepare(double luminousIntegral, bool source);
    // False when the prepared spectrum has no light to emit.
    bool emits() const { return m_scale > 0.0; }
    // The prepared spectrum at the traced wavelengths.
    SpecF at(const ColorConversion &conversion) const;

    vantu_sdk::Node temperatureNode;
    vantu_sdk::Node spdNode;

private:
    double m_temperature = 0.0;
    // The spd's table on the spectral grid.
    UniformSpectrum m_table;
    double m_scale = 0.0;
};

} // namespace qx::vantu
