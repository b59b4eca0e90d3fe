#include "renderer/solvers/treeconnection.h"

#include "renderer/cameras/camera.h"
#include "renderer/core/numeric.h"
#include "renderer/materials/emitter.h"
#include "renderer/materials/scattering.h"
#include "renderer/scene/instance.h"
#include "renderer/scene/quadsurface.h"
#include "renderer/scene/scene.h"
#include "renderer/scene/spacepartitionquery.h"
#include "renderer/scene/vectormath.h"
#include "renderer/solvers/pathhelpers.h"
#include "renderer/solvers/tracingscene.h"
#include "renderer/solvers/vertexsampling.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <optional>

namespace qx::vantu {

using namespace vecmath;

namespace {

// n turned to the side of v; nd is n in double precision.
float3 towards(float3 n, const double3 &nd, const double3 &v)
{
    return dot(nd, v) < 0.0 ? float3{-n.x, -n.y, -n.z} : n;
}

void resetEvaluation(MaterialEvaluate &evaluation, bool adjoint, bool nearSpecular)
{
    evaluation.count = 0;
    evaluation.radiancePath = adjoint;
    evaluation.restricted = false;
    evaluation.nearSpecularPath = nearSpecular;
}

// The sum of the eight lanes, four at a time: three additions deep rather than eight. It
// decides only whether a lobe is empty, where the order of the additions shows only within
// rounding of the threshold; a NaN lane gives NaN as the ordered sum does.
float pairwiseLaneSum(const SpecF &s)
{
    static_assert(tracedWavelengthCount == 8, "two groups of four lanes");
    __m128 sum = _mm_add_ps(_mm_loadu_ps(&s.values[0]), _mm_loadu_ps(&s.values[4]));
    sum = _mm_add_ps(sum, _mm_movehl_ps(sum, sum));
    sum = _mm_add_ss(sum, _mm_shuffle_ps(sum, sum, 1));
    return _mm_cvtss_f32(sum);
}

// Lobes whose value vanishes in either direction contribute nothing.
void dropEmptyLobes(MaterialEvaluate &evaluation)
{
    for (uint32_t k = 0; k < evaluation.count; ++k) {
        BsdfContribution &lobe = evaluation.contributions[k];
        if (!(lobe.pdf >= 1e-6))
            continue;
        if (!(pairwiseLaneSum(lobe.weight) >= 1e-6f) ||
            !(pairwiseLaneSum(lobe.weightReverse) >= 1e-6f))
            lobe.pdf = 0.0;
    }
}

bool reflects(const Material *material)
{
    return material && (material->scatteringKinds & ScatteringKind::Reflection);
}

bool transmits(const Material *material)
{
    return material && (material->scatteringKinds & ScatteringKind::Transmission);
}

} // namespace

// The phase function of the medium a vertex lies in, for the direction leaving it.
void evaluatePhase(MaterialEvaluate &evaluation, const NodeTree &v, const double3 &direction)
{
    static const MaterialContext s_noContext;
    const float g = v.incoming.phaseG;
    const float k = Scattering::SchlickK(g);
    const double cosTheta = dot(direction, v.incoming.direction);
    const double value = double(float(Scattering::SchlickPdf(k, cosTheta)));
    const SpecF scattering = v.incoming.sigmaS ? *v.incoming.sigmaS : SpecF();
    evaluation.addContribution(v.context ? *v.context : s_noContext, value, value, scattering,
                               scattering, std::fabs(g));
}

namespace {

void attenuate(SpecF &transmittance, const SpecF *sigma, double s)
{
    if (!sigma || !(std::fabs(s) >= 1e-12))
        return;
    SpecF factors;
    extinctionFactors(factors, *sigma, s);
    for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
        transmittance[i] *= factors[i];
}

// Reflect and transmit switches of a receiving vertex; false when it cannot be lit.
bool lightingSides(bool &reflect, bool &transmit, const NodeTree &v, bool backSide)
{
    if (v.isMedium()) {
        reflect = transmit = true;
        return true;
    }
    if (!v.material)
        return false;
    const uint8_t kinds = v.material->scatteringKinds;
    reflect = kinds & ScatteringKind::Reflection;
    transmit = kinds & ScatteringKind::Transmission;
    // Only a surface that neither reflects nor refracts asks from which side its context lets
    // light in.
    if (kinds & (ScatteringKind::Reflection | ScatteringKind::Refraction))
        return true;
    const bool backLit = v.context && (v.context->flags & MaterialFlag::IorOtherMissing);
    return backSide ? backLit : !backLit;
}

// Whether emitter i of the list can light v; its aperture record in data.
[[gnu::always_inline]] inline bool candidate(EmitterDataDL &data, const TracingScene &scene,
                                             uint32_t i, const NodeTree &v, float3 normal,
                                             const double3 &normalDouble, bool reflect,
                                             bool transmit, uint64_t mask)
{
    const EmitterSample &entry = scene.emitters[i];
    if (!(mask & (uint64_t(1) << i)) || !entry.instance || !entry.instance->intersector ||
        !entry.emitter)
        return false;
    const Instance &instance = *entry.instance;
    const Intersector &shape = *instance.intersector;
    if (instance.rectangle == &shape
            ? !rectangle::visibleByNormals(static_cast<const QuadSurface &>(shape), instance,
                                           v.position, normalDouble, reflect, transmit)
            : !shape.onIsVisibleByNormals(v.position, normal, instance, reflect, transmit))
        return false;
    // Only a valid record's footprint is ever read: clearing the flag is enough.
    data.valid = 0;
    return entry.emitter->noApertureTest ||
           entry.emitter->onIsVisibleByAperture(data, v.position, *entry.instance);
}

// The emitters of at most 16 that can light v; their aperture records in data. Inlined into
// its two callers: it runs for every light sample and every emitter hit's weight.
[[gnu::always_inline]] inline uint32_t candidates(uint32_t *indices, EmitterDataDL *data,
                                                  const TracingScene &scene, const NodeTree &v,
                                                  float3 normal, const double3 &normalDouble,
                                                  bool reflect, bool transmit, uint64_t mask)
{
    const uint32_t n = uint32_t(scene.emitterCount);
    // A single light needs no list walk (scenes of one light are the common case).
    if (n == 1) {
        indices[0] = 0;
        return candidate(data[0], scene, 0, v, normal, normalDouble, reflect, transmit, mask) ? 1
                                                                                              : 0;
    }
    uint32_t k = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (candidate(data[k], scene, i, v, normal, normalDouble, reflect, transmit, mask))
            indices[k++] = i;
    }
    return k;
}

constexpr uint32_t MaxFilteredEmitters = 16;

} // namespace

