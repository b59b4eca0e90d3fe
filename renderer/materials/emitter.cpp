/*
 * Provides what light-emitting materials share: it reads the unit, radius ramp and filter
 * fractions from the node, turns an energy into a spectral scale and a colour into a spectrum, and
 * samples cones and disks. initializeCommonNodeAttributes sets the units and white integrals, so
 * it has to run before unitScale and prepareEmission. bindColour settles whether emission comes
 * from a derived spectrum or from RGB, and emissionSpectrum, textured and canEmit follow that
 * choice.
 */
#include "renderer/materials/emitter.h"

#include "foundation/logging.h"
#include "renderer/cameras/nodevalues.h"
#include "renderer/core/colorconversion.h"
#include "renderer/core/numeric.h"
#include "renderer/scene/geometry.h"
#include "renderer/scene/instance.h"
#include "renderer/scene/intersector.h"
#include "renderer/scene/vectormath.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>

namespace qx::vantu {

using namespace vecmath;

namespace {

constexpr double pi = std::numbers::pi;

// Integrals of the white spectrum: the spectrum that colour (1, 1, 1) emits, the sum of the sRGB
// emission basis on the 256-sample grid over 380-725 nm, negative values clamped to 0 as
// colorSpectrum clamps them. It is not clamped at 1: the program's basis sums to up to 1.29,
// and an integral of a spectrum clipped at 1 would make every photometric and radiometric unit
// emit about 8 % more than it states. The sample width is 345 / 256 although the samples lie
// 345 / 255 apart.
struct WhiteIntegrals {
    double luminous = 0.0;
    double radiant = 0.0;
};

WhiteIntegrals whiteIntegrals()
{
    const float *red = SpectrumTools::pWeightRedSpectrumSRGB();
    const float *green = SpectrumTools::pWeightGreenSpectrumSRGB();
    const float *blue = SpectrumTools::pWeightBlueSpectrumSRGB();
    double sum = 0.0, weighted = 0.0;
    for (uint32_t i = 0; i < spectralGridSize; ++i) {
        const float white = std::max(red[i] + green[i] + blue[i], 0.0f);
        const float wavelength = float(double(i) * 345.0 * (1.0 / 255.0) + 380.0);
        sum += white;
        weighted += white * Emitter::luminanceWeight(wavelength);
    }
    return {683.0 * weighted * 345.0 / 256.0, sum * 345.0 / 256.0};
}

const WhiteIntegrals &cachedWhiteIntegrals()
{
    static const WhiteIntegrals integrals = whiteIntegrals();
    return integrals;
}

double metresPerUnit(const String &unit)
{
    if (unit == String("nanometer"))
        return 1e-9;
    if (unit == String("micrometer"))
        return 1e-6;
    if (unit == String("millimeter"))
        return 0.001;
    if (unit == String("centimeter"))
        return 0.01;
    return 1.0;
}

} // namespace

Emitter::Emitter(const vantu_sdk::Node &node) : Material(node)
{
    emitterFlags = 0;
    initialize();
}

Emitter::~Emitter() = default;

bool Emitter::initialize()
{
    isEmitter = true;
    isSubpathOrigin = true;
    priority = INT_MAX - 1;
    initializeCommon(node);
    return true;
}

// The position in names becomes the enum value, so the list must keep the order of EmitterUnits;
// "Candela" in any letter case matches position 2. A name not in the list, such as an empty one,
// gives Luminance.
EmitterUnits Emitter::unitsFromString(const String &name)
{
    static const char *const names[] = {"lumen",    "lux",       "candela",
                                        "luminance", "watts",     "exitance",
                                        "intensity", "radiance",  "source"};
    for (uint8_t i = 0; i < 9; ++i)
        if (name.compareNoCase(String(names[i])) == 0)
            return EmitterUnits(i);
    return EmitterUnits::Luminance;
}

double Emitter::whiteLuminousIntegral()
{
    return cachedWhiteIntegrals().luminous;
}

double Emitter::whiteRadiantIntegral()
{
    return cachedWhiteIntegrals().radiant;
}

// Gaussian approximation of the eye's daylight response, with the wavelength in nanometres. It
// peaks at 1.019 for 559 nm; at 659 nm x is 0.1 and the weight is 1.019 * exp(-2.854), about
// 0.059.
double Emitter::luminanceWeight(double wavelength)
{
    const double x = 0.001 * wavelength - 0.559;
    return 1.019 * std::exp(-285.4 * x * x);
}

void Emitter::initializeCommonNodeAttributes(const vantu_sdk::Node &node)
{
    using namespace nodevalues;
    const bool isLight = node.isTypeOf(String("light"));
    const bool isEmitterNode = node.isTypeOf(String("emitter"));

    radiusInStart = 0.0;
    radiusInEnd = 0.0;
    radiusOutStart = 1.0;
    radiusOutEnd = 1.0;
    bool rampRead = false;
    if (isEmitterNode) {
        const vantu_sdk::Node ramp = readNode(input(node, "radius"));
        if (ramp && ramp.isTypeOf(String("rampInOut"))) {
            const vantu_sdk::Input in = input(ramp, "in"), out = input(ramp, "out");
            radiusInStart = readReal(member(in, "start"));
            radiusInEnd = readReal(member(in, "end"));
            radiusOutStart = readReal(member(out, "start"));
            radiusOutEnd = readReal(member(out, "end"));
            // Ramp distances are stored in metres: an out end of 50 with unit "centimeter" becomes
            // 0.5.
            const double scale = metresPerUnit(readString(input(ramp, "unit")));
            radiusInStart *= scale;
            radiusInEnd *= scale;
            radiusOutStart *= scale;
            radiusOutEnd *= scale;
            rampRead = true;
        } else if (ramp) {
            logError("Unexpected %s node (%s) found at emitter[\"radius\"] (expected rampInOut).",
                     ramp->type().buf(), ramp->name().buf());
        }
        diffuseFraction = 1.0f;
        specularFraction = 1.0f;
        // A percentage becomes a fraction: 25 gives 0.25, and values outside 0 to 100 are clamped.
        // A node without the input keeps the full 1.
        if (node.hasInput(String("diffuse"), vantu_sdk::AttrType::Null))
            diffuseFraction = float(std::clamp(readReal(input(node, "diffuse")) * 0.01, 0.0, 1.0));
        if (node.hasInput(String("specular"), vantu_sdk::AttrType::Null))
            specularFraction =
                float(std::clamp(readReal(input(node, "specular")) * 0.01, 0.0, 1.0));
    } else {
        diffuseFraction = 1.0f;
        specularFraction = 1.0f;
    }

    // Plain assignment drops flags set before this call, so further flags have to be added after
    // it.
    emitterFlags = rampRead ? EmitterFlag::RadiusRamp : 0;
    if (diffuseFraction < 1.0f || specularFraction < 1.0f)
        emitterFlags |= EmitterFlag::DiffuseSpecularFilter;

    if (isEmitterNode) {
        const String unit = readString(input(node, "unit"));
        const vantu_sdk::Input colour = input(node, "color");
        const vantu_sdk::Node source = colour && colour.connected() ? colour.output().node()
                                                                     : vantu_sdk::Node();
        const bool physical =
            source && (source.isTypeOf(String("temperature")) || source.isTypeOf(String("spd")));
        if (unit == String("source") && !physical)
            emitterFlags |= EmitterFlag::SourceColor;
    }

    const WhiteIntegrals &integrals = cachedWhiteIntegrals();
    luminousIntegral = integrals.luminous;
    radiantIntegral = integrals.radiant;

    if (isEmitterNode) {
        units = unitsFromString(readString(input(node, "unit")));
        if (units == EmitterUnits::Lumen || units == EmitterUnits::Candela ||
            units == EmitterUnits::Watts || units == EmitterUnits::Intensity)
            emitterFlags |= EmitterFlag::WholeLightUnit;
        const double efficacy = double(float(readReal(input(node, "efficacy"))));
        // An efficacy of 0 (or none) makes the integral infinite: radiometric units then
        // emit nothing.
        radiantIntegral = (luminousIntegral / (efficacy * radiantIntegral)) * radiantIntegral;
    } else if (isLight) {
        units = EmitterUnits::Luminance;
    }
}

// Photometric units divide by the luminous integral, radiometric ones by the radiant integral, and
// the source unit passes the energy through. A radiant integral near or below 0 gives 0 instead of
// a huge or negative scale; an infinite one gives 0 through the division itself.
double Emitter::unitScale(double energy) const
{
    switch (units) {
    case EmitterUnits::Lumen:
    case EmitterUnits::Lux:
        return energy / (2.0 * pi * luminousIntegral);
    case EmitterUnits::Candela:
    case EmitterUnits::Luminance:
        return energy / luminousIntegral;
    case EmitterUnits::Watts:
        return radiantIntegral >= 1e-9 ? energy / (2.0 * pi * radiantIntegral) : 0.0;
    case EmitterUnits::Exitance:
        return radiantIntegral > 1e-9 ? energy / (2.0 * pi * radiantIntegral) : 0.0;
    case EmitterUnits::Intensity:
    case EmitterUnits::Radiance:
        return radiantIntegral > 1e-9 ? energy / radiantIntegral : 0.0;
    case EmitterUnits::Source:
        return energy;
    }
    return 0.0;
}

SpecF Emitter::colorSpectrum(float r, float g, float b) const
{
    SpecF out;
    if (!conversion)
        return out;
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i) {
        const Rgb &row = conversion->emissionRows[i];
        // Saturated colours can sum to less than 0 at some wavelengths. A change to this clamp
        // must be mirrored in whiteIntegrals, or the units no longer match the emission.
        out[i] = std::max(0.0f, r * row.r + g * row.g + b * row.b);
    }
    return out;
}

