// Scattering-model figures: millions of calls per second of the per-sample kernels, the GGX
// visible-normal sampling with its reflection kernel, the Fresnel forms (dielectric, conductor,
// thin film), the phase-function samplers, and the interface BSDF with its energy tables (their
// one-time load, sampling and evaluation).

#include "bench.h"

#include "renderer/core/colorconversion.h"
#include "renderer/core/randommanager.h"
#include "renderer/materials/bsdfmsa.h"
#include "renderer/materials/microfacetggx.h"
#include "renderer/materials/reflectance.h"
#include "renderer/materials/scattering.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

using namespace qx::vantu;

namespace {

// This divides both the elapsed time and the checksum, so every timed loop must make exactly this
// many turns. A loop that takes 0.5 s is reported as 8.0 M calls/s.
constexpr int CallCount = 4000000;

// Callers pass the elapsed time as an argument, so it is fixed before any formatting starts.
// Printing the checksum makes the kernels' results observable, which keeps the compiler from
// dropping the loops.
std::string rate(const char *what, double seconds, double checksum)
{
    char text[128];
    std::snprintf(text, sizeof text, "%s %.1f M calls/s (checksum %.3f)", what,
                  CallCount / seconds * 1e-6, checksum);
    return text;
}

SpecF lanes(float value)
{
    SpecF out;
    for (float &lane : out.values)
        lane = value;
    return out;
}

} // namespace

VANTU_BENCHMARK(scattering_ggx)
{
    const MicrofacetGGX ggx;
    StandardRandomManager random;
    const SpecF fresnel = lanes(0.9f);
    const float2 roughness{0.3f, 0.5f};
    // Unit length to rounding, since 0.09 + 0.04 + 0.87 = 1; the reflection below relies on it.
    const double3 b{0.3, 0.2, 0.9327379053088815};
    double checksum = 0.0;
    const double start = qx::bench::now();
    for (int n = 0; n < CallCount; ++n) {
        double3 m;
        ggx.onGenerateM(m, b, roughness, random.uniformDouble2());
        // Mirrors b about the sampled normal, a = 2 (b . m) m - b, which keeps the length when m
        // is a unit vector. For m = (0, 0, 1), c is about 1.865 and a is (-0.3, -0.2, 0.933).
        const double c = 2.0 * (b.x * m.x + b.y * m.y + b.z * m.z);
        const double3 a{c * m.x - b.x, c * m.y - b.y, c * m.z - b.z};
        SpecF weight, weightReverse;
        const double2 pdf = ggx.evaluateBRDF(weight, weightReverse, fresnel, a, b, m, roughness);
        // A sample without a positive density adds zero and its weight is not read, but it still
        // counts as a call.
        checksum += pdf.x > 0.0 ? weight[0] : 0.0;
    }
    qx::bench::report("scattering_ggx",
                      rate("sample and evaluate", qx::bench::now() - start, checksum / CallCount));
}

VANTU_BENCHMARK(scattering_fresnel)
{
    ColorConversion conversion;
    // Must come before the loops, because each call to ComputeFresnel reads
    // conversion.wavelengths.
    conversion.updateWavelengths(0.5f);
    const SpecF air = lanes(1.0f);
    const SpecF glass = lanes(1.5f);
    const SpecF goldN = lanes(0.42f);
    const SpecF goldK = lanes(2.35f);
    struct Form {
        const char *name;
        const SpecF *eta;
        const SpecF *k;
        float film;
    };
    // The rows point at the lanes above instead of copying them. A null k marks the form without
    // extinction, and the last two rows differ only in the film value.
    const Form forms[] = {{"dielectric", &glass, nullptr, 0.0f},
                          {"conductor", &goldN, &goldK, 0.0f},
                          {"thin film on conductor", &goldN, &goldK, 300.0f}};
    for (const Form &form : forms) {
        double checksum = 0.0;
        const double start = qx::bench::now();
        for (int n = 0; n < CallCount; ++n) {
            SpecF out;
            // Sweeps the cosine over 1000 midpoints from 0.0005 to 0.9995, so neither 0 nor 1 is
            // reached. The call count holds 4000 whole sweeps, so every form averages over the
            // same angles.
            const double c = (n % 1000 + 0.5) * 0.001;
            Reflectance::ComputeFresnel(out, c, air, *form.eta, form.k, conversion.wavelengths,
                                        form.film, 1.33f, false);
            checksum += out[3];
        }
        qx::bench::report("scattering_fresnel",
                          rate(form.name, qx::bench::now() - start, checksum / CallCount));
    }
}

