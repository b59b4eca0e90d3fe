#pragma once

#include "renderer/environment/atmosphere.h"
#include "renderer/environment/iblemitter.h"
#include "renderer/environment/iblsphericalmap.h"

namespace qx::vantu {

class ImageFileSystem;

// The image-based environment: a high-dynamic-range image wrapped around the scene by a
// latitude-longitude mapping (optionally scaled, offset and rotated) or, for camera rays, laid
// over the film. It lights the scene through its embedded shape and emitter, which sample the
// image by importance.
class Ibl : public Atmosphere {
public:
    // Reads the dome and the purpose's override node and the image through the cache, and
    // rebuilds the sampling tables when the image changed (only the illumination dome has
    // them). A missing or unreadable image is reported and leaves the dome black.
    void initialize(ImageFileSystem &files, const vantu_sdk::Node &dome,
                    const vantu_sdk::Node &override, EnumTypeIllumination purpose);

    bool onIsUnidirectional() const override { return false; }
    void onPrepare(const Scene &scene) override;
    void onGetIntersectorAndEmitter(Intersector *&intersector, Emitter *&emitter) override;
    void onUpdateWavelengths(const ColorConversion &conversion) override;
    void onComputeImpactRadiance(SpecF &radiance, const double3 &d, const Impact &impact,
                                 float2 filmPosition, EnumTypeIllumination purpose) const override;
    void onComputeSunRadiance(SpecF &radiance, const double3 &d, float scale) const override;

    // The camera projection of the dome node for a render of the given resolution.
    void setProjection(uint2 resolution);

    vantu_sdk::Node overrideNode;
    IblSphericalMap map;
    IblEmitter emitter;

private:
    void buildSamplingData(EnumTypeIllumination purpose);
};

} // namespace qx::vantu