namespace {

// TreeConnection::connect, inlined where a light sample connects; nFromDouble and nToDouble are
// the normals in double precision, which the caller may have formed already. farSide receives
// nTo . (pTo - pFrom) when requireFacing is set (the far end's cosine times the length).
[[gnu::always_inline]] inline bool joinEnds(TreeConnection &c, const double3 &pFrom, float3 nFrom,
                                            const double3 &nFromDouble, double offsetFrom,
                                            const double3 &pTo, float3 nTo,
                                            const double3 &nToDouble, bool requireFacing,
                                            double &farSide)
{
    ShadowRay &ray = c.ray;
    const double3 v = sub(pTo, pFrom);
    if (requireFacing) {
        farSide = dot(nToDouble, v);
        if (farSide >= 0.0)
            return false;
    }
    // The ends are moved off their surfaces first (the sides need only signs), so that both
    // segments' lengths and inverse squares are taken together and side by side: the square
    // roots and the division run at once, and each reciprocal is its length over its square.
    double3 qFrom = pFrom;
    if (offsetFrom > 0.0)
        PtUtils::SeparateBasedOnWo(qFrom, towards(nFrom, nFromDouble, v));
    double3 qTo = pTo;
    // A far end that must face the near one already does: its normal needs no turning.
    PtUtils::SeparateBasedOnWo(qTo, requireFacing ? nTo : towards(nTo, nToDouble, mul(v, -1.0)));
    const double3 w = sub(qTo, qFrom);
    const __m128d squares = _mm_set_pd(dot(w, w), dot(v, v));
    const __m128d lengths = _mm_sqrt_pd(squares);
    const __m128d inverseSquares = _mm_div_pd(_mm_set1_pd(1.0), squares);
    const double length = _mm_cvtsd_f64(lengths);
    c.length = length;
    ray.tmax = 0.0;
    ray.lead = ray.reach = 0.0;
    if (!(length >= 1e-24))
        return false;
    const double l = _mm_cvtsd_f64(_mm_unpackhi_pd(lengths, lengths));
    if (!(l >= 1e-24))
        return false;
    const __m128d inverses = _mm_mul_pd(lengths, inverseSquares);
    c.direction = mul(v, _mm_cvtsd_f64(inverses));
    c.inverseLengthSquared = _mm_cvtsd_f64(inverseSquares);
    ray.tmin = ShadowRay::Start;
    // Stop 64 float steps short of a far end on a surface so that its own surface is never
    // found. A point in a medium (no normal) has none, and a boundary within those steps of it
    // must be found: 64 steps of the length are about a mean free path of a thick fog, and
    // connections to points just inside a fog's surface passed it unseen and unattenuated
    // (light tracing read a thick fog ball 70 % bright).
    const bool farSurface = nTo.x != 0.0f || nTo.y != 0.0f || nTo.z != 0.0f;
    ray.tmax =
        double(std::bit_cast<float>(std::bit_cast<int32_t>(float(l)) - (farSurface ? 64 : 1)));
    ray.origin = qFrom;
    ray.direction = mul(w, _mm_cvtsd_f64(_mm_unpackhi_pd(inverses, inverses)));
    // The media between the vertices, as the segment of the two paths' flights has them: the
    // whole length from the near vertex.
    ray.lead = dot(sub(qFrom, pFrom), ray.direction);
    ray.reach = length - ray.lead;
    return ray.tmax > 0.0;
}

// TreeConnection::connectDL, given v's facing normal in double precision and whether v's
// material reflects and transmits (read by the caller's choice of the light already).
[[gnu::always_inline]] inline bool joinLight(TreeConnection &c, const TracingScene &scene,
                                             const ImportanceNode &v, const double3 &facing,
                                             bool reflect, bool transmit, const EmitterSample &es)
{
    const double3 lightNormal = toDouble(es.surface.normal);
    double farSide = 0.0;
    if (!joinEnds(c, v.position, v.facingNormal, facing, v.distance, es.surface.position,
                  es.surface.normal, lightNormal, true, farSide))
        return false;
    if (scene.distantIntersectorCount != 0 && es.instance &&
        scene.infinitelyDistant(es.instance->intersector))
        c.ray.tmax = 1e24;
    double cosine = 1.0;
    if (!v.isMedium()) {
        cosine = dot(facing, c.direction);
        if (cosine >= 1e-6) {
            if (!reflect)
                return false;
        } else if (cosine <= -1e-6) {
            if (!transmit)
                return false;
            const bool bothSides = v.material->scatteringKinds & ScatteringKind::Refraction;
            const bool backLit = v.context && (v.context->flags & MaterialFlag::IorOtherMissing);
            if (!(bothSides || !backLit))
                return false;
        } else {
            return false;
        }
    }
    c.cosineFrom = cosine;
    c.from = &v;
    // The facing test's product over the length: no second dot product.
    c.cosineTo = std::fabs(farSide) * c.inverseLengthSquared * c.length;
    c.emitterSample = &es;
    c.to = nullptr;
    c.type = TreeConnection::DirectLighting;
    return true;
}

// TreeConnection::evaluateDL for the vertex c.from, given its facing normal in double precision.
[[gnu::always_inline]] inline void evaluateLight(TreeConnection &c, const ImportanceNode &v,
                                                 const double3 &facing)
{
    MaterialEvaluate &evaluation = c.fromEvaluation;
    resetEvaluation(evaluation, false, std::fabs(v.smoothnessProduct) >= 0.93f);
    c.firstMirrored = MaterialEvaluate::Capacity;
    if (v.isMedium() || !v.material || !v.context)
        return;
    const NodeTree *parent = v.incoming.parent;
    const bool fromMedium = parent && parent->isMedium() && v.incoming.mediumKind != 2;
    // Light reaching a point of a physical medium through v's surface is that point's light
    // sample's, where its shadow ray passes the surface.
    if (leftToMediumPoint(v, parent))
        return;
    if (fromMedium && v.incoming.mediumKind != 1) {
        v.material->onEvaluateBtdfBackwardsVolumetric(
            evaluation, v.incoming, c.direction, parent->incoming.direction, facing, *v.context);
        if (evaluation.count == 1 && v.incoming.sigmaT) {
            double mean = 0.0;
            for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
                mean += (*v.incoming.sigmaT)[i];
            mean *= 0.125;
            const double reach = 1.0 - std::exp(-mean * v.distance);
            if (reach > 0.0)
                evaluation.contributions[0].pdf *= 0.01 / reach;
        }
    } else {
        v.material->onEvaluate(evaluation, c.direction, facing, *v.context);
        if (c.mirroredLobes && v.material->highestSmoothness >= 0.55f)
            c.firstMirrored = appendMirroredLobes(evaluation, v, c.direction);
    }
    dropEmptyLobes(evaluation);
}

} // namespace

