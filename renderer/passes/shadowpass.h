#pragma once

#include "renderer/core/basictypes.h"
#include "renderer/core/spectrum.h"
#include "renderer/core/vector.h"
#include "renderer/passes/pass.h"

#include <cstdint>

namespace qx::vantu {

// A shadow matte for compositing: how much of the light that would fall on shadow-catching
// surfaces (instances that capture shadows) actually reaches them. Per pixel it keeps the
// luminance that arrives (V) and that would arrive without occluders (U) from one light sample
// and one bounce per camera sample, the samples whose first surface is a catcher (H) and every
// sample counted (N). White where catchers receive all their light or none is seen, darker
// where they are shadowed; blue without samples, red where a catcher receives no light at all
// while the two sums disagree.
class ShadowPass : public Pass {
public:
    explicit ShadowPass(vantu_sdk::Node passNode) : Pass(std::move(passNode)) {}
    ~ShadowPass() override;

    bool onParameter(const SolverParameter &parameter) override
    {
        return takeSamplesParameter(parameter);
    }
    void onStartThread(Thread &worker) override;

    // The output colour of a record (V, U, H, N).
    static float3 matte(const float4 &record);

    // V, U, H, N.
    Vector<float4, true> accumulator;

protected:
    bool onResetRecords(uint64_t pixelCount) override { return accumulator.create(pixelCount); }
    float3 onOutputPixel(uint64_t index) const override { return matte(accumulator[index]); }

private:
    // Unoccluded and visible luminance of one light sample at the catcher v.
    float2 directLight(ThreadPass &worker, const ImportanceNode &v, double u, double2 pair) const;
    // Luminance of the environment or distant light reached by one bounce from v along the
    // sample; blocked is set when the bounce met a surface.
    float bounceLight(ThreadPass &worker, ImportanceNode &v, const MaterialSample &sample,
                      bool &blocked) const;
    // The radiance a ray leaving the scene along direction sees for an illumination type.
    void environmentRadiance(SpecF &radiance, const double3 &direction, uint32_t type,
                             const Impact *impact, float2 film) const;
    float luminance(const SpecF &value) const;
};

} // namespace qx::vantu
