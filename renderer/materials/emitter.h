#pragma once

#include "foundation/string.h"
#include "renderer/core/basictypes.h"
#include "renderer/core/spectrum.h"
#include "renderer/materials/emitterspectrum.h"
#include "renderer/materials/material.h"
#include "renderer/scene/intersector.h"
#include "renderer/scene/tangentframe.h"
#include "renderer/scene/vectormath.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/node.h"

#include <emmintrin.h>

#include <cstdint>

namespace qx::vantu {

class Emitter;
class Instance;
struct ColorConversion;

// Purpose of an environment lookup; the image dome's per-purpose overrides carry the same names.
enum class EnumTypeIllumination : int32_t {
    Background = 0,   // rays seen directly by the camera
    Illumination = 1, // lighting of diffuse scattering
    Reflection = 2,   // reflected rays
    Refraction = 3,   // refracted rays
};

// Unit in which a light node gives its energy value; the names are those of the emitter
// node's "unit" input, in the same order.
enum class EmitterUnits : uint8_t {
    Lumen = 0,     // luminous flux of the whole light (lm)
    Lux = 1,       // luminous flux per area (lm/m2)
    Candela = 2,   // luminous intensity (lm/sr)
    Luminance = 3, // luminance (lm/m2 sr)
    Watts = 4,     // radiant power of the whole light (W)
    Exitance = 5,  // radiant exitance (W/m2)
    Intensity = 6, // radiant intensity (W/sr)
    Radiance = 7,  // radiance (W/m2 sr)
    Source = 8,    // a direct scale of the colour
};

// Bits of Emitter::emitterFlags.
namespace EmitterFlag {
// The distance ramp of a "rampInOut" node applies (Emitter::radiusRampWeight).
constexpr uint16_t RadiusRamp = 0x10;
// The energy counts the whole light: radiance is divided by the emitting instance's area.
constexpr uint16_t WholeLightUnit = 0x20;
// Diffuse and specular fractions below 1 weight the emission at the receiving vertex.
constexpr uint16_t DiffuseSpecularFilter = 0x40;
// The solver weights the radiance of a "source" colour by lane weights of its own.
constexpr uint16_t SourceColor = 0x80;
// The emitter lights nothing: the render scene and the solvers skip it.
constexpr uint16_t NonIlluminating = 0x100;
} // namespace EmitterFlag

// A sampled point on an emitter: a copy of the render scene's emitter entry, then the point.
struct EmitterSample {
    const Instance *instance = nullptr;
    const Emitter *emitter = nullptr;
    // Index among the render scene's sun emitters; all bits set for other emitters.
    uint32_t sunIndex = 0xffffffffu;
    uint32_t emitterIndex = 0xffffffffu;
    uint32_t instanceIndex = 0xffffffffu;
    // Value 1: the emitter answered onIsSun with true when the list was built.
    uint32_t entryFlags = 0;
    // What every light sample of the entry would otherwise ask its instance and shape, found
    // when the list is built: the factor a whole-light unit puts on the radiance (1 over the
    // instance's area, 0 without one), and whether the shape has an area (a path leaving the
    // receiver can hit the sampled point).
    float wholeLightScale = 0.0f;
    bool hasArea = false;
    SurfaceSample surface;
};

// A material that emits light: the emission interface the solvers and environments call,
// and what all emitters read from their node (units, distance ramp, diffuse and specular
// fractions, the integrals of the white spectrum). Emission is on the front side of the
// shading frame only.
class Emitter : public Material {
public:
    explicit Emitter(const vantu_sdk::Node &node);
    ~Emitter() override;

    // Opacity 1 and the local outgoing direction; false from behind or in the tangent plane.
    bool onImpact(MaterialContext &context, RandomManager &random, const double3 &outgoing,
                  float3 geometricNormal, const float2 *uvs, const SpecF &iorIncident,
                  const SpecF *iorOther, bool radiancePath) const override;