VANTU_BENCHMARK(scattering_phase)
{
    StandardRandomManager random;
    const double3 d{0.0, 0.6, 0.8};
    double checksum = 0.0;
    double start = qx::bench::now();
    for (int n = 0; n < CallCount; ++n) {
        double3 out;
        checksum += Scattering::SampleSchlick(out, d, 0.4f, random.uniformDouble2()) * out.z;
    }
    qx::bench::report("scattering_phase",
                      rate("Schlick", qx::bench::now() - start, checksum / CallCount));
    // The sum and the clock start again for the second sampler, while the generator carries on
    // from where the first loop left it.
    checksum = 0.0;
    start = qx::bench::now();
    for (int n = 0; n < CallCount; ++n) {
        Scattering::DualSample out;
        Scattering::SampleSchlickDual(out, d, 0.4f, random.uniformDouble2());
        checksum += out.split;
    }
    qx::bench::report("scattering_phase",
                      rate("Schlick dual", qx::bench::now() - start, checksum / CallCount));
}

VANTU_BENCHMARK(scattering_interface)
{
    double start = qx::bench::now();
    // The tables have to be ready before the loops below use the BSDF, so a failed load ends the
    // benchmark here. The load is timed apart and does not enter the call rates.
    if (!BsdfData::Prepare()) {
        qx::bench::report("scattering_interface", "energy tables failed to load");
        return;
    }
    char text[128];
    std::snprintf(text, sizeof text, "energy tables loaded in %.1f ms",
                  (qx::bench::now() - start) * 1e3);
    qx::bench::report("scattering_interface", text);

    const SpecF air = lanes(1.0f);
    const SpecF glass = lanes(1.5f);
    const double3 b{0.3, 0.2, 0.9327379053088815};
    for (const bool dielectric : {false, true}) {
        BsdfMSA bsdf;
        bsdf.microfacet.dielectric = dielectric;
        BsdfMSA::Context context;
        context.roughness = {0.3f, 0.5f};
        context.ior = dielectric ? glass : lanes(0.42f);
        context.extinction = lanes(dielectric ? 0.0f : 2.35f);
        // The context keeps pointers, not copies. For the conductor two of them point into the
        // context itself, so a copy of it would still refer to this object.
        context.iorIncident = &air;
        context.iorOther = dielectric ? &glass : &context.ior;
        context.extinctionOther = dielectric ? nullptr : &context.extinction;
        StandardRandomManager random;
        double checksum = 0.0;
        start = qx::bench::now();
        for (int n = 0; n < CallCount; ++n) {
            // All eight pairs are drawn on every turn, whatever generateM uses of them, so the
            // cost of drawing them is part of the sampling figure.
            double2 u[8];
            for (double2 &pair : u)
                pair = random.uniformDouble2();
            double3 m;
            unsigned tries = 0;
            // A zero result means there is no normal to sample with. The turn adds nothing to the
            // checksum, yet stays in the call count.
            if (bsdf.generateM(m, tries, b, context, u) == 0.0)
                continue;
            BsdfSample sample;
            SpecF F;
            if (bsdf.sampleWithM(sample, F, b, m, random.uniformDouble(), context, false, false))
                checksum += sample.weight[0];
        }
        const char *name = dielectric ? "glass" : "conductor";
        qx::bench::report("scattering_interface",
                          rate((std::string(name) + " sample").c_str(), qx::bench::now() - start,
                               checksum / CallCount));
        checksum = 0.0;
        start = qx::bench::now();
        for (int n = 0; n < CallCount; ++n) {
            // A uniform z and a uniform angle give directions spread evenly over the whole sphere,
            // so both sides of the interface are evaluated. A draw of 0.8 gives z = 0.6 and r =
            // 0.8; the max keeps rounding from putting a negative number under the root.
            const double z = 2.0 * random.uniformDouble() - 1.0;
            const double r = std::sqrt(std::max(0.0, 1.0 - z * z));
            const double phi = 6.283185307179586 * random.uniformDouble();
            BsdfContribution out;
            bsdf.evaluate(out, {r * std::cos(phi), r * std::sin(phi), z}, b, context, false,
                          false);
            checksum += out.pdf > 0.0 ? out.weight[0] : 0.0;
        }
        qx::bench::report("scattering_interface",
                          rate((std::string(name) + " evaluate").c_str(),
                               qx::bench::now() - start, checksum / CallCount));
    }
}