SpecF Emitter::colorSpectrum(const Rgb &colour, float scale) const
{
    SpecF out = colorSpectrum(colour.r, colour.g, colour.b);
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
        out[i] *= scale;
    return out;
}

// A bound derived spectrum replaces the colour entirely; only scale still applies then.
SpecF Emitter::emissionSpectrum(const Rgb &colour, float scale) const
{
    if (!derivedSpectrum.bound())
        return colorSpectrum(colour, scale);
    SpecF out;
    if (!conversion)
        return out;
    out = derivedSpectrum.at(*conversion);
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
        out[i] *= scale;
    return out;
}

bool Emitter::textured(const vantu_sdk::Input &colorInput) const
{
    return colorInput && colorInput.connected() && !derivedSpectrum.bound();
}

void Emitter::bindColour(const vantu_sdk::Input &colorInput)
{
    // bind has to come first, because textured asks derivedSpectrum whether it is bound; in the
    // other order the flag would reflect the previous input.
    derivedSpectrum.bind(colorInput);
    m_texturedColour = textured(colorInput);
}

// Clamps only from above: (2, 0.5, -0.1) becomes (1, 0.5, -0.1), and negative sums are left to the
// clamp in colorSpectrum. Alpha is dropped.
Rgb Emitter::readColour(const vantu_sdk::Input &input)
{
    const vantu_sdk::Rgbad rgba = nodevalues::read(input, vantu_sdk::Rgbad{0.0, 0.0, 0.0, 1.0});
    return {float(std::min(rgba.r, 1.0)), float(std::min(rgba.g, 1.0)),
            float(std::min(rgba.b, 1.0))};
}

