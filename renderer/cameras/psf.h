#pragma once

#include <cstdint>

namespace qx::vantu {

class ImageFloat;

// The colour point-spread function of a diffracting aperture.
struct PSF {
    // Writes the upper-left quarter (rows and columns 0 ... H/2 and W/2, both included) of
    // outX, outY and outZ (each of the aperture's size) with the CIE XYZ of the pattern over
    // `count` wavelengths from 380 to 725 nm: at wavelength l the Fraunhofer pattern is the
    // reference pattern `aperture` (taken at referenceWavelength, in millimetres, spanning
    // `extent`) stretched about its centre by l / referenceWavelength. Only rows firstRow to
    // endRow - 1 of the quarter are written, so that workers can share the quarter.
    static void ComputeSpectralDiffractionSubRegion(ImageFloat &outX, ImageFloat &outY,
                                                    ImageFloat &outZ, const ImageFloat &aperture,
                                                    float extent, float referenceWavelength,
                                                    unsigned count, uint32_t firstRow = 0,
                                                    uint32_t endRow = UINT32_MAX);
};

} // namespace qx::vantu