bool TreeConnection::connect(const double3 &pFrom, float3 nFrom, double offsetFrom,
                             const double3 &pTo, float3 nTo, bool requireFacing)
{
    double farSide = 0.0;
    return joinEnds(*this, pFrom, nFrom, toDouble(nFrom), offsetFrom, pTo, nTo, toDouble(nTo),
                    requireFacing, farSide);
}

bool TreeConnection::connectDL(const TracingScene &scene, const ImportanceNode &v,
                               const EmitterSample &es)
{
    return joinLight(*this, scene, v, toDouble(v.facingNormal), reflects(v.material),
                     transmits(v.material), es);
}

void TreeConnection::evaluateDL()
{
    evaluateLight(*this, *from, toDouble(from->facingNormal));
}

bool TreeConnection::connectDA(const Camera &camera, const RadianceNode &v,
                               const double3 &aperturePoint)
{
    const float3 cameraNormal = camera.onGetNormal();
    if (!connect(aperturePoint, cameraNormal, 0.0, v.position, v.facingNormal, false))
        return false;
    const double cameraCosine = dot(toDouble(cameraNormal), direction);
    if (!(cameraCosine >= 1e-6))
        return false;
    double cosineAtV = 1.0;
    if (!v.isMedium()) {
        const double c = dot(toDouble(v.facingNormal), direction);
        if (c <= -1e-6) {
            if (!reflects(v.material))
                return false;
        } else if (c >= 1e-6) {
            if (!transmits(v.material))
                return false;
        } else {
            return false;
        }
        cosineAtV = -c;
    }
    double distance = 0.0;
    float2 film;
    if (!camera.onRefractToFilm(distance, film, aperturePoint, v.position))
        return false;
    float2 device;
    if (!camera.onSensorToDevice(device, film))
        return false;
    cosineFrom = cameraCosine;
    from = nullptr;
    to = &v;
    cosineTo = cosineAtV;
    emitterSample = nullptr;
    rasterPosition = device;
    type = DirectToAperture;
    return true;
}

