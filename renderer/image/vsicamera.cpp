/*
 * Reads the camera settings that the image effects need from the scene's node graph. The accessors
 * walk from the scene's camera to its lens and sensor and look the values up afresh at each call,
 * converting units and limiting ranges on the way. update() instead stores the effect switches and
 * the neutral-density factor as fields, so it has to run again after the nodes change.
 * checkDevice, separate from the camera, logs denoiser errors.
 */
#include "renderer/image/vsicamera.h"

#include "renderer/cameras/nodevalues.h"
#include "renderer/image/denoiser.h"

#include "foundation/logging.h"
#include "vantu_sdk/interfaces/iscene.h"

#include <algorithm>
#include <cmath>

namespace qx::vantu {

using namespace nodevalues;
using vantu_sdk::Input;
using vantu_sdk::Node;

namespace {

// NaN needs its own test because std::clamp would pass it through; it becomes 0, while infinity
// becomes high.
float clampedStrength(double value, float high)
{
    const float v = float(value);
    return v == v ? std::clamp(v, 0.0f, high) : 0.0f;
}

// Halves away from zero; out-of-range values saturate instead of reaching an undefined
// conversion.
uint32_t roundedCount(double value)
{
    const double rounded = std::round(value);
    // Written as a negated comparison so that NaN also ends up as 0, together with zero and
    // negative values.
    if (!(rounded > 0.0))
        return 0;
    return rounded >= 4294967295.0 ? 4294967295u : uint32_t(rounded);
}

} // namespace

Node VsiCamera::camera() const
{
    if (!scene)
        return {};
    vantu_sdk::interfaces::INode *node = scene->camera();
    return node ? Node(node) : Node();
}

Node VsiCamera::lens() const
{
    return readNode(input(camera(), "lens"));
}

Node VsiCamera::sensor() const
{
    return readNode(input(camera(), "sensor"));
}

Input VsiCamera::aperture() const
{
    return input(lens(), "aperture");
}

Input VsiCamera::lensFilters() const
{
    return input(lens(), "filters");
}

Input VsiCamera::bloom() const
{
    return input(sensor(), "bloom");
}

VsiCamera::ApertureShape VsiCamera::apertureShape() const
{
    const String shape = readString(member(aperture(), "shape"));
    if (shape == String("curved"))
        return Curved;
    if (shape == String("straight"))
        return Straight;
    // An empty or unknown shape name counts as circular.
    return Circular;
}

// Uses the first lens step only and scales millimetres to metres: 50 becomes 0.05.
float VsiCamera::focalLen() const
{
    return float(readReal(member(element(input(lens(), "steps"), 0), "focalLen"))) * 0.001f;
}

float VsiCamera::fStopRaw() const
{
    return float(readReal(member(element(input(lens(), "steps"), 0), "fStop")));
}

// This is the reciprocal of the exposure time, as fStopFinal divides by it: 64 stands for 1/64 s.
float VsiCamera::shutterRaw() const
{
    return float(readReal(input(camera(), "shutter")));
}

float VsiCamera::fStopFinal() const
{
    const Node cam = camera();
    if (readString(input(cam, "exposureMode")) == String("shutter")) {
        const double ev = readReal(input(cam, "ev"));
        const double n = shutterRaw();
        // Solves 2^ev = N^2 / t for the f-number N with t = 1 / n; the constant is ln 2. For ev =
        // 12 and n = 64, N = sqrt(4096 / 64) = 8.
        return float(std::sqrt(std::exp(ev * 0.6931471805599453) * (1.0 / n)));
    }
    return fStopRaw();
}

uint2 VsiCamera::resolution() const
{
    const vantu_sdk::Vec2d size = readVec2(input(camera(), "resolution"));
    return {roundedCount(size.x), roundedCount(size.y)};
}

float2 VsiCamera::sensorSize() const
{
    const vantu_sdk::Vec2d size = readVec2(input(sensor(), "size"));
    return {float(size.x) * 0.001f, float(size.y) * 0.001f};
}

// The upper limit of 10 is where bloomMaxAngle reaches its smallest angle.
float VsiCamera::bloomDiffusion() const
{
    return clampedStrength(readReal(member(bloom(), "uniform")), 10.0f);
}

float VsiCamera::verticalSmear() const
{
    return clampedStrength(readReal(member(bloom(), "vertical")), 1.0f);
}

// An effect counts as on for any non-empty mode other than "never". Bloom is decided twice: first
// by its mode, then by its strengths, so the second test must stay after the first.
void VsiCamera::update()
{
    const String diffraction = readString(member(aperture(), "diffraction"));
    diffractionOn = !diffraction.isEmpty() && diffraction != String("never");
    const Input bloomInput = bloom();
    const String apply = readString(member(bloomInput, "apply"));
    bloomOn = !apply.isEmpty() && apply != String("never");
    bloomEachLevel = apply == String("eachLevel");

    ndFactor = 1.0f;
    const Input filters = lensFilters();
    const uint64_t filterCount = filters ? filters->inputCount() : 0;
    for (uint64_t i = 0; i < filterCount; ++i) {
        const Node filter = readNode(element(filters, i));
        if (!filter || filter->type() != String("ndFilter"))
            continue;
        const Input nd = input(filter, "ndNumber");
        // Factors of several filters multiply: 2 and 4 give 8. A filter without an ndNumber input
        // sets the product to 0, and finite factors after it cannot raise it again.
        ndFactor = nd ? ndFactor * float(readReal(nd)) : 0.0f;
    }

    // Bloom that would add nothing is switched off; the raw values are compared.
    const double uniform = readReal(member(bloomInput, "uniform"));
    const double vertical = readReal(member(bloomInput, "vertical"));
    // Both strengths must fall short for bloom to go off; the negated form also treats NaN as too
    // small.
    if (!(uniform >= 0.001) && !(vertical >= 0.001)) {
        bloomOn = false;
        bloomEachLevel = false;
    }
}

bool checkDevice(DenoiseDevice &device)
{
    static const char *const s_texts[] = {
        "An OIDN 'Unknown' error occurred: '%s'",
        "An OIDN 'InvalidArgument' error occurred: '%s'",
        "An OIDN 'InvalidOperation' error occurred: '%s'",
        "An OIDN 'OutOfMemory' error occurred: '%s'",
        "An OIDN 'UnsupportedHardware' error occurred: '%s'",
        "An OIDN 'Cancelled' error occurred: '%s'",
    };
    String message;
    const int32_t code = int32_t(device.getError(&message));
    // Only codes 1 to 6 have a text in the table, so this test also guards the index below; every
    // other code, 0 included, is answered with true.
    if (code < 1 || code > 6)
        return true;
    logError(s_texts[code - 1], message.buf());
    return false;
}

} // namespace qx::vantu
