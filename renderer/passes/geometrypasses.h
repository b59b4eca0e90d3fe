#pragma once

#include "renderer/core/basictypes.h"
#include "renderer/core/vector.h"
#include "renderer/image/half.h"
#include "renderer/passes/pass.h"

#include <cstdint>

namespace qx::vantu {

// The shading normal of the first surface, mapped from [-1, 1] to [0, 1] and darkened by the
// share of the samples that met a surface. The sums are kept in half precision (8 bytes per
// pixel), so each addition rounds to half: counts are exact up to 2048 samples.
class NormalPass : public Pass {
public:
    explicit NormalPass(vantu_sdk::Node passNode) : Pass(std::move(passNode)) {}
    ~NormalPass() override;

    bool onParameter(const SolverParameter &parameter) override
    {
        return takeSamplesParameter(parameter);
    }
    // Samples every pixel of the frame, camera region or not.
    void onStartThread(Thread &worker) override;
    // "_VantuId", the developer run number and "_normal".
    String onComputeDevRenderInfoString(bool denoised) const override;

    // Normal x, y and z sums; the hit count.
    Vector<half4, true> accumulator;

protected:
    bool onResetRecords(uint64_t pixelCount) override { return accumulator.create(pixelCount); }
    float3 onOutputPixel(uint64_t index) const override;
};

// The shading tangent of the first surface, mapped as the normal pass maps normals.
class TangentPass : public Pass {
public:
    explicit TangentPass(vantu_sdk::Node passNode) : Pass(std::move(passNode)) {}
    ~TangentPass() override;

    bool onParameter(const SolverParameter &parameter) override
    {
        return takeSamplesParameter(parameter);
    }
    void onStartThread(Thread &worker) override;

    // Tangent x, y and z sums; the hit count.
    Vector<float4, true> accumulator;

protected:
    bool onResetRecords(uint64_t pixelCount) override { return accumulator.create(pixelCount); }
    float3 onOutputPixel(uint64_t index) const override;
};

// The distance of the first surface as grey: 0 at zMin or nearer, 1 at zMax or farther, and
// 1 where the ray leaves the scene.
class Zpass : public Pass {
public:
    explicit Zpass(vantu_sdk::Node passNode) : Pass(std::move(passNode)) {}
    ~Zpass() override;

    // "numSamples", and "zMin" and "zMax" with the atof rule; values are taken as given.
    bool onParameter(const SolverParameter &parameter) override;
    void onStartThread(Thread &worker) override;

    // The grey value of one sample at distance d.
    float depthValue(float d) const;

    float zMin = 0.0f;
    float zMax = 1.0f;
    // Depth sum; sample count.
    Vector<float2, true> accumulator;

protected:
    bool onResetRecords(uint64_t pixelCount) override { return accumulator.create(pixelCount); }
    float3 onOutputPixel(uint64_t index) const override;
};

} // namespace qx::vantu