bool TreeConnection::connectIndirect(const ImportanceNode &a, const RadianceNode &b)
{
    if (!connect(a.position, a.facingNormal, a.isMedium() ? 0.0 : a.distance, b.position,
                 b.facingNormal, false))
        return false;
    double ca = 1.0;
    if (!a.isMedium()) {
        ca = dot(toDouble(a.facingNormal), direction);
        if (ca >= 1e-6 ? !reflects(a.material) : (ca <= -1e-6 ? !transmits(a.material) : true))
            return false;
    }
    double cb = 1.0;
    if (!b.isMedium()) {
        const double c = dot(toDouble(b.facingNormal), direction);
        if (c <= -1e-6 ? !reflects(b.material) : (c >= 1e-6 ? !transmits(b.material) : true))
            return false;
        cb = -c;
    }
    cosineFrom = ca;
    from = &a;
    cosineTo = cb;
    to = &b;
    emitterSample = nullptr;
    type = Indirect;
    return true;
}

namespace {

// The lobe of an evaluation a sampled event of smoothness s took: the first of that
// smoothness, or null.
const BsdfContribution *lobeOfSmoothness(const MaterialEvaluate &lobes, float s)
{
    for (uint32_t i = 0; i < lobes.count; ++i)
        if (lobes.contributions[i].smoothness == s && lobes.contributions[i].pdf > 0.0)
            return &lobes.contributions[i];
    return nullptr;
}

} // namespace

void shadeBehindAsSeenFirst(SpecF &shading, const NodeTree &l, float sp)
{
    const NodeTree *next = &l;
    for (uint32_t guard = 0; guard < 1024 && nearSpecularProduct(sp); ++guard) {
        const NodeBranch &leaving = next->incoming.origin();
        const NodeTree *v = leaving.parent;
        if (!v || v->kind == VertexKind::Emitter || v->kind == VertexKind::Aperture)
            return;
        const float event = leaving.smoothness;
        // A phase function or a delta event reads no table; a mirrored continuation is
        // shaded in a turned frame that the evaluation below does not repeat.
        if (!v->isMedium() && v->material && v->context && event != PassThrough &&
            std::fabs(event) <= DeltaSmoothness && !(leaving.flags & BranchFlag::Mirrored)) {
            MaterialEvaluate rest, seenFirst;
            for (MaterialEvaluate *lobes : {&rest, &seenFirst}) {
                lobes->count = 0;
                lobes->radiancePath = true;
                lobes->restricted = false;
                lobes->nearSpecularPath = lobes == &seenFirst;
                v->material->onEvaluate(*lobes, leaving.direction, toDouble(v->facingNormal),
                                        *v->context);
            }
            const BsdfContribution *a = lobeOfSmoothness(rest, event);
            const BsdfContribution *b = lobeOfSmoothness(seenFirst, event);
            if (a && b)
                for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
                    if (a->weight[i] > 0.0f)
                        shading[i] *= b->weight[i] / a->weight[i];
        }
        sp = combineSmoothness(sp, event);
        next = v;
    }
}