// Fades in between the two inner radii and out between the two outer ones. With radii 1, 2, 4 and
// 6, distance 1.5 gives 0.5, 3 gives 1, 5 gives 1 + (4 - 5) / 2 = 0.5, and 0.5 or 7 gives 0. Where
// the ramps overlap, the inner one wins because it is tested first.
double Emitter::radiusRampWeight(double distance) const
{
    if (!(emitterFlags & EmitterFlag::RadiusRamp))
        return 1.0;
    const double d2 = distance * distance;
    if (d2 < radiusInStart * radiusInStart || d2 > radiusOutEnd * radiusOutEnd)
        return 0.0;
    const double inStart = std::abs(radiusInStart), inEnd = std::abs(radiusInEnd);
    const double outStart = std::abs(radiusOutStart), outEnd = std::abs(radiusOutEnd);
    // Negative distances in the node make the magnitudes disagree with the squares: an
    // empty ramp is then a hard edge rather than a division by zero.
    if (d2 < radiusInEnd * radiusInEnd)
        return inEnd > inStart ? (distance - inStart) / (inEnd - inStart) : 1.0;
    if (d2 > radiusOutStart * radiusOutStart)
        return outEnd > outStart ? 1.0 + (outStart - distance) / (outEnd - outStart) : 1.0;
    return 1.0;
}