    // Starts an emitter subpath at point (on the emitter, shading frame frame) for the
    // uniform pair u: writes the world direction, the ray origin and the weight (cosine over
    // density, equal in all lanes) and returns the solid-angle density; below 1e-6 nothing
    // was produced and the outputs are not all written.
    virtual double onTrace(SpecF &weight, double3 &origin, const double3 &point,
                           double3 &direction, const TangentFrame &frame, double2 u) const = 0;
    // The emitted radiance depends on UV channels, which the caller then computes.
    virtual bool onRadianceRequireChannelsUV() const = 0;
    // Radiance seen by a ray that hit the emitter (after a successful onImpact): direction
    // points towards the viewer, area is the hit instance's surface area.
    virtual void onImpactRadiance(SpecF &radiance, const MaterialContext &context,
                                  const double3 &direction, const Impact &impact, float area,
                                  float2 filmPosition, EnumTypeIllumination purpose) const = 0;
    // Radiance leaving the sampled point along the unit world direction; uvs holds the
    // point's 16 UV sets when onRadianceRequireChannelsUV is true.
    virtual void onTraceRadiance(SpecF &radiance, const EmitterSample &sample,
                                 const double3 &direction, const float2 *uvs) const = 0;
    virtual bool onIsIsotropicEpdf() const;
    // The density with which onTrace produces a direction given in frame's local coordinates.
    virtual double onTracePdf(const double3 &localDirection, const double3 &point,
                              const TangentFrame &frame) const;
    // How narrow the emission lobe is; 0 for diffuse emission.
    virtual float onSmoothness() const;
    // Whether the emitter can light point; may restrict direct-light area sampling to a
    // footprint written into data.
    virtual bool onIsVisibleByAperture(EmitterDataDL &data, const double3 &point,
                                       const Instance &instance) const;
    virtual bool onIsSun() const;

    // Marks the material as an emitter and reads the common material attributes.
    bool initialize();
    // Reads the attributes shared by all emitters; every subclass's initialize starts with it.
    void initializeCommonNodeAttributes(const vantu_sdk::Node &node);
    // The unit of a "unit" string, compared case-insensitively; Luminance for any other text.
    static EmitterUnits unitsFromString(const String &name);

    // A Gaussian fit of the photopic luminous efficiency V at a wavelength in nm.
    static double luminanceWeight(double wavelength);
    // The luminous and radiant integrals of the white spectrum, as every emitter starts with
    // them (the environments calibrate their luminance with the same values).
    static double whiteLuminousIntegral();
    static double whiteRadiantIntegral();
    // The factor that turns the colour spectrum of energy value energy into radiance.
    double unitScale(double energy) const;
    // The spectrum of an RGB emission colour at the traced wavelengths (needs conversion).
    SpecF colorSpectrum(float r, float g, float b) const;
    // colorSpectrum of colour times scale, lane by lane.
    SpecF colorSpectrum(const Rgb &colour, float scale) const;
    // What the emitter emits at the traced wavelengths, times scale: the spectrum of a
    // temperature or spd node that feeds the colour, else colorSpectrum of colour.
    SpecF emissionSpectrum(const Rgb &colour, float scale) const;
    // The colour input is a texture evaluated per hit: connected, but not to a node whose
    // spectrum is emitted.
    bool textured(const vantu_sdk::Input &colorInput) const;
    // Binds the spectrum of the node that feeds the colour input, and notes whether the
    // colour is a texture: the light samples and hits ask for every point.
    void bindColour(const vantu_sdk::Input &colorInput);
    // textured() of the colour input bound last.
    bool texturedColour() const { return m_texturedColour; }
    // A light's colour input, evaluated without a context: each component at most 1, black
    // when the input is missing or cannot be read.
    static Rgb readColour(const vantu_sdk::Input &input);
    // Weight of the distance ramp for a receiver at distance from the emitter: 0 where the
    // contribution is dropped; 1 when the ramp does not apply.
    double radiusRampWeight(double distance) const;
    // Reads the spectrum of a temperature or spd node that feeds the colour. The render scene
    // calls it before it lists the light sources, since canEmit depends on it.
    void prepareEmission();
    // False for an emitter that cannot send light from instance: no power, a spectrum
    // without visible light, or a radiance that counts the whole light on an instance without
    // area, unless the emitter sends it from a point there (wholeLightAtAPoint). Light
    // selection skips it.
    bool canEmit(const Instance &instance) const;
    // A radiance that counts the whole light sends it from an instance of a shape without
    // area, a point, as a point light does (a spot light of radius 0).
    bool wholeLightAtAPoint = false;