void TreeConnection::evaluateIndirect()
{
    // The camera vertex is shaded as its own samples and direct light shade it (a first hit
    // or one seen by way of mirrors as a near-specular path). The light vertex is shaded as
    // the camera path that goes on by each camera lobe would shade it: seen first behind a
    // near-mirror the camera vertex is, as any other vertex behind the rest. (Shaded as the
    // rest behind a near-mirror seen first, a rough conductor there read the other table
    // than the camera's own samples and light samples of it.)
    const bool nearSpecular = nearSpecularProduct(from->smoothnessProduct);
    resetEvaluation(fromEvaluation, false, nearSpecular);
    resetEvaluation(toEvaluation, true, false);
    const double3 back = mul(direction, -1.0);
    if (from->isMedium())
        evaluatePhase(fromEvaluation, *from, direction);
    else if (from->material && from->context)
        from->material->onEvaluate(fromEvaluation, direction, toDouble(from->facingNormal),
                                   *from->context);
    if (to->isMedium())
        evaluatePhase(toEvaluation, *to, back);
    else if (to->material && to->context)
        to->material->onEvaluate(toEvaluation, back, toDouble(to->facingNormal), *to->context);
    dropEmptyLobes(fromEvaluation);
    dropEmptyLobes(toEvaluation);
    towardsSeenFirst = false;
    if (!nearSpecular || to->isMedium() || !to->material || !to->context)
        return;
    for (uint32_t k = 0; k < fromEvaluation.count && !towardsSeenFirst; ++k) {
        const BsdfContribution &lobe = fromEvaluation.contributions[k];
        towardsSeenFirst = lobe.pdf >= 1e-6 &&
                           nearSpecularProduct(combineSmoothness(from->smoothnessProduct,
                                                                 lobe.smoothness));
    }
    if (!towardsSeenFirst)
        return;
    resetEvaluation(toSeenFirstEvaluation, true, true);
    to->material->onEvaluate(toSeenFirstEvaluation, back, toDouble(to->facingNormal),
                             *to->context);
    dropEmptyLobes(toSeenFirstEvaluation);
}

namespace {

// Which surfaces a shadow ray sees: the visibility walk and the any-hit query agree on it.
struct ShadowQuery {
    const Scene *scene;
    uint32_t visibleFlag;

    static bool counts(const Instance *instance, uint32_t visibleFlag)
    {
        return instance && instance->intersector && (instance->renderFlags & RenderFlag::Always) &&
               !(instance->renderFlags & RenderFlag::CaptureShadows) &&
               (instance->renderFlags & visibleFlag);
    }
    // A surface the shadow ray sees and no light passes.
    static bool blocks(const void *user, uint32_t instanceIndex, uint32_t element)
    {
        const auto &query = *static_cast<const ShadowQuery *>(user);
        const Instance *instance = query.scene->instanceAt(instanceIndex);
        if (!counts(instance, query.visibleFlag))
            return false;
        const Material *material = instance->materialOf(element);
        return !material || !material->maybeTransparent;
    }
};

} // namespace