void Emitter::prepareEmission()
{
    if (derivedSpectrum.bound())
        derivedSpectrum.prepare(luminousIntegral, units == EmitterUnits::Source);
}

bool Emitter::canEmit(const Instance &instance) const
{
    if (m_noPower || (emitterFlags & EmitterFlag::NonIlluminating) ||
        (derivedSpectrum.bound() && !derivedSpectrum.emits()))
        return false;
    // A unit stated for the whole light needs a positive, finite area. An area of exactly zero
    // passes only when wholeLightAtAPoint is set and the intersector itself reports a zero area.
    if (emitterFlags & EmitterFlag::WholeLightUnit)
        return (instance.totalArea > 0.0f && std::isfinite(instance.totalArea)) ||
               (wholeLightAtAPoint && instance.totalArea == 0.0f && instance.intersector &&
                instance.intersector->onIsAreaZero());
    return true;
}

bool Emitter::onImpact(MaterialContext &context, RandomManager &, const double3 &outgoing,
                       float3, const float2 *, const SpecF &, const SpecF *, bool) const
{
    context.opacity = 1.0f;
    const TangentFrame &f = context.frame;
    // Projects the direction onto the frame, whose axes must be orthonormal. The later
    // normalization makes local.z the cosine to the normal: (0, 3, 4) becomes (0, 0.6, 0.8).
    double3 local{dot(toDouble(f.tangent), outgoing), dot(toDouble(f.bitangent), outgoing),
                  dot(toDouble(f.normal), outgoing)};
    const double len = length(local);
    if (!(len > 0.0))
        return false;
    local = mul(local, 1.0 / len);
    // Only the front side emits. On false, outgoingLocal keeps its former value although opacity
    // is already set.
    if (!(local.z >= 1e-6))
        return false;
    context.outgoingLocal = local;
    return true;
}

bool Emitter::onIsIsotropicEpdf() const
{
    return true;
}

double Emitter::onTracePdf(const double3 &, const double3 &, const TangentFrame &) const
{
    return 0.0;
}

float Emitter::onSmoothness() const
{
    return 0.0f;
}

bool Emitter::onIsVisibleByAperture(EmitterDataDL &data, const double3 &, const Instance &) const
{
    data.valid = 0;
    return true;
}

bool Emitter::onIsSun() const
{
    return false;
}