    EmitterUnits units = EmitterUnits::Luminance;
    uint16_t emitterFlags = 0;
    // onIsVisibleByAperture answers true without a record for every point: the choice of a
    // light sample need not ask it.
    bool noApertureTest = false;
    // Set by the scene's materials on the area emitters they make (of that class exactly, so
    // nothing overrides onTraceRadiance): light samples may then take the radiance inline
    // (EmitterArea::traceRadiance) instead of calling onTraceRadiance.
    bool areaRadiance = false;
    double radiusInStart = 0.0;
    double radiusInEnd = 0.0;
    double radiusOutStart = 1.0;
    double radiusOutEnd = 1.0;
    // 683 times the integral of the white spectrum weighted by the luminous efficiency.
    double luminousIntegral = 0.0;
    // The integral of the white spectrum; for emitter nodes luminousIntegral / efficacy.
    double radiantIntegral = 0.0;
    // The render scene's bounding sphere and box, written before onPrepare.
    double3 sceneCenter;
    double sceneRadius = 0.0;
    // 1 / (pi sceneRadius^2): density of a uniform point on a disk of the sphere's radius.
    double sceneDiskPdf = 0.0;
    double sceneDiagonal = 0.0;
    float diffuseFraction = 1.0f;
    float specularFraction = 1.0f;
    // The temperature or spd node that feeds the colour, whose spectrum is emitted.
    EmitterSpectrum derivedSpectrum;

protected:
    // Set by the subclasses: the emitter sends out no light at all.
    bool m_noPower = false;
    bool m_texturedColour = false;
};

// Helpers of the emitters' direction sampling, in the emitter's shading frame.
namespace emittersampling {

// The world direction of coordinates local to frame (x tangent, y bitangent, z normal):
// (tangent lx + bitangent ly) + normal lz per coordinate, in double. Inline: every
// continuation of a path turns its sampled direction with it, x and y two at a time.
inline double3 toWorld(const TangentFrame &frame, const double3 &local)
{
    const auto pair = [](const float3 &v) {
        return _mm_cvtps_pd(
            _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(&v.x))));
    };
    const __m128d xy =
        _mm_add_pd(_mm_add_pd(_mm_mul_pd(pair(frame.tangent), _mm_set1_pd(local.x)),
                              _mm_mul_pd(pair(frame.bitangent), _mm_set1_pd(local.y))),
                   _mm_mul_pd(pair(frame.normal), _mm_set1_pd(local.z)));
    double out[2];
    _mm_storeu_pd(out, xy);
    const double z = double(frame.tangent.z) * local.x + double(frame.bitangent.z) * local.y +
                     double(frame.normal.z) * local.z;
    return {out[0], out[1], z};
}
// The world direction at (cos theta, phi) about frame's normal:
// cos(theta) n + sin(theta) sin(phi) t + sin(theta) cos(phi) b.
double3 coneDirection(const TangentFrame &frame, double cosTheta, double phi);
// Density of uniform directions in the cone of half angle acos(cosHalfAngle):
// 1 / (2 pi - 2 pi c); 0 for an empty cone.
double uniformConePdf(double cosHalfAngle);

// Aims a direction at a disk through centre, perpendicular to the direction from point to
// centre, of the given radius: a uniform point on the disk (concentric mapping of u). Writes
// the direction and the point on the disk; returns the solid-angle density, or 0 when point
// lies on the disk's plane.
double sampleDiskTowards(double3 &direction, double3 &target, const double3 &point,
                         const double3 &centre, double radius, double2 u);
// The solid-angle density with which sampleDiskTowards produces direction; 0 for directions
// that miss the disk.
double pdfDiskTowards(const double3 &direction, const double3 &point, const double3 &centre,
                      double radius);

} // namespace emittersampling

} // namespace qx::vantu