namespace {

// The first surface the walk meets beyond previous, up to tmax.
Impact nextImpact(const Scene &scene, const Ray &walk, const Impact &previous, double tmax)
{
    Impact impact;
    impact.t = tmax;
    scene.spacePartition.intersect(impact, walk, float(previous.t), false);
    return impact;
}

// The medium a shadow ray that leaves surface vertex v through its surface runs in, with the
// walk's stack updated as the path's is when it continues through that surface: out of the
// object it is inside into the outside, or into v's object, whose medium interior receives as
// read at v. record (the arrival side's) when the ray crosses into neither, as through a sheet.
// The caller absorbs the first stretch itself (its medium is the lobe's): only the crossings
// beyond take their indices and media from here.
const NestedBranch *crossOutOf(ConnectionVisibility &path, std::optional<ReturnedMedium> &interior,
                               const Scene &scene, const ImportanceNode &v,
                               const NestedBranch *record)
{
    NestedDielectrics &stack = path.entered;
    if (v.isMedium() || !v.instance || !v.material || v.nestedIndex != InvalidId)
        return record;
    if (int64_t(v.instanceIndex) == int64_t(stack.currentMedium)) {
        stack.currentMedium = -1;
        return &path.startBranch;
    }
    if (!readOnReturn(interior.emplace(), {v.instance, v.material, v.instanceIndex, nullptr, true},
                      v.uvs.values))
        return record;
    const int32_t active = stack.currentMedium;
    if (NestedDeferred *left = stack.add())
        *left = {active >= 0 ? scene.instanceAt(uint64_t(active)) : nullptr, record->material,
                 uint32_t(active), record};
    stack.currentMedium = int32_t(v.instanceIndex);
    return &interior->record;
}

// The walk of a shadow ray through the surfaces it may cross, from the medium record (with
// extinction sigma); returned is the medium the ray runs in after leaving a dielectric, if any.
// Out of line: the common answers need none of its frame.
[[gnu::noinline]] bool walkShadowRay(const TreeConnection &c, ConnectionVisibility &path,
                                     const Scene &scene, const ImportanceTree *tree,
                                     const NestedBranch *record, const SpecF *sigma,
                                     const NestedBranch *returned, uint32_t visibleFlag)
{
    SpecF transmittance = unitSpectrum();
    // The first stretch starts at the near vertex, behind the ray's origin.
    double lastT = -c.ray.lead;
    bool walking = false;
    std::optional<ReturnedMedium> interior;
    const Ray walk = Ray::make(c.ray.origin, c.ray.direction);

    Impact impact;
    impact.t = c.ray.tmax;
    scene.spacePartition.intersect(impact, walk, float(c.ray.tmin), false);
    while (impact.element != InvalidId) {
        const double t = impact.t;
        attenuate(transmittance, sigma, t - lastT);
        lastT = t;
        const Instance *instance = scene.instanceAt(impact.instance);
        if (ShadowQuery::counts(instance, visibleFlag)) {
            const Material *material = instance->materialOf(impact.element);
            if (!material || !material->maybeTransparent)
                return false;
            if (!walking) {
                if (tree)
                    copyStack(path.entered, tree->stack());
                else
                    path.entered.reset();
                // Leaving from through its surface, the crossings beyond compare against the
                // side the ray entered, not the one the path arrived from.
                if (returned)
                    leaveForEntry(path.entered, c.from->nestedIndex);
                else if (c.from && c.cosineFrom < 0.0)
                    record = crossOutOf(path, interior, scene, *c.from, record);
                path.segmentCount = 0;
                walking = true;
            }
            NestedDielectricsUpdate update;
            update.iorOutside = path.startBranch.ior;
            update.sigmaTOutside = path.startBranch.sigmaT;
            update.material = material;
            update.currentPriority = record->material ? record->material->priority : INT32_MAX;
            const bool leaving = int64_t(impact.instance) == int64_t(path.entered.currentMedium);
            if (!updateOnImpact(path.entered, update, impact.instance, *instance)) {
                // A dielectric of lower precedence, entered or left inside the one the ray is
                // in: the medium goes on past its surface, as a path's does.
                impact = nextImpact(scene, walk, impact, c.ray.tmax);
                continue;
            }
            ReturnedMedium *segment = path.addSegment();
            if (!segment)
                return false;
            NestedBranch *entry = &segment->record;
            // Measured from the near vertex, as the connection's length is.
            path.crossing(path.segmentCount - 1) = t + c.ray.lead;

            float3 shading, ng;
            instance->intersector->onComputeInstanceNormals(shading, ng, walk, impact, *instance);
            ng = normalizeFloat(ng);
            shading = normalizeFloat(shading);
            if (dot(toDouble(ng), c.ray.direction) > 0.0)
                ng = {-ng.x, -ng.y, -ng.z};
            if (dot(shading, ng) < 0.0f)
                shading = {-shading.x, -shading.y, -shading.z};
            HitUVs uvs;
            instance->intersector->onComputeUVs(uvs.values, ng, impact.uv, impact.element);
            const float4 tangent =
                instance->intersector->computeTangent(impact, *instance, *material);
            const TangentFrame frame = (tangent.x != 0.0f || tangent.y != 0.0f || tangent.z != 0.0f)
                                           ? TangentFrame(shading, tangent)
                                           : TangentFrame::fromNormal(shading);
            // Back into a dielectric the path entered without scattering: its medium is read
            // here, as a path returning into it through this surface reads it (a textured
            // transmittance is the one at this crossing).
            bool read = false;
            if (update.entryIndex < path.entered.count &&
                readsOnReturn(path.entered[update.entryIndex]) &&
                readOnReturn(*segment, path.entered[update.entryIndex], uvs.values)) {
                update.ior = entry->ior;
                update.sigmaT = entry->sigmaT;
                read = true;
            }
            SpecF surface;
            const SpecF *extinction = nullptr;
            // Leaving into the outside: its index is known even when its record has none, and
            // the surface must compare against it, not against its own inside.
            const SpecF *far = update.ior || !leaving ? update.ior : &unitSpectrum();
            // A surface that keeps the arriving side's index (a sheet) answers with it.
            const SpecF &arriving = record->ior ? *record->ior : unitSpectrum();
            const SpecF *behind = material->onImpactTransparency(
                surface, extinction, *instance, mul(c.ray.direction, -1.0), impact, frame, uvs,
                arriving, far, update.sigmaT, -1.0f);
            if (!behind)
                return false;
            for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
                transmittance[i] *= surface[i];

            const NestedBranch crossed{material, behind, extinction, nullptr, 0.0f, 0};
            if (update.entryIndex != InvalidId && update.entryIndex < path.entered.count) {
                const NestedBranch *medium = path.entered[update.entryIndex].medium;
                leaveForEntry(path.entered, update.entryIndex);
                if (!read)
                    *entry = medium ? *medium : crossed;
            } else if (leaving) {
                *entry = path.startBranch;
                path.entered.currentMedium = -1;
            } else if (entersObject(behind, extinction, *record,
                                    behind == &arriving ? nullptr : material)) {
                const int32_t active = path.entered.currentMedium;
                if (NestedDeferred *left = path.entered.add())
                    *left = {active >= 0 ? scene.instanceAt(uint64_t(active)) : nullptr,
                             record->material, uint32_t(active), record};
                path.entered.currentMedium = int32_t(impact.instance);
                // A textured transmittance or albedo is read at this crossing, as a path
                // entering the medium reads it at its hit, into the segment's own values; the
                // surface's answer holds only the untextured medium. A material that reads no
                // channels has nothing textured to read.
                const SpecF *sigmaT = extinction;
                const SpecF *sigmaS = nullptr;
                const NestedDeferred into{instance, material, uint32_t(impact.instance), nullptr,
                                          true};
                if (behind != &arriving && material->readsUvs &&
                    readOnReturn(*segment, into, uvs.values) &&
                    sameIor(entry->ior, behind) &&
                    entry->sigmaT == &segment->values.mediumSpectra[0]) {
                    sigmaT = entry->sigmaT;
                    sigmaS = entry->sigmaS;
                }
                *entry = crossed;
                entry->sigmaT = sigmaT;
                // Whether it scatters weighs the connection's flights, not its transmittance.
                entry->sigmaS =
                    sigmaT ? (sigmaS ? sigmaS : material->onInteriorScattering()) : nullptr;
            } else {
                *entry = *record;
            }
            record = entry;
            sigma = record->sigmaT;
        }
        impact = nextImpact(scene, walk, impact, c.ray.tmax);
    }
    // The stretch from the last crossing to the far end lies in the same medium.
    if (c.ray.tmax < 1e23)
        attenuate(transmittance, sigma, c.ray.farEnd() - lastT);
    path.transmittance = transmittance;
    return true;
}

} // namespace