namespace emittersampling {

// phi is in radians and gets scaled to turns for sinCosTwoPi. It runs from the bitangent towards
// the tangent, so phi = 0 tilts the direction along the bitangent. The result has unit length only
// for an orthonormal frame.
double3 coneDirection(const TangentFrame &frame, double cosTheta, double phi)
{
    const double sinTheta = std::sqrt(std::max(0.0, 1.0 - cosTheta * cosTheta));
    double sine, cosine;
    sinCosTwoPi(phi * 0.15915494309189533577, sine, cosine);
    const double a = sinTheta * sine, b = sinTheta * cosine;
    const double3 n = toDouble(frame.normal), t = toDouble(frame.tangent),
                  s = toDouble(frame.bitangent);
    return {cosTheta * n.x + a * t.x + b * s.x, cosTheta * n.y + a * t.y + b * s.y,
            cosTheta * n.z + a * t.z + b * s.z};
}

// Reciprocal of the cone's solid angle: a hemisphere, with cosine 0, gives about 0.159. A cone of
// zero width gives 0 rather than infinity.
double uniformConePdf(double cosHalfAngle)
{
    const double solidAngle = 2.0 * pi - 2.0 * pi * cosHalfAngle;
    return solidAngle > 0.0 ? 1.0 / solidAngle : 0.0;
}

namespace {

// Two unit vectors perpendicular to the unit w and to each other, built in single precision.
void perpendicularPair(const double3 &w, double3 &e1, double3 &e2)
{
    const float wx = float(w.x), wy = float(w.y), wz = float(w.z);
    float3 first;
    // Leaving out the smaller of x and y keeps len at or above about 0.7 for a unit w, so the
    // division cannot hit zero. w = (0, 0, 1) takes this branch and gives (1, 0, 0) and (0, 1, 0).
    if (std::abs(wy) <= std::abs(wx)) {
        const float len = std::sqrt(wx * wx + wz * wz);
        first = {wz / len, 0.0f, -wx / len};
    } else {
        const float len = std::sqrt(wy * wy + wz * wz);
        first = {0.0f, -wz / len, wy / len};
    }
    e1 = toDouble(first);
    e2 = toDouble(cross(float3{wx, wy, wz}, first));
}

} // namespace

// Picks a point on the disk that faces point and returns its density over solid angle, or 0 on
// failure. When distance or radius is not positive, direction and target stay unwritten. At
// distance 2 and radius 1, a sample at the disk's centre gives 4 / pi, about 1.27.
double sampleDiskTowards(double3 &direction, double3 &target, const double3 &point,
                         const double3 &centre, double radius, double2 u)
{
    const double3 towards = sub(centre, point);
    const double distance = length(towards);
    if (!(distance > 0.0) || !(radius > 0.0))
        return 0.0;
    const double3 w = mul(towards, 1.0 / distance);
    double3 e1, e2;
    perpendicularPair(w, e1, e2);
    const double2 disk = Geometry::concentricDisk(u);
    target = add(centre, add(mul(e1, disk.x * radius), mul(e2, disk.y * radius)));
    const double3 offset = sub(target, point);
    const double length2 = dot(offset, offset);
    direction = mul(offset, 1.0 / std::sqrt(length2));
    const double cosDisk = dot(w, direction);
    if (!(cosDisk >= 1e-6))
        return 0.0;
    // Area density on the disk turned into a solid-angle density: r^2 / cos.
    return length2 / (cosDisk * pi * radius * radius);
}

// Has to return the density sampleDiskTowards gives for the same unit direction, so the two must
// change together. It cuts the ray with the disk's plane: at cosine 0.5, a disk 2 away is met
// after 4. A hit beyond the radius gives 0.
double pdfDiskTowards(const double3 &direction, const double3 &point, const double3 &centre,
                      double radius)
{
    const double3 towards = sub(centre, point);
    const double distance = length(towards);
    if (!(distance > 0.0) || !(radius > 0.0))
        return 0.0;
    const double cosDisk = dot(towards, direction) / distance;
    if (!(cosDisk >= 1e-6))
        return 0.0;
    const double along = distance / cosDisk;
    const double3 target = add(point, mul(direction, along));
    const double3 fromCentre = sub(target, centre);
    if (dot(fromCentre, fromCentre) > radius * radius)
        return 0.0;
    return along * along / (cosDisk * pi * radius * radius);
}

} // namespace emittersampling

} // namespace qx::vantu
