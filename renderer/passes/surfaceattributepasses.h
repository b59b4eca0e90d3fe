#pragma once

#include "renderer/core/basictypes.h"
#include "renderer/core/vector.h"
#include "renderer/passes/pass.h"

#include <cfloat>
#include <cstdint>

namespace qx::vantu {

class Material;

// A pass whose record is a colour sum and the number of samples that produced a vertex; the
// output is the mean colour limited to [0, 1], or emptyColour without such samples.
class ColourSumPass : public Pass {
public:
    bool onParameter(const SolverParameter &parameter) override
    {
        return takeSamplesParameter(parameter);
    }

    // Red, green and blue sums; the weight.
    Vector<float4, true> accumulator;

protected:
    ColourSumPass(vantu_sdk::Node passNode, float emptyColour);

    bool onResetRecords(uint64_t pixelCount) override { return accumulator.create(pixelCount); }
    float3 onOutputPixel(uint64_t index) const override;
    // Adds one sample's colour (and 1 to the weight).
    void add(uint32_t x, uint32_t y, float3 colour);
    // Adds 1 to the weight only.
    void count(uint32_t x, uint32_t y);

private:
    float m_emptyColour = 0.0f;
};

// The spectral albedo of the first surface as linear sRGB. Samples every pixel of the frame,
// camera region or not; rays that leave the scene count as black.
class AlbedoPass : public ColourSumPass {
public:
    // The most wavelength sets a pixel's samples are spread over: 32 sets of 8 wavelengths
    // reach every sample of the spectral grid.
    static constexpr uint32_t MostWavelengthSets = 32;

    explicit AlbedoPass(vantu_sdk::Node passNode) : ColourSumPass(std::move(passNode), 1.0f) {}
    ~AlbedoPass() override;

    // The white's linear sRGB averaged over the wavelength sets, then the render.
    void onStart() override;
    uint32_t onWavelengthSets() const override;
    void onStartThread(Thread &worker) override;
    // "_VantuId", the developer run number and "_albedo".
    String onComputeDevRenderInfoString(bool denoised) const override;

private:
    // The white's linear sRGB over the sets, each weighed by its share of the samples: a
    // sample's lit reflectance divided by it makes the pixel's mean the ratio of the means,
    // the colour the beauty pass shows under a white light.
    float3 m_white{1.0f, 1.0f, 1.0f};
};

// The ID colour of the first surface's material.
class MaterialPass : public ColourSumPass {
public:
    explicit MaterialPass(vantu_sdk::Node passNode) : ColourSumPass(std::move(passNode), 0.0f) {}
    ~MaterialPass() override;

    void onStartThread(Thread &worker) override;
};

// The ID colour of the first surface's instance.
class ObjectPass : public ColourSumPass {
public:
    explicit ObjectPass(vantu_sdk::Node passNode) : ColourSumPass(std::move(passNode), 0.0f) {}
    ~ObjectPass() override;

    void onStartThread(Thread &worker) override;
};

// A pass whose record is a count of samples with some property and the number of samples that
// produced a vertex; the output is their ratio as grey, black without such samples.
class CoveragePass : public Pass {
public:
    // Samples with the property; samples with a vertex.
    Vector<float2, true> accumulator;

protected:
    using Pass::Pass;

    bool onResetRecords(uint64_t pixelCount) override { return accumulator.create(pixelCount); }
    float3 onOutputPixel(uint64_t index) const override;
    // One sample with a vertex, with the property or not.
    void count(uint32_t x, uint32_t y, bool property);
};

// Coverage: the share of the samples whose first vertex lies on a surface.
class AlphaPass : public CoveragePass {
public:
    explicit AlphaPass(vantu_sdk::Node passNode) : CoveragePass(std::move(passNode)) {}
    ~AlphaPass() override;

    bool onParameter(const SolverParameter &parameter) override
    {
        return takeSamplesParameter(parameter);
    }
    void onStartThread(Thread &worker) override;
};

// The background mask: one ray per pixel, white where it leaves the scene, black on surfaces.
class FalsePass : public CoveragePass {
public:
    explicit FalsePass(vantu_sdk::Node passNode) : CoveragePass(std::move(passNode)) {}
    ~FalsePass() override;

    // Takes no parameter.
    bool onParameter(const SolverParameter &) override { return false; }
    void onStartThread(Thread &worker) override;

protected:
    uint64_t onWorkTotal(uint64_t pixelCount) const override { return pixelCount; }
};

// The nearest instance seen per pixel: its index in the render scene and its distance. The
// records stay with the pass; its image is black.
class IdPass : public Pass {
public:
    struct Record {
        int32_t id = -1;
        double distance = DBL_MAX;
    };

    explicit IdPass(vantu_sdk::Node passNode) : Pass(std::move(passNode)) {}
    ~IdPass() override;

    bool onParameter(const SolverParameter &parameter) override
    {
        return takeSamplesParameter(parameter);
    }
    void onStartThread(Thread &worker) override;

    Vector<Record, true> accumulator;

protected:
    bool onResetRecords(uint64_t pixelCount) override { return accumulator.create(pixelCount); }
    float3 onOutputPixel(uint64_t) const override { return float3{}; }
};

// The colour the material pass shows for a material: its "id" colour, or the colour the render
// scene gave it when that is black.
float3 materialIdColour(const Material &material);

} // namespace qx::vantu
