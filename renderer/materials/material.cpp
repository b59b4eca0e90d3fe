#include "renderer/materials/material.h"

#include "renderer/cameras/nodevalues.h"
#include "renderer/materials/materialimpact.h"
#include "renderer/materials/vantuevalctx.h"
#include "renderer/scene/instance.h"
#include "renderer/scene/uvsources.h"
#include "renderer/scene/vectormath.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/ioutput.h"
#include "vantu_sdk/output.h"

#include <cmath>
#include <new>

namespace qx::vantu {

using namespace vecmath;

namespace {

// Sine and cosine of 0.05 degrees: the half angle of the 0.1-degree tilt of a corrected normal.
constexpr float TiltSine = 0.00087266456f;
constexpr float TiltCosine = 0.99999964f;

// Clamped to [0, 1]; NaN gives 0.
float clampUnit(double value)
{
    if (!(value > 0.0))
        return 0.0f;
    return value < 1.0 ? float(value) : 1.0f;
}

// The node owning the output input is connected to; empty when there is none.
vantu_sdk::Node feedingNode(const vantu_sdk::Input &input)
{
    if (!input || !input->connected())
        return {};
    vantu_sdk::interfaces::IOutput *output = input->output();
    return output ? vantu_sdk::Node(output->node()) : vantu_sdk::Node();
}

// Whether some input under container (members and array elements included) is connected, or
// belongs to a node that one of them refers to: an impact evaluates a network at the hit only
// through a connected input, its own or one of a node it refers to (a layer, a thin film, a
// scattering medium). A reference alone is read when the material is prepared, so a metal or a
// glass whose referred nodes hold plain values reads no UVs. References cannot form cycles
// (an input refuses a node that depends on its own).
bool readsOtherNodes(const vantu_sdk::interfaces::IInputContainer *container)
{
    const uint64_t count = container->inputCount();
    for (uint64_t i = 0; i < count; ++i) {
        const vantu_sdk::interfaces::IInput *input = container->input(i);
        if (!input)
            continue;
        if (input->connected() || readsOtherNodes(input))
            return true;
        if (!input->isNode())
            continue;
        vantu_sdk::INodePtr referred = nullptr;
        if (input->get(referred, false, nullptr) && referred && readsOtherNodes(referred))
            return true;
    }
    return false;
}

float3 scale(const float3 &v, float s)
{
    return {v.x * s, v.y * s, v.z * s};
}

float3 addFloat(const float3 &a, const float3 &b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}

bool isUsableNormal(const float3 &n)
{
    const float lengthSquared = dot(n, n);
    return std::isfinite(lengthSquared) && lengthSquared > 0.0f;
}

// Rotates v by the unit quaternion (axis * sine, cosine).
float3 rotate(const float3 &v, const float3 &axis, float sine, float cosine)
{
    const float3 q = scale(axis, sine);
    const float3 t = scale(cross(q, v), 2.0f);
    return addFloat(addFloat(v, scale(t, cosine)), cross(q, t));
}

} // namespace

Material::Material(const vantu_sdk::Node &materialNode) : node(materialNode)
{
    if (!node.isTypeOf(String("material")))
        return;
    vantu_sdk::Rgbad id{0.0, 0.0, 0.0, 1.0};
    id = nodevalues::read<vantu_sdk::Rgbad>(nodevalues::input(node, "id"), id);
    idColor = Rgb{float(id.r > 1.0 ? 1.0 : id.r), float(id.g > 1.0 ? 1.0 : id.g),
                  float(id.b > 1.0 ? 1.0 : id.b)};
}

Material::~Material()
{
    opacityInput = vantu_sdk::Input();
    normalInput = vantu_sdk::Input();
    uvSourceNode = vantu_sdk::Node();
    node = vantu_sdk::Node();
}

void Material::initializeCommon(const vantu_sdk::Node &materialNode)
{
    opacity = 1.0f;
    maybeTransparent = false;
    opacityTextured = false;
    if (!materialNode.isTypeOf(String("material")))
        return;

    opacityInput = nodevalues::input(materialNode, "opacity");
    if (!opacityInput) {
        opacity = 0.0f;
        maybeTransparent = true;
    } else if (opacityInput->connected()) {
        maybeTransparent = true;
        opacityTextured = true;
    } else {
        // A percentage.
        opacity = clampUnit(nodevalues::readReal(opacityInput, 0.0) * 0.01);
        maybeTransparent = opacity < 1.0f;
    }

    normalInput = vantu_sdk::Input();
    uvSourceNode = vantu_sdk::Node();
    uvIndex = -1;
    if (materialNode.isTypeOf(String("environment")))
        return;

    const vantu_sdk::Input normal = nodevalues::input(materialNode, "normal");
    if (normal && normal->connected()) {
        normalInput = normal;
        const vantu_sdk::Node source = feedingNode(normal);
        if (!source)
            return;
        uvSourceNode = vantu_sdk::findUvSource(source, uvIndex);
        if (uvIndex == -1)
            uvIndex = 0;
        return;
    }

    // Only some material types have a reflectance (a blend has none): not an error to miss.
    const vantu_sdk::Input reflectance =
        materialNode.hasInput(String("reflectance"), vantu_sdk::AttrType::Null)
            ? nodevalues::input(materialNode, "reflectance")
            : vantu_sdk::Input();
    if (!reflectance || !reflectance->connected()) {
        uvIndex = 0;
        return;
    }
    const vantu_sdk::Node texture = feedingNode(reflectance);
    if (!texture)
        return;
    vantu_sdk::findUvSource(texture, uvIndex);
    if (uvIndex == -1)
        uvIndex = 0;
}

void Material::decideInputReads(bool alwaysReadsUvs)
{
    opacityTextured = opacityInput && opacityInput->connected();
    readsUvs = alwaysReadsUvs || !node || readsOtherNodes(node.get());
}

float Material::texturedOpacity(const Instance *instance, const float2 *uvs) const
{
    return clampUnit(VantuEvalCtx::readReal(opacityInput, instance, uvs));
}

bool Material::onImpact(MaterialContext &context, RandomManager &, const double3 &outgoing,
                        float3 geometricNormal, const float2 *uvs, const SpecF &iorIncident,
                        const SpecF *iorOther, bool radiancePath) const
{
    return impactCommon(context, outgoing, geometricNormal, uvs, iorIncident, iorOther,
                        radiancePath);
}

namespace {
float3 turnedToward(float3 n, const double3 &outgoing, float3 g);
void rebuildFrame(TangentFrame &frame, float3 n);
} // namespace

bool Material::updateNormalMappingTangentFrame(TangentFrame &frame, const Instance *instance,
                                               const double3 &outgoing, float3 g,
                                               const float2 *uvs, bool radiancePath,
                                               bool reversed) const
{
    const bool mapped = normalInput && normalInput->connected() && uvSourceNode;
    float3 n;
    if (mapped) {
        if (reversed) {
            // From behind, the map turns the surface's own normal, which is then reversed:
            // read in this frame, a tilt along the tangent would come out mirrored, and paths
            // crossing the surface either way would shade two different surfaces.
            n = scale(toFloat(VantuEvalCtx::readNormal(normalInput, instance, uvs,
                                                       frame.reversed())),
                      -1.0f);
        } else {
            n = toFloat(VantuEvalCtx::readNormal(normalInput, instance, uvs, frame));
        }
        // A failed or degenerate map value admits no frame: shade with the geometric normal.
        if (!isUsableNormal(n))
            n = g;
    } else {
        if (radiancePath)
            return false;
        n = frame.normal;
    }

    bool bent = false;
    if (!(mapped && radiancePath)) {
        const float d = float(dot(toDouble(n), outgoing));
        if (d >= 1e-6f) {
            if (!mapped)
                return false;
        } else {
            n = turnedToward(n, outgoing, g);
            bent = true;
        }
    }
    rebuildFrame(frame, n);
    return bent;
}

namespace {

// Where a camera path's back-facing correction puts a normal n that faces away from outgoing.
float3 turnedToward(float3 n, const double3 &outgoing, float3 g)
{
    const float3 w = toFloat(outgoing);
    const float p = dot(w, g);
    const float q = p - dot(w, n);
    const float t = std::fabs(q) >= 1e-9f ? p / q : 0.0f;
    // The blend of the normal and the geometric normal that is perpendicular to w.
    float3 blended = normalizeFloat(addFloat(scale(n, t), scale(g, 1.0f - t)));
    if (!isUsableNormal(blended))
        blended = g;
    const float3 axis = normalizeFloat(cross(blended, w));
    return isUsableNormal(axis) ? rotate(blended, axis, TiltSine, TiltCosine) : blended;
}

// The frame about n that keeps the direction of the frame's tangent where it can.
void rebuildFrame(TangentFrame &frame, float3 n)
{
    const double3 nd = toDouble(n);
    const double3 b = cross(toDouble(frame.tangent), nd);
    const double bLength = length(b);
    if (bLength >= 1e-6) {
        const double3 bitangent = mul(b, 1.0 / bLength);
        frame.bitangent = toFloat(bitangent);
        frame.tangent = toFloat(normalize(cross(nd, bitangent)));
    } else {
        double3 tangent;
        if (std::fabs(nd.y) <= std::fabs(nd.x))
            tangent = mul(double3{nd.z, 0.0, -nd.x}, 1.0 / std::sqrt(nd.x * nd.x + nd.z * nd.z));
        else
            tangent = mul(double3{0.0, nd.z, -nd.y}, 1.0 / std::sqrt(nd.y * nd.y + nd.z * nd.z));
        frame.tangent = toFloat(tangent);
        frame.bitangent = toFloat(cross(nd, tangent));
    }
    frame.normal = n;
}

} // namespace

bool Material::shadesPerCameraDirection() const
{
    // Transmitting materials too: a camera path turns a mapped normal that faces away from it
    // on a dielectric as on a conductor, and the light it then reflects off the turned normal
    // reaches light paths only through the turned frames.
    return cameraSideFrames && normalInput && normalInput->connected() && uvSourceNode;
}

double3 CameraSideFrame::turnedNormal(const double3 &n, const double3 &towards,
                                      const double3 &facing)
{
    // turnedToward's blend perpendicular to the direction, tilted towards it by the same
    // rotation, without its float rounding.
    const double p = dot(towards, facing);
    const double q = p - dot(towards, n);
    const double t = std::fabs(q) >= 1e-9 ? p / q : 0.0;
    double3 blended = add(mul(n, t), mul(facing, 1.0 - t));
    const double blendedLength = length(blended);
    blended = blendedLength > 0.0 ? mul(blended, 1.0 / blendedLength) : facing;
    const double3 c = cross(blended, towards);
    const double axisLength = length(c);
    if (!(axisLength > 0.0))
        return blended;
    const double3 q3 = mul(c, double(TiltSine) / axisLength);
    const double3 r = mul(cross(q3, blended), 2.0);
    // The float pair's rounding leaves the quaternion off unit length by about 1e-7.
    return normalize(add(add(blended, mul(r, double(TiltCosine))), cross(q3, r)));
}

CameraSideFrame::CameraSideFrame(const Material *material, MaterialContext *context,
                                 const double3 &towards, float3 facing, const double3 &arrival)
{
    if (!material || !context || !material->shadesPerCameraDirection())
        return;
    float3 n = context->frame.normal;
    const double side = dot(towards, toDouble(facing));
    // A camera path arriving through a transmitting surface sees it from behind: the mapped
    // normal reversed, about the reversed facing normal, which it turns as from the front.
    const bool through = !(side >= 1e-6);
    if (through && !(side <= -1e-6 && (material->scatteringKinds & ScatteringKind::Transmission)))
        return;
    if (through) {
        n = scale(n, -1.0f);
        facing = scale(facing, -1.0f);
    }
    // The camera path's own test, on the mapped normal it would start from.
    if (float(dot(toDouble(n), towards)) >= 1e-6f)
        return;
    changed = context;
    frame = context->frame;
    outgoingLocal = context->outgoingLocal;
    // Through the surface the frame is that normal reversed again: the light's arrival keeps
    // its side of the frame, which the context's indices of refraction are read from.
    const float3 turned = turnedToward(n, towards, facing);
    rebuildFrame(context->frame, through ? scale(turned, -1.0f) : turned);
    const double3 out = mul(arrival, -1.0);
    const TangentFrame &f = context->frame;
    const double3 local{dot(out, toDouble(f.tangent)), dot(out, toDouble(f.bitangent)),
                        dot(out, toDouble(f.normal))};
    const double len = length(local);
    if (len > 0.0)
        context->outgoingLocal = mul(local, 1.0 / len);
}

CameraSideFrame::~CameraSideFrame()
{
    if (!changed)
        return;
    changed->frame = frame;
    changed->outgoingLocal = outgoingLocal;
}

float Material::onImpactOpacity(const Instance &instance, const HitUVs &uvs) const
{
    if (opacityTextured)
        return clampUnit(VantuEvalCtx::readReal(opacityInput, &instance, uvs.values));
    return opacity;
}

bool Material::onInterior(const SpecF *&, const SpecF *&) const
{
    return false;
}

bool Material::onInteriorAt(MaterialContext &, const Instance &, const float2 *) const
{
    return false;
}

const SpecF *Material::onImpactTransparency(SpecF &transparency, const SpecF *&attenuationOut,
                                            const Instance &instance, const double3 &,
                                            const Impact &, const TangentFrame &,
                                            const HitUVs &uvs, const SpecF &iorIncident,
                                            const SpecF *iorOther, const SpecF *,
                                            float callerOpacity) const
{
    if (callerOpacity >= 0.0f) {
        transparency = SpecF{};
        attenuationOut = nullptr;
        return nullptr;
    }
    if (!maybeTransparent)
        return nullptr;
    const float passing = 1.0f - onImpactOpacity(instance, uvs);
    if (passing < 1e-9f)
        return nullptr;
    attenuationOut = nullptr;
    for (float &lane : transparency.values)
        lane = passing;
    return iorOther ? iorOther : &iorIncident;
}

void Material::onExtendedImpact(MaterialSamples &, MaterialContext &) const {}

void Material::onEvaluateBtdfBackwardsVolumetric(MaterialEvaluate &, const NodeBranch &,
                                                 const double3 &, const double3 &,
                                                 const double3 &, const MaterialContext &) const
{
}

void Material::onComputeFresnel(SpecF &out, RandomManager &, const MaterialContext &,
                                const double3 &, bool) const
{
    out = SpecF{};
}

double Material::onComputeReflectanceUniformSamplingBruteForce(const double3 &,
                                                               const MaterialNode &,
                                                               unsigned) const
{
    return 0.0;
}

double Material::onComputeReflectanceImportanceSamplingBruteForce(const double3 &,
                                                                  const MaterialNode &,
                                                                  unsigned) const
{
    return 0.0;
}

bool Material::onAlbedo(SpecF &, const MaterialContext &) const
{
    return false;
}

bool Material::onApplyCommand(const String &, const String &, const String &)
{
    return false;
}

} // namespace qx::vantu
