#pragma once

#include "foundation/bufref.h"
#include "foundation/hashmap.h"
#include "renderer/core/basictypes.h"
#include "renderer/core/vector.h"
#include "renderer/scene/matrix4d.h"
#include "renderer/scene/tangentframe.h"
#include "vantu_sdk/node.h"

#include <cstdint>

namespace qx::vantu {

class Intersector;
class Material;

// Per-index material sets: each material with the element indices that use it.
using FaceMaterials = ds::HashMap<const Material *, BufRefT<unsigned int>>;

// Render flags of an instance.
namespace RenderFlag {
constexpr uint32_t Planar = 2;
constexpr uint32_t VisibleToCamera = 4;
constexpr uint32_t VisibleInReflection = 8;
constexpr uint32_t VisibleInRefraction = 16;
constexpr uint32_t VisibleToIndirect = 32;
constexpr uint32_t CastShadows = 64;
constexpr uint32_t CaptureShadows = 128;
constexpr uint32_t Always = 256;
constexpr uint32_t NotALight = 512;
} // namespace RenderFlag

// A shape placed in the world: transform with its inverse and scale summary, materials,
// per-element world areas and render flags.
class Instance {
public:
    Instance(Index index, const vantu_sdk::Node &node, uint64_t key, Intersector &intersector,
             const Matrix4d &transform, const Material &material,
             const FaceMaterials &faceMaterials, uint32_t flags);
    Instance(const Instance &) = delete;
    Instance &operator=(const Instance &) = delete;

    // Replaces the material assignment and the flags and sets the transforms.
    void update(const Matrix4d &transform, const Material &material,
                const FaceMaterials &faceMaterials, uint32_t flags);
    // Sets transform (and givenTransform when alsoGiven) with its inverse and scales.
    void updateMatrixes(const Matrix4d &transform, bool alsoGiven);
    // Rebinds the instance to another node and shape (fixed slots).
    void rebind(const vantu_sdk::Node &node, uint64_t key, Intersector &intersector, Index index);

    // The material of an element.
    const Material *materialOf(Index element) const
    {
        return element < elementMaterials.count ? elementMaterials[element] : material;
    }

    vantu_sdk::Node node;
    vantu_sdk::interfaces::INode *nodeInterface = nullptr;
    uint64_t key = 0;
    Intersector *intersector = nullptr;
    const Material *material = nullptr;
    uint32_t partitionId = 0xffffffffu;
    Vector<float> elementAreas;
    Index index = 0;
    uint32_t emitterIndex = 0xffffffffu;
    Matrix4d transform;
    Matrix4d givenTransform;
    Matrix4d inverseTransform;
    float passColour[3] = {0.0f, 0.0f, 0.0f};
    float totalArea = 0.0f;
    float uniformScale = 1.0f;
    float3 axisScales{1.0f, 1.0f, 1.0f};
    // Constants of the transform that every light sample and hit of a planar shape would
    // otherwise form again: the frame of the local z axis in world space (the plane's normal,
    // normalised in single precision, with the frame of that normal alone) and the world
    // direction of the local x axis as a tangent.
    TangentFrame planeFrame;
    float4 axisTangent{1.0f, 0.0f, 0.0f, 1.0f};
    // The shading frames of a hit whose normal is that plane normal, normalised once more as
    // vertex creation normalises every hit normal, turned to either side, and whose tangent is
    // axisTangent: a function of those two alone, formed with them once per transform instead
    // of per hit. Hits use them only where their normal and tangent have the same bits.
    TangentFrame planeShading[2];
    // For an instance of a box shape (BevelBoxSurface): per face, the shading frames of a hit
    // on it, with the face's unit world normal (as vertex creation forms it) turned outwards
    // and inwards and axisTangent; made with them once per transform. Empty for other shapes.
    Vector<TangentFrame> boxFaceShading;
    // Set by a rectangle shape when it forms the instance's areas: itself, and 1 over the
    // total area. Light samples of the instance read the rectangle's filter and sample inline
    // while it is still the instance's intersector (a shape that forwards to a rectangle
    // keeps its own).
    const Intersector *rectangle = nullptr;
    double inverseArea = 0.0;
    uint32_t renderFlags = 0;
    bool changed = true;
    Vector<const Material *> elementMaterials;
};

// The unit world direction of a transform's local x axis as a tangent of handedness +1;
// (1, 0, 0, 1) when that axis vanishes.
float4 tangentOfTransform(const Matrix4d &transform);

// Full inverse by cofactors: 1/det, or 1e12 for a nearly singular matrix.
Matrix4d invertMatrix(const Matrix4d &m);

} // namespace qx::vantu
