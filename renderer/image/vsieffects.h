#pragma once

#include "renderer/core/basictypes.h"
#include "renderer/core/vector2d.h"
#include "renderer/image/fastfft.h"

namespace qx::vantu {

class Vsi;
class VsiCamera;
namespace vsi {
class Tonemapping;
}

// Replaces plane by its convolution with the kernel whose padded spectrum is given, read back
// shifted by offset. False, with the plane unchanged, when the convolution cannot run.
bool convolvePlane(Vector2d<float> &plane, const Vector2d<ComplexF> &spectrum, uint2 offset,
                   unsigned threads);

// The angle in degrees that the glare kernel spans from its centre to its edge for a bloom
// diffusion d > 0: a larger diffusion spreads the same glare over more of the kernel.
float bloomMaxAngle(float diffusion);

// The bright-pass weight of a tone-mapped luminance: the logistic function of 10 (Y - 1.3).
float bloomWeight(float luminance);

// Builds the glare kernel of the camera's bloom for effect planes of effectSize (into the
// second slot of its bloom kernels) with its spectrum.
void buildBloomKernel(VsiCamera &camera, uint2 effectSize, unsigned threads);

// The bloom step of the final image: spreads the bright parts of the effect planes with the
// glare kernel, building the kernel first when needed.
void applyBloom(Vsi &vsi, const vsi::Tonemapping &tonemapping, unsigned threads, unsigned step,
                unsigned steps);

} // namespace qx::vantu