bool TreeConnection::checkVisibility(ConnectionVisibility &path, const Scene &scene,
                                     const ImportanceTree *tree) const
{
    // The media crossed are those of this connection alone.
    path.segmentCount = 0;
    const uint32_t visibleFlag =
        type == DirectToAperture ? RenderFlag::VisibleToCamera : RenderFlag::VisibleToIndirect;
    // Most shadow rays meet only opaque surfaces or none: an any-hit query answers those, and
    // only a segment with a surface light may pass (or one shadows ignore) is walked below.
    // The media are looked up only for a ray the query lets through.
    const ShadowQuery query{&scene, visibleFlag};
    // The float above the start every connection gives its ray is a constant.
    constexpr float startAbove =
        std::bit_cast<float>(std::bit_cast<uint32_t>(float(ShadowRay::Start)) + 1u);
    const float tNear =
        ray.tmin == ShadowRay::Start ? startAbove : Numeric::floatAbove(float(ray.tmin));
    const SpacePartition::Shadow shadow =
        shadowQuery(scene.spacePartition, ray.origin, ray.direction, tNear, ray.tmax,
                    &ShadowQuery::blocks, &query);
    if (shadow == SpacePartition::Shadow::Blocked)
        return false;

    const NestedBranch *record = from ? &from->incoming.medium() : &path.startBranch;
    const SpecF *sigma = cosineFrom >= 0.0 ? record->sigmaT : nullptr;
    // Leaving from's object back into a dielectric the path is inside: the shadow ray runs in
    // the medium the path left for that object, as a continuation through the surface does.
    const NestedBranch *returned =
        from && tree && cosineFrom < 0.0 ? returnMedium(tree->stack(), *from) : nullptr;
    if (returned) {
        record = returned;
        sigma = record->sigmaT;
    }
    if (shadow == SpacePartition::Shadow::Clear) {
        for (uint32_t i = 0; i < tracedWavelengthCount; ++i)
            path.transmittance[i] = 1.0f;
        if (ray.tmax < 1e23)
            attenuate(path.transmittance, sigma, ray.farEnd() + ray.lead);
        return true;
    }
    return walkShadowRay(*this, path, scene, tree, record, sigma, returned, visibleFlag);
}

namespace {

// generateEmitterSampleForDL past its first tests (a light to choose, v can be lit: reflect and
// transmit say on which sides), given v's facing normal in double precision.
[[gnu::always_inline]] inline bool chooseLightPoint(const TracingScene &scene, EmitterSample &es,
                                                    double u, double2 uv, const ImportanceNode &v,
                                                    const double3 &facing, bool reflect,
                                                    bool transmit, uint64_t emitterMask)
{
    const uint32_t n = uint32_t(scene.emitterCount);
    uint32_t indices[MaxFilteredEmitters];
    ScratchArray<EmitterDataDL, MaxFilteredEmitters> data;
    uint32_t k = n;
    if (n <= MaxFilteredEmitters) {
        k = candidates(indices, data.data(), scene, v, v.facingNormal, facing, reflect, transmit,
                       emitterMask);
        if (k == 0)
            return false;
    }
    const double scaled = u * double(k);
    const uint32_t j = std::min(uint32_t(scaled), k - 1);
    const double remainder = scaled - double(j);
    const uint32_t chosen = n <= MaxFilteredEmitters ? indices[j] : j;
    const EmitterSample &entry = scene.emitters[chosen];
    // A filtered candidate has passed these tests already.
    if (n > MaxFilteredEmitters &&
        (!entry.instance || !entry.instance->intersector || !entry.emitter))
        return false;
    const EmitterApertureDL *aperture =
        n <= MaxFilteredEmitters && data[j].valid ? &data[j].aperture : nullptr;
    // The entry's part is copied (its point would be overwritten) and the point written in
    // place. Shapes that sample towards the receiver (the image dome) read its point and
    // normal from the sample; left unset, the dome saw a zero normal and refused every sample.
    static_assert(offsetof(EmitterSample, surface) >=
                      offsetof(EmitterSample, hasArea) + sizeof(EmitterSample::hasArea),
                  "the entry's fields come before the point");
    std::memcpy(static_cast<void *>(&es), &entry, offsetof(EmitterSample, surface));
    const Instance &instance = *entry.instance;
    const Intersector &shape = *instance.intersector;
    if (!aperture && instance.rectangle == &shape) {
        // A rectangle's sample writes every field of the point.
        if (!rectangle::areaSample(es.surface, static_cast<const QuadSurface &>(shape), instance,
                                   instance.inverseArea, uv))
            return false;
    } else {
        es.surface = SurfaceSample();
        es.surface.position = v.position;
        es.surface.normal = v.facingNormal;
        const double radius = scene.scene ? scene.scene->boundsRadius : 0.0;
        if (!shape.onGenerateAreaSampleDL(es.surface, instance, aperture, remainder, uv, radius,
                                          reflect, transmit))
            return false;
    }
    // With one candidate the factor is 1, and x * 1 is x.
    if (k != 1)
        es.surface.pdf *= 1.0 / double(k);
    return true;
}

} // namespace

