#include "renderer/solvers/divatracer.h"

#include "renderer/solvers/divatracerpaths.h"

#include "renderer/cameras/camera.h"
#include "renderer/core/colorconversion.h"
#include "renderer/core/numeric.h"
#include "renderer/environment/atmosphere.h"
#include "renderer/image/half.h"
#include "renderer/materials/emitterarea.h"
#include "renderer/scene/instance.h"
#include "renderer/scene/scene.h"
#include "renderer/scene/vectormath.h"
#include "renderer/solvers/divaloop.h"
#include "renderer/solvers/divaweights.h"
#include "renderer/solvers/emitterhit.h"
#include "renderer/solvers/lensconnection.h"
#include "renderer/solvers/pathhelpers.h"

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace qx::vantu {

using namespace vecmath;

SpecF DivaTracer::transmittanceThrough(const ConnectionMedium &medium, double d,
                                       const NodeTree &c, const NodeTree &l)
{
    if (!medium.sigmaT || std::fabs(d) < 1e-12)
        return unitSpectrum();
    if (d < 0.0015 && medium.sigmaS && !c.isMedium() && !l.isMedium())
        d = diva::mediumEffectiveLength(d);
    return diva::mediumTransmittance(*medium.sigmaT, d);
}

namespace {

// sum += (a p)^2: the squared density of one more strategy.
void addSquared(PdfAreaProduct &sum, PdfAreaProduct a, const PdfAreaProduct &p)
{
    a *= p;
    sum += a.squared();
}

// Whether an evaluation has a lobe a connection can use.
bool anyLobe(const MaterialEvaluate &lobes)
{
    for (uint32_t i = 0; i < lobes.count; ++i)
        if (lobes.contributions[i].pdf >= 1e-6)
            return true;
    return false;
}

// Lanes whose flight factors lie within this relative distance of each other give factors
// that no spectrum tells apart beyond rounding.
constexpr double LanesAlike = 0x1p-22;

// The transmittance and albedo of x's arriving stretch in its scattering medium, formed on the
// first read and kept by x.
const NodeTree &withStretchFlight(const NodeTree &x)
{
    const NodeBranch &stretch = x.incoming;
    if (x.flightMedium != stretch.sigmaT || x.flightScattering != stretch.sigmaS) {
        x.flightTransmittance =
            diva::mediumTransmittance(*stretch.sigmaT, double(float(x.stretch)));
        x.flightAlbedo = diva::mediumAlbedo(*stretch.sigmaT, *stretch.sigmaS);
        bool grey = true;
        for (uint32_t i = 1; i < tracedWavelengthCount; ++i)
            grey = grey && (*stretch.sigmaT)[i] == (*stretch.sigmaT)[0] &&
                   x.flightAlbedo[i] == x.flightAlbedo[0];
        x.flightGrey = grey;
        // A grey colour's extinction comes out of the spectral conversion a unit in the last
        // place apart between lanes: the free flights' factors (a mean of the lanes'
        // transmittances, or of their densities, weighed by the lanes the path carries) then
        // differ by no more than their lanes do, whatever the spectrum.
        bool alike = true;
        const double t0 = x.flightTransmittance[0], d0 = t0 * (*stretch.sigmaT)[0];
        for (uint32_t i = 1; i < tracedWavelengthCount; ++i) {
            const double t = x.flightTransmittance[i], d = t * (*stretch.sigmaT)[i];
            alike = alike && std::fabs(t - t0) <= LanesAlike * t0 &&
                    std::fabs(d - d0) <= LanesAlike * d0;
        }
        x.flightLanesAlike = alike;
        x.flightMedium = stretch.sigmaT;
        x.flightScattering = stretch.sigmaS;
    }
    return x;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Multiple-importance weights

NestedBranch DivaTracer::ConnectionStretches::medium(uint32_t k) const
{
    if (k == 0) {
        NestedBranch first;
        first.sigmaT = sigmaT;
        first.sigmaS = sigmaT ? sigmaS : nullptr;
        return first;
    }
    return crossed->segment(k - 1).record;
}

double DivaTracer::ConnectionStretches::stretchLength(uint32_t k) const
{
    const double begin = k == 0 ? 0.0 : crossed->crossing(k - 1);
    const double end = k + 1 == count() ? length : crossed->crossing(k);
    return std::max(end - begin, 0.0);
}

bool DivaTracer::ConnectionStretches::scatters() const
{
    for (uint32_t k = 0; k < count(); ++k) {
        const NestedBranch m = medium(k);
        if (m.sigmaS && m.sigmaT)
            return true;
    }
    return false;
}

double DivaTracer::connectionFlight(SpecF &spectral, const ConnectionStretches &stretches,
                                    bool fromCameraSide, bool densityAtEnd)
{
    const uint32_t n = stretches.count();
    double factor = 1.0;
    for (uint32_t j = 0; j < n; ++j) {
        const uint32_t k = fromCameraSide ? j : n - 1 - j;
        const NestedBranch m = stretches.medium(k);
        if (!m.sigmaS || !m.sigmaT)
            continue;
        const bool atEnd = densityAtEnd && j + 1 == n;
        if (int32_t(k) == stretches.formed) {
            factor *= diva::mediumFlight(spectral, *m.sigmaT, stretches.formedAlbedo,
                                         stretches.formedTransmittance, atEnd);
            continue;
        }
        const diva::MediumSegment segment =
            diva::mediumSegment(spectral, *m.sigmaT, diva::mediumAlbedo(*m.sigmaT, *m.sigmaS),
                                stretches.stretchLength(k), atEnd);
        factor *= segment.distanceFactor;
        if (stretches.formed < 0) {
            stretches.formed = int32_t(k);
            stretches.formedTransmittance = segment.transmittance;
            stretches.formedAlbedo = segment.albedo;
        }
    }
    return factor;
}

double DivaTracer::segmentFlightBack(SpecF &spectral, const NodeTree &x, bool densityAtEnd)
{
    double factor = 1.0;
    for (const NodeTree *v = &x; v;) {
        const NodeBranch &stretch = v->incoming;
        const bool last = !stretch.chainOrigin;
        if (stretch.sigmaS && stretch.sigmaT) {
            const NodeTree &formed = withStretchFlight(*v);
            if (formed.flightGrey) {
                // The lanes' probabilities sum to one whatever the spectrum.
                const float T = formed.flightTransmittance[0];
                factor *=
                    last && densityAtEnd ? double(T) * double((*stretch.sigmaT)[0]) : double(T);
                scale(spectral, T);
            } else {
                factor *= diva::mediumFlight(spectral, *stretch.sigmaT, formed.flightAlbedo,
                                             formed.flightTransmittance, last && densityAtEnd);
            }
        }
        v = last ? nullptr : stretch.parent;
    }
    return factor;
}

double DivaTracer::computeNodeBackwardsDataForMIS(SpecF *spectral, const NodeTree &x,
                                                  const SpecF &eventWeight,
                                                  double eventPdfReverse, unsigned bounces,
                                                  float smoothness, bool densityAtEnd,
                                                  bool lightSide) const
{
    const NodeBranch &B = x.incoming.origin();
    const NodeBranch &segment = x.incoming;
    // The other subpath goes on from x as its tracer keeps it: a point in a medium by the
    // medium's survival, which its phase sample alone decides. (Weighed by the medium's albedo,
    // which a physical medium's phase sample never draws against, every point of a fog took
    // that share off each strategy whose walk passed it: bidirectional rendering of long paths
    // in a fog came out 3 to 30 % bright.)
    const double q = continuationAt(x, eventWeight, bounces, smoothness, lightSide);
    if (!(segment.flags & BranchFlag::InMedium) || !spectral) {
        if (spectral)
            multiply(*spectral, eventWeight);
        return eventPdfReverse * B.cosine * x.inverseDistanceSquared * q;
    }
    multiply(*spectral, eventWeight);
    if (x.isMedium() && segment.sigmaS && segment.sigmaT) {
        const float m = largestLane(*spectral);
        if (m > 1e16f)
            scale(*spectral, 1.0f / m);
    }
    // The reverse flight passes the segment's stretches from x back to its predecessor, each
    // in its own medium, and a scattering point's density lies in the stretch that reaches it.
    const double flight = segmentFlightBack(*spectral, x, densityAtEnd);
    return eventPdfReverse * B.cosine * x.inverseDistanceSquared * q * flight;
}

double DivaTracer::computeConnectionNodesDataForMIS(SpecF *spectral, const NodeTree &x,
                                                    const SpecF &eventWeight, double eventPdf,
                                                    unsigned bounces, float smoothness,
                                                    bool densityAtEnd, bool lightSide,
                                                    double areaFactor,
                                                    const ConnectionStretches &stretches,
                                                    bool fromCameraSide) const
{
    // A scattering point continues by its medium's survival.
    const double q = continuationAt(x, eventWeight, bounces, smoothness, lightSide);
    if (!spectral || !stretches.scatters()) {
        // A product, as at every other event: the spectrum keeps what the side carried before
        // the connection, which chooses its lanes in the media beyond.
        if (spectral)
            multiply(*spectral, eventWeight);
        return areaFactor * eventPdf * q;
    }
    multiply(*spectral, eventWeight);
    return q * areaFactor * eventPdf *
           connectionFlight(*spectral, stretches, fromCameraSide, densityAtEnd);
}

namespace {

// Tags of NodeTree::walkTail: which walk the kept rest belongs to, whether that walk carries
// lanes, and whether the rest could be kept at all.
constexpr uint8_t TailRadiance = 1;
constexpr uint8_t TailImportance = 2;
constexpr uint8_t TailLanes = 4;

// Past this point of a walk its continuation probabilities read the branch weights alone: the
// first free bounces are counted, and the smoothness product is 0, which every further counted
// bounce keeps (so 1 - sp blends nothing in, and it never reaches the nearly specular 0.93).
// Past 15 bounces no blend is formed at all, and a product below 0.93 stays below it while
// the rest's smoothness values lie in [0, 1] (a kept rest checks that they do).
bool walkSettled(unsigned n, float sp, bool lightSide)
{
    return n >= (lightSide ? 3u : 4u) && (sp == 0.0f || (n >= 16 && sp >= 0.0f && sp < 0.93f));
}
// A settled state: past 15 bounces the blend is not formed, which gives the same value as
// sp = 0 below it.
constexpr unsigned SettledBounces = 16;
// The smoothness of a step a kept rest may take: one that no settled state's product leaves.
bool settledStep(float s)
{
    return std::isfinite(s) && s <= 1.0f;
}

// Whether the flights of x's arriving segment read the lanes they pass: a scattering stretch
// whose lanes' flight factors differ beyond rounding.
bool flightReadsLanes(const NodeTree &x)
{
    if (!(x.incoming.flags & BranchFlag::InMedium))
        return false;
    for (const NodeTree *v = &x; v;) {
        const NodeBranch &stretch = v->incoming;
        if (stretch.sigmaS && stretch.sigmaT && !withStretchFlight(*v).flightLanesAlike)
            return true;
        v = stretch.chainOrigin ? stretch.parent : nullptr;
    }
    return false;
}

// sum += p^2 rest.
void addRest(PdfAreaProduct &sum, const PdfAreaProduct &p2, const PdfAreaProduct &rest)
{
    if (rest.value != 0.0)
        sum += p2 * rest;
}

// A rest that keeps nothing: the walk steps from x's predecessor itself.
void keepNothing(const NodeTree &x)
{
    x.tailStrategies = PdfAreaProduct();
    x.tailDirectAndHit = PdfAreaProduct();
    x.tailDensity = PdfAreaProduct{1.0, 0};
    x.tailLanes = unitSpectrum();
    x.tailResume = &x;
}

// Starts forming x's rest for the walk tagged tag: false when it was formed already, or when
// it keeps nothing (the step from x's predecessor leaves the settled state or reads the
// lanes, and the walk takes it itself).
bool startRest(const NodeTree &x, uint8_t tag, bool lanes)
{
    if (x.walkTail == tag)
        return false;
    x.walkTail = tag;
    keepNothing(x);
    const NodeBranch &b = x.incoming.origin();
    const NodeTree *m = b.parent;
    return m && settledStep(b.smoothness) && !(lanes && flightReadsLanes(*m));
}

// The lanes' product a * b, formed in doubles; false (and product untouched) when a lane
// leaves [1e-30, 1e30], where the walk's lanes multiplied by it at once could leave a
// float's range that they keep step by step (the walk rescales them on the way).
bool lanesProduct(SpecF &product, const SpecF &a, const SpecF &b)
{
    SpecF formed;
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i) {
        const double v = double(a[i]) * double(b[i]);
        if (!(std::isgreaterequal(v, 1e-30) && std::islessequal(v, 1e30)))
            return false;
        formed[i] = float(v);
    }
    product = formed;
    return true;
}

// x's rest: its own step (the strategies x.tailStrategies holds so far, then the factor f and
// the lanes' factor by which the density and lanes go on) followed by the rest of m; where
// m's step reads the lanes, or the lanes' product would leave its range, the rest resumes at
// m (whose own rest the walk then takes, where it has one).
void continueRest(const NodeTree &x, const PdfAreaProduct &f, const SpecF &stepLanes, bool lanes,
                  const NodeTree &m)
{
    x.tailDensity = f;
    x.tailLanes = lanes ? stepLanes : unitSpectrum();
    x.tailResume = &m;
    if (lanes && !lanesProduct(x.tailLanes, stepLanes, unitSpectrum()))
        return keepNothing(x);
    if (m.tailResume == &m || (lanes && !lanesProduct(x.tailLanes, stepLanes, m.tailLanes)))
        return;
    const PdfAreaProduct f2 = f.squared();
    addRest(x.tailStrategies, f2, m.tailStrategies);
    addRest(x.tailDirectAndHit, f2, m.tailDirectAndHit);
    x.tailDensity *= m.tailDensity;
    x.tailResume = m.tailResume;
}

// Carries the walk's density product and lanes past a kept rest to where it resumes.
void resume(PdfAreaProduct &p, SpecF *spectral, const NodeTree &rest)
{
    p *= rest.tailDensity;
    if (spectral) {
        // In doubles, rescaled as the walk's medium steps rescale them: the lanes' direction
        // is what the flights read.
        double lanes[tracedWavelengthCount];
        double m = 0.0;
        for (uint32_t i = 0; i < tracedWavelengthCount; ++i) {
            lanes[i] = double((*spectral)[i]) * double(rest.tailLanes[i]);
            m = std::max(m, lanes[i]);
        }
        const double s = m > 1e16 ? 1.0 / m : 1.0;
        for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
            (*spectral)[i] = float(lanes[i] * s);
    }
}

DivaTracer::CarriedWalkCheck g_walkCheck;

// Records the relative difference of a kept walk's sum against the full walk's.
void compareWalks(const PdfAreaProduct &full, const PdfAreaProduct &carried)
{
    const double a = full.value, b = carried.value;
    double difference = 0.0;
    if (full.exponent == carried.exponent)
        difference = std::fabs(a - b) / std::max(std::fabs(a), 1e-300);
    else if (a != 0.0 || b != 0.0)
        difference = std::fabs(PdfAreaProduct::ratio(carried, full) - 1.0f);
    if (a == 0.0 && b == 0.0)
        difference = 0.0;
    g_walkCheck.compared.fetch_add(1, std::memory_order_relaxed);
    double worst = g_walkCheck.worst.load(std::memory_order_relaxed);
    while (!(difference <= worst) &&
           !g_walkCheck.worst.compare_exchange_weak(worst, difference, std::memory_order_relaxed)) {
    }
}

} // namespace

DivaTracer::CarriedWalkCheck &DivaTracer::carriedWalkCheck()
{
    return g_walkCheck;
}

PdfAreaProduct DivaTracer::computeMisRemainingRadiance(SpecF *spectral, const NodeTree &start,
                                                       const NodeBranch &startBranch,
                                                       PdfAreaProduct p, unsigned bounces,
                                                       float smoothness) const
{
    if (g_walkCheck.enabled) [[unlikely]] {
        SpecF lanes = spectral ? *spectral : SpecF();
        const PdfAreaProduct full =
            walkRadiance(spectral ? &lanes : nullptr, start, startBranch, p, bounces, smoothness,
                         false);
        const PdfAreaProduct carried =
            walkRadiance(spectral, start, startBranch, p, bounces, smoothness, true);
        compareWalks(full, carried);
        return carried;
    }
    return walkRadiance(spectral, start, startBranch, p, bounces, smoothness, true);
}

PdfAreaProduct DivaTracer::walkRadiance(SpecF *spectral, const NodeTree &start,
                                        const NodeBranch &startBranch, PdfAreaProduct p,
                                        unsigned bounces, float smoothness, bool carried) const
{
    PdfAreaProduct sum;
    const NodeTree *m = &start;
    const NodeBranch *b = &startBranch;
    const NodeTree *entered = nullptr;
    unsigned n = bounces;
    float sp = smoothness;
    // Each step adds the strategy that connects m's predecessor y on the camera side to m on
    // the light side, then moves the light side one vertex towards the aperture.
    for (uint32_t guard = 0; guard < 1024; ++guard) {
        if (carried && entered && walkSettled(n, sp, true)) {
            const NodeTree &rest = radianceRest(*entered, spectral != nullptr);
            if (rest.tailResume != entered) {
                addRest(sum, p.squared(), rest.tailStrategies);
                if (!rest.tailResume)
                    return sum;
                resume(p, spectral, rest);
                entered = rest.tailResume;
                b = &entered->incoming.origin();
                m = b->parent;
            }
        }
        if (b->flags & BranchFlag::Marked)
            return sum;
        const NodeBranch &arriving = m->incoming.origin();
        const NodeTree *y = arriving.parent;
        if (!y)
            return sum;
        if (isAperture(y)) {
            // Light tracing connects no scattering point to the camera, and no point at all to
            // a camera that takes no light paths: the other strategies then share its weight.
            if (m_joinsCamera && std::fabs(b->smoothness) <= DeltaSmoothness && !m->isMedium())
                addSquared(sum, y->pdfArea, p);
            return sum;
        }
        if (std::fabs(b->smoothness) <= DeltaSmoothness &&
            std::fabs(arriving.smoothness) <= DeltaSmoothness)
            addSquared(sum, y->pdfArea, p);
        diva::countBounce(n, sp, b->smoothness);
        p *= computeNodeBackwardsDataForMIS(spectral, *m, b->weightReverse, b->pdfReverse, n, sp,
                                            y->isMedium(), true);
        b = &arriving;
        entered = m;
        m = y;
    }
    return sum;
}

PdfAreaProduct DivaTracer::restStep(const NodeTree &x, SpecF *spectral, bool lightSide) const
{
    const NodeBranch &b = x.incoming.origin();
    const NodeTree &m = *b.parent;
    const NodeBranch &arriving = m.incoming.origin();
    const NodeTree &y = *arriving.parent;
    if (std::fabs(b.smoothness) <= DeltaSmoothness &&
        std::fabs(arriving.smoothness) <= DeltaSmoothness)
        addSquared(x.tailStrategies, y.pdfArea, PdfAreaProduct{1.0, 0});
    unsigned n = SettledBounces;
    float sp = 0.0f;
    diva::countBounce(n, sp, b.smoothness);
    PdfAreaProduct f{1.0, 0};
    f *= computeNodeBackwardsDataForMIS(spectral, m, b.weightReverse, b.pdfReverse, n, sp,
                                        y.isMedium(), lightSide);
    return f;
}

const NodeTree &DivaTracer::radianceRest(const NodeTree &x, bool lanes) const
{
    if (!startRest(x, TailRadiance | (lanes ? TailLanes : 0), lanes))
        return x;
    const NodeBranch &b = x.incoming.origin();
    const NodeTree *m = b.parent;
    const NodeTree *y = m->incoming.origin().parent;
    x.tailResume = nullptr;
    if (b.flags & BranchFlag::Marked || !y)
        return x;
    if (isAperture(y)) {
        if (m_joinsCamera && std::fabs(b.smoothness) <= DeltaSmoothness && !m->isMedium())
            addSquared(x.tailStrategies, y->pdfArea, PdfAreaProduct{1.0, 0});
        return x;
    }
    SpecF spectral = unitSpectrum();
    const PdfAreaProduct f = restStep(x, lanes ? &spectral : nullptr, true);
    continueRest(x, f, spectral, lanes, radianceRest(*m, lanes));
    return x;
}

PdfAreaProduct DivaTracer::computeMisRemainingImportance(SpecF *spectral,
                                                         PdfAreaProduct &directAndHit,
                                                         const NodeTree &start,
                                                         const NodeBranch &startBranch,
                                                         PdfAreaProduct p, unsigned bounces,
                                                         float smoothness) const
{
    if (g_walkCheck.enabled) [[unlikely]] {
        SpecF lanes = spectral ? *spectral : SpecF();
        PdfAreaProduct fullDirect;
        const PdfAreaProduct full =
            walkImportance(spectral ? &lanes : nullptr, fullDirect, start, startBranch, p,
                           bounces, smoothness, false);
        const PdfAreaProduct carried = walkImportance(spectral, directAndHit, start, startBranch,
                                                      p, bounces, smoothness, true);
        compareWalks(full, carried);
        compareWalks(fullDirect, directAndHit);
        return carried;
    }
    return walkImportance(spectral, directAndHit, start, startBranch, p, bounces, smoothness,
                          true);
}

PdfAreaProduct DivaTracer::walkImportance(SpecF *spectral, PdfAreaProduct &directAndHit,
                                          const NodeTree &start, const NodeBranch &startBranch,
                                          PdfAreaProduct p, unsigned bounces, float smoothness,
                                          bool carried) const
{
    PdfAreaProduct sum;
    directAndHit = PdfAreaProduct();
    const NodeTree *m = &start;
    const NodeBranch *b = &startBranch;
    const NodeTree *entered = nullptr;
    unsigned n = bounces;
    float sp = smoothness;
    const NodeTree *y = m->incoming.origin().parent;
    for (uint32_t guard = 0; y && !isLightStart(y) && guard < 1024; ++guard) {
        if (carried && entered && walkSettled(n, sp, false)) {
            const NodeTree &rest = importanceRest(*entered, spectral != nullptr);
            if (rest.tailResume != entered) {
                const PdfAreaProduct p2 = p.squared();
                addRest(sum, p2, rest.tailStrategies);
                addRest(directAndHit, p2, rest.tailDirectAndHit);
                if (!rest.tailResume)
                    return sum;
                resume(p, spectral, rest);
                entered = rest.tailResume;
                b = &entered->incoming.origin();
                m = b->parent;
                y = m->incoming.origin().parent;
                continue;
            }
        }
        const NodeBranch &arriving = m->incoming.origin();
        if (std::fabs(b->smoothness) <= DeltaSmoothness &&
            std::fabs(arriving.smoothness) <= DeltaSmoothness)
            addSquared(sum, y->pdfArea, p);
        diva::countBounce(n, sp, b->smoothness);
        p *= computeNodeBackwardsDataForMIS(spectral, *m, b->weightReverse, b->pdfReverse, n, sp,
                                            y->isMedium(), false);
        b = &arriving;
        entered = m;
        m = y;
        y = m->incoming.origin().parent;
    }
    if (!y)
        return sum;
    importanceEnd(spectral, directAndHit, *m, *b, *y, p, n, sp);
    return sum;
}

void DivaTracer::importanceEnd(SpecF *spectral, PdfAreaProduct &directAndHit, const NodeTree &m,
                               const NodeBranch &b, const NodeTree &y, PdfAreaProduct p,
                               unsigned n, float sp) const
{
    // Direct lighting of m from the emitter point y, by the camera path that reaches m from the
    // side b leaves it to: the emitter lies behind that path's facing normal where b crossed
    // m's surface. (Asked from the light's side, which always faces the emitter, a surface
    // that lets light in on one side only, as the subsurface material's where it is entered,
    // took no light sample where the camera's path leaves it, and the strategies weighed
    // against that sample came out bright.)
    const NodeBranch &arriving = m.incoming.origin();
    const bool backSide = !m.isMedium() && dot(toDouble(m.facingNormal), b.direction) < 0.0;
    const double pDL = pdfEmitterAreaSampleDL(*m_setup.scene, m, impactOf(y), y.position,
                                              backSide, emitterMask(m));
    if (pDL >= 1e-64 && lightSampleCovers(m, b.smoothness)) {
        PdfAreaProduct term = p;
        term *= pDL;
        directAndHit += term.squared();
    }
    // The camera path that continues from m and hits y, passing the free flights of the
    // segment's stretches; light it reaches in a scattering medium it counts only where no
    // light sample carries it.
    if (hasArea(y) && (!arriving.sigmaS || !lightSampleCovers(m, b.smoothness))) {
        diva::countBounce(n, sp, b.smoothness);
        const double q = continuationAt(m, b.weightReverse, n, sp, false);
        double flight = 1.0;
        if (spectral && (m.incoming.flags & BranchFlag::InMedium))
            flight = segmentFlightBack(*spectral, m, false);
        p *= q * b.pdfReverse * arriving.cosine * m.inverseDistanceSquared * flight;
        directAndHit += p.squared();
    }
}

const NodeTree &DivaTracer::importanceRest(const NodeTree &x, bool lanes) const
{
    if (!startRest(x, TailImportance | (lanes ? TailLanes : 0), lanes))
        return x;
    const NodeBranch &b = x.incoming.origin();
    const NodeTree *m = b.parent;
    const NodeTree *y = m->incoming.origin().parent;
    x.tailResume = nullptr;
    SpecF spectral = unitSpectrum();
    if (!y)
        return x;
    if (isLightStart(y)) {
        importanceEnd(lanes ? &spectral : nullptr, x.tailDirectAndHit, *m, b, *y,
                      PdfAreaProduct{1.0, 0}, SettledBounces, 0.0f);
        return x;
    }
    const PdfAreaProduct f = restStep(x, lanes ? &spectral : nullptr, false);
    continueRest(x, f, spectral, lanes, importanceRest(*m, lanes));
    return x;
}

// ---------------------------------------------------------------------------------------------
// Light subpath: splats onto the image

void DivaTracer::addContributionsRadianceTreeRecursive(DivaThread &t, const RadianceNode &vertex,
                                                       const double3 &cameraPosition) const
{
    if (!m_joinsCamera)
        return;
    walkWithNestedState(t.paths.light, vertex, *m_setup.scene->scene, [&](const RadianceNode &l) {
        // Light tracing alone joins the points of a medium to the camera: where nothing else
        // makes those paths, the light a fog scatters towards the camera was never seen, nor
        // the light behind an index-matched boundary that leaves the medium through it.
        // Bidirectional rendering has other strategies for them and weighs none against this.
        if (l.isMedium() ? m_mode == DivaMode::LightTracing
                         : l.instance && (l.instance->renderFlags & RenderFlag::VisibleToCamera) &&
                               !(l.instance->renderFlags & RenderFlag::CaptureShadows))
            connectToCamera(t, l, cameraPosition);
    });
}

void DivaTracer::connectToCamera(DivaThread &t, const RadianceNode &l,
                                 const double3 &cameraPosition) const
{
    const DivaParameters &parameters = m_setup.parameters;
    const int32_t nl = l.depth;
    // The camera adds the path's last vertex. Light paths are traced one vertex short of the
    // limit for it, but their first vertex after the emitter is always made: below a limit of
    // three, joining it to the camera made a path that no other strategy may make.
    if (!diva::withinDepthLimit(int64_t(nl) + 1, parameters.maxPathDepth))
        return;
    if (!diva::uniqueUnionAccepts(parameters.uniqueUnion, 1, nl,
                                  parameters.depthImportanceContribution,
                                  parameters.depthRadianceContribution))
        return;
    const RadianceTree &tree = t.paths.light;
    const Emitter *emitter = emitterOf(tree.at(0));
    if (!emitter)
        return;
    const TracingScene &scene = *m_setup.scene;
    const bool causticsAll = m_setup.subpaths.caustics == EnumCausticMode::DirectIndirect;
    float largestWeight = 0.0f;
    const bool unshadowed = m_mode == DivaMode::Bidirectional && lightPathUnshadowed(l);
    auto lobeFactor = [&](const BsdfContribution &lobe) -> float {
        if (!(lobe.pdf >= 1e-6))
            return 0.0f;
        const float s = lobe.smoothness;
        // The camera sees the caustic of this path in a smooth surface, where photons
        // gathered it already.
        if (carriedByPhotons(l, s, nullptr, 0.0f))
            return 0.0f;
        float fade = 1.0f;
        const SubpathSettings &settings = m_setup.subpaths;
        if (settings.bouncesDiffuse != 256 || settings.bouncesSpecular != 256) {
            ControlBounces counters;
            counters.update(s);
            float p = diva::bounceExcess(counters, float(settings.bouncesDiffuse),
                                         float(settings.bouncesSpecular));
            for (const NodeTree *v = &l; p < 1.0f && v && !isLightStart(predecessor(*v));
                 v = predecessor(*v)) {
                counters.update(v->incoming.origin().smoothness);
                p = diva::bounceExcess(counters, float(settings.bouncesDiffuse),
                                       float(settings.bouncesSpecular));
            }
            if (p >= 1.0f)
                return 0.0f;
            fade = p > 0.0f ? 1.0f - p : 1.0f;
        }
        float causticFactor = 1.0f;
        if (!causticsAll) {
            const CausticState &state = l.incoming.origin().caustic;
            const uint32_t k = state.code;
            if (!(k == 0 || k == 3 || (k == 1 && s >= 0.85f))) {
                const float x = k == 1 ? -1.0f : (s >= 0.0f ? state.product * s : state.product);
                if (m_setup.subpaths.caustics == EnumCausticMode::None)
                    causticFactor = 0.0f;
                else if (m_setup.subpaths.caustics == EnumCausticMode::OnlyDirect)
                    causticFactor = x == -1.0f ? 1.0f : 0.0f;
            }
        }
        float reception = 1.0f;
        if (nl == 2 && (emitter->emitterFlags & EmitterFlag::DiffuseSpecularFilter))
            reception = diva::receptionFactor(s, emitter->diffuseFraction,
                                              emitter->specularFraction);
        float w = 0.0f;
        if (parameters.uniqueUnion && parameters.disableMis)
            w = 1.0f;
        else if (m_mode == DivaMode::LightTracing)
            w = 1.0f;
        else if (m_mode == DivaMode::Bidirectional && unshadowed)
            w = 0.0f;
        else if (m_mode == DivaMode::Bidirectional)
            w = parameters.disableMis ? uniformLightTracingWeight(l, lobe)
                                      : lightTracingWeight(t, l, lobe, cameraPosition);
        if (w < 1e-9f)
            return 0.0f;
        largestWeight = std::max(largestWeight, w);
        return fade * causticFactor * reception * w;
    };
    LensConnectionInput input;
    input.camera = scene.camera;
    input.scene = scene.scene;
    input.lightTree = &tree;
    input.cameraTree = &t.paths.camera;
    input.aperturePoint = cameraPosition;
    input.responseWeight = &inverseResponse(t);
    input.pastMediumPoints = m_mode == DivaMode::LightTracing;
    input.mirroredSamples = m_mode == DivaMode::LightTracing;
    SpecF value;
    if (!connectLightVertexToLens(value, t.connection, t.visibility, t.droppedSamples, input, l,
                                  lobeFactor))
        return;
    accumulate(t, t.connection.rasterPosition, toXyz(value));
    if (t.guidedEmitter != -1)
        t.guidedContribution = std::max(t.guidedContribution, largestWeight);
}

float DivaTracer::lightTracingWeight(DivaThread &t, const RadianceNode &l,
                                     const BsdfContribution &lobe,
                                     const double3 &cameraPosition) const
{
    const TracingScene &scene = *m_setup.scene;
    const TreeConnection &connection = t.connection;
    const double pDirection =
        scene.camera->onPdfExitingDirection(connection.rasterPosition, cameraPosition,
                                            connection.direction);
    double pCam = pDirection * connection.inverseLengthSquared * std::fabs(connection.cosineTo);
    // The camera's path to l passes the free flights of the media the shadow ray crossed
    // (it starts in the medium outside every dielectric); its importance is the same in
    // every lane.
    const ConnectionStretches stretches{t.visibility.startBranch.sigmaT,
                                        t.visibility.startBranch.sigmaS, &t.visibility,
                                        connection.length};
    if (stretches.scatters()) {
        SpecF lanes = unitSpectrum();
        pCam *= connectionFlight(lanes, stretches, true, l.isMedium());
    }
    const NodeTree *y = predecessor(l);
    if (!y)
        return 0.0f;
    if (!isLightStart(y) && !castsShadows(l))
        return 0.0f;
    const PdfAreaProduct numerator = l.pdfArea.squared();
    PdfAreaProduct directAndHit;
    PdfAreaProduct p{1.0, 0};
    p *= pCam;
    NodeBranch b = lobeBranch(lobe);
    b.direction = mul(connection.direction, -1.0);
    // The camera's importance is the same in every lane.
    SpecF spectral = unitSpectrum();
    const bool inMedium = l.incoming.flags & BranchFlag::InMedium;
    // The camera path that makes l reaches it straight from the aperture, whose sample counts
    // no smoothness; the walk's first step counts l's lobe. (Started from the lobe, the walk
    // counted it twice, and past the camera's free bounces read a roulette the camera never
    // used on glossy paths.)
    PdfAreaProduct others = computeMisRemainingImportance(
        inMedium ? &spectral : nullptr, directAndHit, l, b, p, diva::FirstVertexBounces,
        diva::FirstVertexSmoothness);
    others += directAndHit;
    return diva::powerHeuristic(numerator, others);
}

float DivaTracer::uniformLightTracingWeight(const RadianceNode &l,
                                            const BsdfContribution &lobe) const
{
    // A light path on or past a vertex that casts no shadows takes no weight before this
    // (lightPathUnshadowed).
    return 1.0f / float(uniformLightTracingStrategies(l, lobe.smoothness));
}

// ---------------------------------------------------------------------------------------------
// Connections of camera vertices with light vertices

void DivaTracer::evaluateIndirectsConnectingWithRadianceTreeRecursive(SpecF &result, DivaThread &t,
                                                                      const ImportanceNode &c,
                                                                      const RadianceNode &l,
                                                                      bool gathered) const
{
    const DivaParameters &parameters = m_setup.parameters;
    walkWithNestedState(t.paths.light, l, *m_setup.scene->scene, [&](const RadianceNode &y) {
        if (diva::withinDepthLimit(int64_t(c.depth) + y.depth, parameters.maxPathDepth) &&
            diva::uniqueUnionAccepts(parameters.uniqueUnion, c.depth, y.depth,
                                     parameters.depthImportanceContribution,
                                     parameters.depthRadianceContribution))
            connect(result, t, c, y, gathered);
    });
}

void DivaTracer::connect(SpecF &result, DivaThread &t, const ImportanceNode &c,
                         const RadianceNode &l, bool gathered) const
{
    if ((!c.isMedium() && (!c.material || !c.context)) ||
        (!l.isMedium() && (!l.material || !l.context)))
        return;
    if (c.kind != VertexKind::Surface && !c.isMedium())
        return;
    // A camera path goes on from a vertex that casts no shadows only to a light, and a light
    // path's vertex past one is left to the camera's strategies (lightPathUnshadowed, kept
    // with the vertex).
    if ((!c.isMedium() && !castsShadows(c)) || withLightBack(l).backUnshadowed)
        return;
    const RadianceNode &start = t.paths.light.at(0);
    const Emitter *emitter = emitterOf(start);
    if (!emitter)
        return;
    TreeConnection &connection = t.connection;
    if (!connection.connectIndirect(c, l))
        return;
    connection.evaluateIndirect();
    const MaterialEvaluate &cameraLobes = connection.fromEvaluation;
    // Before the weights, which read the media the shadow ray crosses.
    if (!anyLobe(cameraLobes) ||
        !(anyLobe(connection.toEvaluation) ||
          (connection.towardsSeenFirst && anyLobe(connection.toSeenFirstEvaluation))) ||
        !connection.checkVisibility(t.visibility, *m_setup.scene->scene, &t.paths.camera))
        return;
    const DivaParameters &parameters = m_setup.parameters;
    const SubpathSettings &settings = m_setup.subpaths;
    const int32_t nc = c.depth, nl = l.depth;

    SpecF pairSum;
    float largestWeight = 0.0f;
    bool added = false;
    for (uint32_t i = 0; i < cameraLobes.count; ++i) {
        const BsdfContribution &cameraLobe = cameraLobes.contributions[i];
        if (!(cameraLobe.pdf >= 1e-6))
            continue;
        const MaterialEvaluate &lightLobes = connection.lightLobesFor(cameraLobe);
        const float sc = cameraLobe.smoothness;
        const ConnectionMedium medium = connectionMedium(t, c, cameraLobe);
        // Where the shadow ray starts in the connection's medium, its transmittance is the
        // one the visibility test returns; counted here as well, connections in a medium
        // were attenuated twice.
        const SpecF T = offShadowRayTransmittance(medium, &t.visibility, connection.length, c, l);
        for (uint32_t j = 0; j < lightLobes.count; ++j) {
            const BsdfContribution &lightLobe = lightLobes.contributions[j];
            if (!(lightLobe.pdf >= 1e-6))
                continue;
            const float sl = lightLobe.smoothness;
            // The caustic photons gathered at c carry this light; the product is that of
            // the light vertex the photon would be recorded at.
            if ((gathered && sc <= 0.55f && combineSmoothness(l.smoothnessProduct, sl) >= 0.85f) ||
                carriedByPhotons(l, sl, &c, sc))
                continue;
            float fade = 1.0f;
            if (settings.bouncesDiffuse != 256 || settings.bouncesSpecular != 256) {
                ControlBounces counters = c.incoming.bounces;
                counters.update(sc);
                counters.update(sl);
                for (const NodeTree *v = &l; v && !isLightStart(predecessor(*v));
                     v = predecessor(*v))
                    counters.update(v->incoming.origin().smoothness);
                const float p = diva::bounceExcess(counters, float(settings.bouncesDiffuse),
                                                   float(settings.bouncesSpecular));
                if (p >= 1.0f)
                    continue;
                fade = p > 0.0f ? 1.0f - p : 1.0f;
            }
            double causticWeight = fade;
            if (settings.caustics != EnumCausticMode::DirectIndirect) {
                CausticState state = l.incoming.origin().caustic;
                const double L = connection.length;
                const double tDistance = l.distance;
                bool evaluate = true;
                auto stepB = [&] {
                    state.total += tDistance + L;
                    if (sc < 0.85f) {
                        state.code = CausticState::AfterSmooth;
                        state.factor *= 1.0f - diva::causticRamp(sc);
                        state.product = -1.0f;
                    }
                };
                auto stepJ = [&] {
                    if (sc >= 0.0f)
                        state.product *= sc;
                };
                if (state.code == CausticState::NotCaustic ||
                    (state.code == CausticState::Start && sl <= 0.55f)) {
                    evaluate = false;
                } else if (state.code == CausticState::Start) {
                    state.code = CausticState::SmoothChain;
                    state.factor = diva::causticRamp(sl);
                    stepB();
                } else if (state.code == CausticState::SmoothChain && sl >= 0.85f) {
                    stepB();
                } else if (state.code == CausticState::SmoothChain) {
                    state.code = CausticState::AfterSmooth;
                    state.factor *= 1.0f - diva::causticRamp(sl);
                    state.product = -1.0f;
                    state.total += tDistance;
                    stepJ();
                } else {
                    if (sl >= 0.0f)
                        state.product *= sl;
                    stepJ();
                }
                if (evaluate) {
                    const RadianceNode *first = &l;
                    while (first && !isLightStart(predecessor(*first)))
                        first = static_cast<const RadianceNode *>(predecessor(*first));
                    const double area = start.instance ? start.instance->totalArea : 0.0;
                    const double value =
                        first ? area * dot(toDouble(start.facingNormal), first->incoming.direction)
                              : 0.0;
                    causticWeight = m_tracer->computeWeightResumingCausticPath(
                                        state, c, value, EnumCausticMode::OnlyDirect) *
                                    fade;
                }
            }
            if (nl == 2 && (emitter->emitterFlags & EmitterFlag::DiffuseSpecularFilter))
                causticWeight *= diva::receptionFactor(sl, emitter->diffuseFraction,
                                                       emitter->specularFraction);
            float w;
            if (parameters.uniqueUnion && parameters.disableMis)
                w = 1.0f;
            else if (m_mode != DivaMode::Bidirectional)
                w = 0.0f;
            else if (parameters.disableMis)
                w = 1.0f / float(uniformConnectionStrategies(c, sc, l, sl, m_joinsCamera));
            else
                w = connectionWeight(t, c, l, cameraLobe, lightLobe, medium);
            if (w < 1e-9f)
                continue;
            double factor = cameraLobe.pdf * lightLobe.pdf * causticWeight * double(w);
            if (!l.isMedium() && lightLobe.context)
                factor *= diva::shadingNormalFactor(toDouble(lightLobe.context->frame.normal),
                                                    toDouble(l.geometricNormal),
                                                    l.incoming.direction, connection.direction);
            const SpecF &lightWeight =
                connection.shadedBehind(lightLobe, c.smoothnessProduct, sc, l);
            for (uint32_t k = 0; k < tracedWavelengthCount; ++k)
                pairSum[k] += cameraLobe.weight[k] * lightWeight[k] * float(factor) * T[k];
            largestWeight = std::max(largestWeight, w);
            added = true;
        }
    }
    if (!added)
        return;
    SpecF value;
    for (uint32_t k = 0; k < tracedWavelengthCount; ++k)
        value[k] = pairSum[k] * float(connection.inverseLengthSquared) * c.throughput[k] *
                   l.throughput[k];
    if ((c.incoming.origin().flags & BranchFlag::HeroWavelength) &&
        (l.incoming.origin().flags & BranchFlag::HeroWavelength))
        scale(value, 0.125f);
    if (emitter->emitterFlags & EmitterFlag::SourceColor)
        multiply(value, inverseResponse(t));
    t.depthStatistic = std::min(t.depthStatistic, uint32_t(nc));
    if (t.guidedEmitter != -1)
        t.guidedContribution = std::max(t.guidedContribution, largestWeight);
    multiply(value, t.visibility.transmittance);
    addScaled(result, value, 1.0f);
}

SpecF DivaTracer::connectionTransmittance(const DivaThread &t, const ImportanceNode &c,
                                          const RadianceNode &l,
                                          const BsdfContribution &cameraLobe) const
{
    return transmittanceThrough(connectionMedium(t, c, cameraLobe), t.connection.length, c, l);
}

DivaTracer::ConnectionMedium DivaTracer::connectionMedium(const DivaThread &t,
                                                          const ImportanceNode &c,
                                                          const BsdfContribution &cameraLobe) const
{
    return connectionMedium(t.paths.camera, t.connection.cosineFrom, c, cameraLobe);
}

DivaTracer::ConnectionMedium DivaTracer::connectionMedium(const ImportanceTree &tree,
                                                          double cosineFrom,
                                                          const ImportanceNode &c,
                                                          const BsdfContribution &cameraLobe)
{
    // The medium c's path arrived in, on the side it arrived from.
    const NestedBranch &arrived = c.incoming.medium();
    const SpecF *sigmaT = arrived.sigmaT;
    const SpecF *sigmaS = arrived.sigmaS;
    // The shadow ray of the connection (TreeConnection::checkVisibility) starts in the medium
    // of the arrival side, or leaving c's object back into a dielectric, in that one's.
    bool alongShadowRay = true;
    if (cosineFrom < 0.0 && !c.isMedium()) {
        alongShadowRay = false;
        const NestedDielectrics &stack = tree.stack();
        if (c.nestedIndex == InvalidId &&
            int64_t(c.instanceIndex) == int64_t(stack.currentMedium)) {
            // Leaving the object the path is inside: the medium outside every dielectric.
            const NodeBranch *outside = tree.outsideBranch;
            sigmaT = outside ? outside->medium().sigmaT : nullptr;
            sigmaS = outside ? outside->medium().sigmaS : nullptr;
        } else if (const NestedBranch *returned = returnMedium(stack, c)) {
            // Leaving c's object back into the dielectric the path left for it.
            sigmaT = returned->sigmaT;
            sigmaS = returned->sigmaS;
            alongShadowRay = true;
        } else {
            // Entering the medium behind the lobe's interface.
            const MaterialContext *context = cameraLobe.context;
            const bool known = context && context != unsetRecordPointer<MaterialContext>();
            sigmaT = known ? context->mediumAttenuation : nullptr;
            sigmaS = known && sigmaT ? context->mediumScattering : nullptr;
        }
    }
    return {sigmaT, sigmaT ? sigmaS : nullptr, alongShadowRay};
}

DivaTracer::ConnectionStretches DivaTracer::lightStretches(const ImportanceTree &tree,
                                                           const TreeConnection &connection,
                                                           const ConnectionVisibility *crossed,
                                                           const ImportanceNode &v,
                                                           const BsdfContribution &lobe)
{
    const ConnectionMedium medium = connectionMedium(tree, connection.cosineFrom, v, lobe);
    return {medium.sigmaT, medium.sigmaT ? medium.sigmaS : nullptr, crossed, connection.length};
}

bool DivaTracer::absorbOffShadowRay(SpecF &weight, const ImportanceTree &tree,
                                    const TreeConnection &connection,
                                    const ConnectionVisibility *crossed, const ImportanceNode &v,
                                    const BsdfContribution &lobe)
{
    if (connection.cosineFrom >= 0.0 || v.isMedium())
        return false;
    const ConnectionMedium medium = connectionMedium(tree, connection.cosineFrom, v, lobe);
    if (medium.alongShadowRay || !medium.sigmaT)
        return false;
    // A stretch ending at the emitter point runs between surfaces, as far as its short form
    // goes.
    multiply(weight, offShadowRayTransmittance(medium, crossed, connection.length, v, v));
    return true;
}

SpecF DivaTracer::offShadowRayTransmittance(const ConnectionMedium &medium,
                                            const ConnectionVisibility *crossed, double length,
                                            const NodeTree &c, const NodeTree &l)
{
    if (medium.alongShadowRay || !medium.sigmaT)
        return unitSpectrum();
    // The walk attenuates every stretch past the first crossing by the medium behind it: the
    // connection's own medium taken the whole way as well, a connection into a fog ball that
    // crossed a clear ball inside it was attenuated by the fog over the clear ball's chord and
    // twice over the fog beyond. A first stretch ending at a crossing runs between surfaces.
    const ConnectionStretches stretches{medium.sigmaT, medium.sigmaS, crossed, length};
    return transmittanceThrough(medium, stretches.stretchLength(0), c,
                                stretches.count() > 1 ? c : l);
}

float DivaTracer::connectionWeight(DivaThread &t, const ImportanceNode &c, const RadianceNode &l,
                                   const BsdfContribution &cameraLobe,
                                   const BsdfContribution &lightLobe,
                                   const ConnectionMedium &medium) const
{
    const TreeConnection &connection = t.connection;
    const double g = connection.inverseLengthSquared;
    PdfAreaProduct numerator = c.pdfArea * l.pdfArea;
    numerator = numerator.squared();
    // Each side's throughput chose its lanes wherever it sampled a distance in a scattering
    // medium: on the connection, and on the other side's segments that the walks cross (so
    // the spectra are kept even when neither end's own path has been in a medium). The
    // connection's flights pass the media its shadow ray crossed, as a subpath's would.
    const ConnectionStretches stretches{medium.sigmaT, medium.sigmaT ? medium.sigmaS : nullptr,
                                        &t.visibility, connection.length};

    // Moving the connection towards the light: l as c's side would produce it.
    SpecF cameraSide = c.throughput;
    const float spc = combineSmoothness(c.smoothnessProduct, cameraLobe.smoothness);
    const double pl = computeConnectionNodesDataForMIS(
        &cameraSide, c, cameraLobe.weight, cameraLobe.pdf, uint32_t(c.depth), spc, l.isMedium(),
        false, std::fabs(connection.cosineTo) * g, stretches, true);
    PdfAreaProduct towardsLight = c.pdfArea;
    towardsLight *= pl;
    PdfAreaProduct directAndHit;
    PdfAreaProduct others =
        computeMisRemainingImportance(&cameraSide, directAndHit, l,
                                      lobeBranch(lightLobe, mul(connection.direction, -1.0)),
                                      towardsLight, uint32_t(c.depth), spc);
    others += directAndHit;

    // Moving it towards the camera: c as l's side would produce it, unless the camera side
    // turned c's mapped normal (marksContinuations), which no light path shades as it does:
    // the camera side's hits and light samples past c do not count those strategies either.
    // (Counted, a connection from a turned vertex gave away their share, and the inside of a
    // rough dielectric sphere whose map tilts its normals 56 degrees came out dark.)
    if (marksContinuations(c))
        return diva::powerHeuristic(numerator, others);
    SpecF lightSide = l.throughput;
    const float spl = combineSmoothness(l.smoothnessProduct, lightLobe.smoothness);
    const double pc = computeConnectionNodesDataForMIS(
        &lightSide, l, lightLobe.weight, lightLobe.pdf, uint32_t(l.depth), spl, c.isMedium(),
        true, std::fabs(connection.cosineFrom) * g, stretches, false);
    PdfAreaProduct towardsCamera = l.pdfArea;
    towardsCamera *= pc;
    others += computeMisRemainingRadiance(&lightSide, c, lobeBranch(cameraLobe), towardsCamera,
                                          uint32_t(l.depth), spl);
    return diva::powerHeuristic(numerator, others);
}

} // namespace qx::vantu
