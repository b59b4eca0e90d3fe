#pragma once

#include "foundation/string.h"
#include "renderer/cameras/tonemapping.h"
#include "renderer/core/basictypes.h"
#include "vantu_sdk/node.h"

#include <memory>

namespace qx::vantu {

// The film of a camera: resolution, film size fitted to the image, lens shift, render region
// (with its blow-up), ISO, sharpness and tone mapping. Public data: the solvers read
// resolution, regionStart and regionFraction directly; it stays constant while rendering.
struct Sensor {
    float iso = 0.0f;
    // Percent, in [0, 100].
    float sharpness = 0.0f;
    // Lens shift on the film, metres.
    float2 shift;
    // 1 / blow-up scale.
    float regionZoom = 1.0f;
    // Requested film size in metres, times the blow-up scale.
    float2 filmSize;
    // The film fitted to the aspect of the resolution, metres.
    float2 fittedFilmSize;
    float pixelAspect = 1.0f;
    // Rendered pixels / all pixels.
    float regionFraction = 1.0f;
    uint2 regionStart;
    uint2 regionSize;
    uint2 resolution;
    // The render region in device coordinates, half-open [regionMin, regionMax).
    float2 regionMin;
    float2 regionMax;
    float2 pixelsPerMetre;
    float2 halfResolution;
    String filmFit;
    std::unique_ptr<vsi::Tonemapping> tonemapping;

    // A render takes one light path for each sample of each pixel it renders (regionSize),
    // while the lens spreads its importance over regionFraction of the whole film: a splat of a
    // light path counts this many times. It is 1 unless the two differ, as where only the band
    // of a restricted blow-up is rendered, or where a caller narrows the rendered pixels alone.
    double lightPathScale() const
    {
        const double rendered = double(regionSize.x) * double(regionSize.y);
        const double spread = double(resolution.x) * double(resolution.y) * double(regionFraction);
        return rendered > 0.0 && spread > 0.0 ? spread / rendered : 1.0;
    }

    // Fills every member from the camera node and its sensor, lens and region nodes; with
    // interactive, resolution and region follow the interactive preview scale.
    void create(const vantu_sdk::Node &camera, bool interactive);
    // Replaces the tone-mapping operator by the one the sensor's "tonemapping" node asks for.
    void createTonemapping(const vantu_sdk::Node &sensor);
};

} // namespace qx::vantu
