#pragma once

#include "renderer/core/basictypes.h"
#include "renderer/core/vector.h"
#include "renderer/image/filterfloat.h"
#include "renderer/image/imagefloat.h"

#include "vantu_sdk/input.h"
#include "vantu_sdk/node.h"
#include "vantu_sdk/scene.h"

namespace qx::vantu {

class Solver;
class DenoiseDevice;

// The kernels of one lens effect: one per CIE X, Y, Z channel with its prepared spectrum.
struct EffectKernels {
    FilterFloat kernels[3];
    uint2 kernelSizes[3];
    // The effect strengths the kernels were built for; (-1, -1) when never built.
    float2 builtFor{-1.0f, -1.0f};
};

// The geometry of the aperture map of the diffraction kernels (lengths in millimetres): the
// aperture diameter D and radius r, the longer sensor side, the kernel side S in pixels, the
// map size N, the window W that the map covers and the aperture's box [lo, hi] in map pixels.
struct DiffractionGeometry {
    float D = 0.0f, r = 0.0f, sensorMm = 0.0f, s4 = 0.0f, s = 0.0f, W = 0.0f;
    uint32_t S = 0, N = 0, lo = 0, hi = 0;
    // False when a value is not a finite positive number (a lens or sensor of size 0, an
    // infinite f-number) or the kernel would be unreasonably large.
    bool valid = false;

    static DiffractionGeometry compute(float focalLength, float fStop, float2 sensorSize,
                                       uint2 resolution);
};

// The camera description of a pass's final image: the optical and post-effect settings read
// from the scene's camera, the lens-effect switches and the kernels of those effects.
class VsiCamera {
public:
    enum ApertureShape : uint32_t { Curved = 0, Straight = 1, Circular = 2 };

    VsiCamera() = default;
    VsiCamera(const VsiCamera &) = delete;
    VsiCamera &operator=(const VsiCamera &) = delete;

    // Missing or unreadable inputs read as 0, empty texts or empty handles.
    vantu_sdk::Node camera() const;
    vantu_sdk::Node lens() const;
    vantu_sdk::Node sensor() const;
    vantu_sdk::Input aperture() const;
    vantu_sdk::Input lensFilters() const;
    vantu_sdk::Input bloom() const;
    ApertureShape apertureShape() const;
    // Metres.
    float focalLen() const;
    float fStopRaw() const;
    // The n of an exposure time of 1/n s.
    float shutterRaw() const;
    // The f-number, derived from the exposure value and the shutter in shutter priority.
    float fStopFinal() const;
    uint2 resolution() const;
    // Metres.
    float2 sensorSize() const;
    // In [0, 10] and [0, 1]; a NaN reads as 0.
    float bloomDiffusion() const;
    float verticalSmear() const;

    // Re-reads the effect switches and the neutral-density factor.
    void update();

    // Builds the diffraction kernels of the aperture (and of a grating lens filter) for the
    // current settings on `threads` workers; progress goes to solver when given. False, with
    // the kernels of an earlier call kept, when no kernels could be built.
    bool initDiffraction(Solver *solver, unsigned threads, unsigned step, unsigned steps);

    // Fills columns first.x ... last.x and rows first.y ... last.y of the N x N aperture map
    // with the transmission of the aperture (samplesPerAxis^2 samples per pixel), times the
    // grating image (resampled to the box [boxMin, boxMax]) when it holds one.
    static void ComputeApertureMapSubRegion(ImageFloat &map, const ImageFloat &grating,
                                            float inside, float radius, float window,
                                            unsigned samplesPerAxis, uint2 first, uint2 last,
                                            uint2 boxMin, uint2 boxMax, unsigned mapSize,
                                            const Vector<float2> &polygon, ApertureShape shape);

    vantu_sdk::Scene scene;
    // Vertices in metres of the straight-blade aperture, centred on the optical axis.
    Vector<float2> aperturePolygon;
    // Radians.
    float gratingRotation = 0.0f;
    float reductionSharpness = 0.75f;
    float ndFactor = 1.0f;
    bool diffractionOn = false;
    bool bloomOn = false;
    bool bloomEachLevel = false;
    EffectKernels diffractionKernels;
    // Grey image of the grating lens filter, values in [0, 1].
    ImageFloat gratingImage;
    EffectKernels bloomKernels;
    bool diffractionBuilt = false;
    bool bloomInitialised = false;
    bool bloomBuilt = false;
};

// Logs the pending error of a denoiser device; false when there was one.
bool checkDevice(DenoiseDevice &device);

} // namespace qx::vantu