bool generateEmitterSampleForDL(const TracingScene &scene, EmitterSample &es, double u, double2 uv,
                                const ImportanceNode &v, uint64_t emitterMask)
{
    if (scene.emitterCount == 0 || !scene.emitters)
        return false;
    bool reflect = false, transmit = false;
    if (!lightingSides(reflect, transmit, v, false))
        return false;
    return chooseLightPoint(scene, es, u, uv, v, toDouble(v.facingNormal), reflect, transmit,
                            emitterMask);
}

double pdfEmitterAreaSampleDL(const TracingScene &scene, const NodeTree &v, const Impact &hit,
                              double3 lightPoint, bool backSide, uint64_t emitterMask)
{
    const uint32_t n = uint32_t(scene.emitterCount);
    if (n == 0 || !scene.emitters || !scene.scene)
        return 0.0;
    bool reflect = false, transmit = false;
    if (!lightingSides(reflect, transmit, v, backSide))
        return 0.0;
    const float3 normal =
        backSide ? float3{-v.facingNormal.x, -v.facingNormal.y, -v.facingNormal.z} : v.facingNormal;
    const Instance *instance = scene.scene->instanceAt(hit.instance);
    if (!instance || !instance->intersector)
        return 0.0;
    uint32_t k = n;
    const EmitterApertureDL *aperture = nullptr;
    uint32_t indices[MaxFilteredEmitters];
    ScratchArray<EmitterDataDL, MaxFilteredEmitters> data;
    if (n <= MaxFilteredEmitters) {
        k = candidates(indices, data.data(), scene, v, normal, toDouble(normal), reflect, transmit,
                       emitterMask);
        uint32_t found = k;
        for (uint32_t i = 0; i < k; ++i) {
            if (scene.emitters[indices[i]].instanceIndex == hit.instance) {
                found = i;
                break;
            }
        }
        if (found == k)
            return 0.0;
        if (data[found].valid)
            aperture = &data[found].aperture;
    }
    return instance->intersector->onComputePdfAreaSampleDL(*instance, lightPoint, hit.uv,
                                                           hit.element, aperture, v.position,
                                                           normal, reflect, transmit) /
           double(k);
}

bool lightSampleBackSide(const NodeTree &u, const double3 &direction)
{
    if (u.isMedium() || !u.material ||
        !(u.material->scatteringKinds & (ScatteringKind::Reflection | ScatteringKind::Refraction)))
        return false;
    return dot(toDouble(u.facingNormal), direction) < 0.0;
}

// The three steps of every light sample in one frame: what they read of v (its sides, its
// facing normal in double precision) is read once.
[[gnu::flatten]] bool TreeConnection::lightSampleDL(const TracingScene &scene, EmitterSample &es,
                                                    double u, double2 uv, const ImportanceNode &v,
                                                    uint64_t emitterMask)
{
    // Its halves come in two registers: taken apart here, they are not stored and read back
    // as one vector (a load that waits for both stores).
    const double uvX = uv.x, uvY = uv.y;
    if (scene.emitterCount == 0 || !scene.emitters)
        return false;
    bool reflect = false, transmit = false;
    if (!lightingSides(reflect, transmit, v, false))
        return false;
    const double3 facing = toDouble(v.facingNormal);
    if (!chooseLightPoint(scene, es, u, {uvX, uvY}, v, facing, reflect, transmit, emitterMask) ||
        !joinLight(*this, scene, v, facing, reflect, transmit, es))
        return false;
    evaluateLight(*this, v, facing);
    return true;
}

} // namespace qx::vantu
