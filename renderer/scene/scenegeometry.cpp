// The geometry update: the paths to geometry nodes of the SDK scene copy become intersectors
// (one per geometry node) and instances (one per path).

#include "renderer/scene/scene.h"

#include "foundation/devlog.h"
#include "foundation/logging.h"
#include "foundation/time.h"
#include "renderer/cameras/nodevalues.h"
#include "renderer/materials/material.h"
#include "renderer/scene/bevelbox.h"
#include "renderer/scene/cylindersurface.h"
#include "renderer/scene/disksurface.h"
#include "renderer/scene/meshnode.h"
#include "renderer/scene/pointsurface.h"
#include "renderer/scene/quadsurface.h"
#include "renderer/scene/spheresurface.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/ipath.h"
#include "vantu_sdk/interfaces/iscene.h"
#include "vantu_sdk/nodevector.h"

#include <algorithm>
#include <vector>

namespace qx::vantu {

namespace {

using vantu_sdk::Node;
using namespace nodevalues;

// Compares node identity, not names or contents, by a linear search.
bool listed(const vantu_sdk::NodeVector &list, const Node &node)
{
    for (const Node &entry : list)
        if (entry.get() == node.get())
            return true;
    return false;
}

// An override material replaces every material except emitters, dielectrics and sheets.
bool useOverrideFor(const Node &material)
{
    // Built once and reused by later calls. An empty node also takes the override, since there is
    // no material to preserve.
    static const StringVector kept = namesOf({"emitter", "dielectric", "sheet"});
    return !material.get() || !material.isTypeOf(kept);
}

float readFloat(const Node &node, const char *name)
{
    return float(readReal(input(node, name)));
}

// The SDK's transform (row vectors) as a renderer matrix (column vectors).
Matrix4d transposed(const vantu_sdk::Mat4d &sdk)
{
    // The SDK keeps the translation in its last row, elements 12 to 14. They end up in the last
    // column, so m(0, 3) is sdk.m[12].
    Matrix4d m;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m(r, c) = sdk.m[4 * c + r];
    return m;
}

// The element indices of a per-index material set that exist on the shape. Indices at or
// above the element count come from a buffer that does not fit the geometry: they would
// make the instance's per-element table as large as the largest index.
BufRefT<unsigned int> indicesWithin(const BufRefT<unsigned int> &indices, unsigned elementCount,
                                    std::vector<std::vector<unsigned int>> &keep)
{
    // In the usual case every index fits and the caller's view is returned without a copy.
    bool fits = true;
    for (uint64_t i = 0; fits && i < indices.count; ++i)
        fits = indices[i] < elementCount;
    if (fits)
        return indices;
    // The copy lives in keep because the returned view only points at it. Growing keep moves the
    // inner vectors but not their buffers, so views handed out earlier stay valid. For a shape
    // with 12 elements, the indices 0, 5, 12 become 0, 5; when none fits, the view is empty.
    std::vector<unsigned int> &copy = keep.emplace_back();
    for (uint64_t i = 0; i < indices.count; ++i)
        if (indices[i] < elementCount)
            copy.push_back(indices[i]);
    BufRefT<unsigned int> view;
    view.ptr = reinterpret_cast<uint8_t *>(copy.data());
    view.count = copy.size();
    view.stride = sizeof(unsigned int);
    return view;
}

// The kinds of geometry leaves, tested in this order (the first match decides).
enum class LeafKind {
    Mesh,
    Disk,
    Cylinder,
    Sphere,
    Box,
    Plane,
    AreaLight,
    PointLight,
    SpotLight,
    Directional,
    Sun,
    Blob,
    Other
};

LeafKind kindOf(const Node &leaf)
{
    struct Entry {
        const char *type;
        LeafKind kind;
    };
    static const Entry entries[] = {
        {"mesh", LeafKind::Mesh},           {"disk", LeafKind::Disk},
        {"cylinder", LeafKind::Cylinder},   {"sphere", LeafKind::Sphere},
        {"box", LeafKind::Box},             {"plane", LeafKind::Plane},
        {"areaLight", LeafKind::AreaLight}, {"pointLight", LeafKind::PointLight},
        {"spotLight", LeafKind::SpotLight}, {"directionalLight", LeafKind::Directional},
        {"blobSystem", LeafKind::Blob},
    };
    for (const Entry &entry : entries) {
        if (!leaf.isTypeOf(String(entry.type)))
            continue;
        // A sun also matches "directionalLight", so it is singled out here. As LeafKind::Sun it
        // gets no shape from shapeFor, because the environment provides its disk.
        if (entry.kind == LeafKind::Directional && leaf.isTypeOf(String("sun")))
            return LeafKind::Sun;
        return entry.kind;
    }
    return LeafKind::Other;
}

// Stores value into field and raises the shape's set-up flags when it differs.
void assign(Intersector &shape, float &field, float value)
{
    // The comparison is exact, so a path processed again only because its transform or material
    // changed leaves the shape's flags alone.
    if (field == value)
        return;
    field = value;
    shape.geometryChanged = true;
    shape.boundsChanged = true;
}

// One call of the geometry update: the steps of one path and the lists they share.
class GeometryUpdate {
public:
    // An overrideIndex of -1 means that no override material is active.
    GeometryUpdate(Scene &scene, int32_t overrideIndex)
        : m_scene(scene), m_overrideIndex(overrideIndex), m_overrideApplies(overrideIndex >= 0)
    {
        const vantu_sdk::Mat4d axes = scene.sdkScene.get() ? scene.sdkScene.get()->axisSystem()
                                                           : vantu_sdk::Mat4d::identity;
        const double s = Scene::axisScale(axes);
        // Brings spotlight radii into the scale of the world's axes: with a scale of 2 the factor
        // is 0.5, and a radius of 3 becomes 1.5. A scale of zero is not divided by.
        m_spotFactor = s > 0.0 ? 1.0 / s : s;
    }

    // Steps 4 on of a path that changed: false when the leaf keeps its dirty flag.
    bool process(const vantu_sdk::Path &path)
    {
        // The return value only decides whether the caller clears the leaf's dirty flag. It does
        // not report success: a missing material or unsupported node sets result to false and
        // still returns true.
        vantu_sdk::interfaces::IPath *p = path.get();
        const Node leaf(p->leaf());
        const Node transform(p->parent(0));
        // The same hash that updateSdkSceneGeometry uses to tell living paths from vanished ones;
        // it identifies the instance from one update to the next.
        const uint64_t key = p->hash();
        if (Instance *const *existing = m_scene.instancesByKey.tryGet(key); existing && *existing) {
            // The Always bit follows the visibility of the whole path, not the transform's own
            // settings, so it is masked out first and then set again if the path is visible. This
            // happens before the shape is dealt with, so an existing instance follows visibility
            // even when the steps below stop early.
            uint32_t flags = Scene::renderFlagsOf(transform, false) & ~RenderFlag::Always;
            if (p->visible())
                flags |= RenderFlag::Always;
            (*existing)->renderFlags = flags;
            (*existing)->changed = true;
        }
        const Material *material = pathMaterial(*p);
        const FaceMaterials faces = faceMaterialsOf(transform);
        // The previous path's index copies are no longer read, since its instance has been placed.
        m_keep.clear();

        const LeafKind kind = kindOf(leaf);
        // Meshes go their own way because their node builds the geometry itself and may turn out
        // invalid.
        if (kind == LeafKind::Mesh)
            return placeMesh(*p, leaf, transform, key, *material, faces);

        Surface *shape = shapeFor(leaf, kind);
        // Suns and blob systems end here without an error. For an unsupported node, shapeFor has
        // already logged the problem and set the result.
        if (!shape)
            return true;
        shape->node = leaf;
        const Matrix4d matrix = transposed(p->xform(0.0));
        // Lights replace both of these: they are drawn with an emitting material over the whole
        // shape, so the transform's per-index sets are dropped for them.
        const Material *placed = material;
        FaceMaterials placedFaces = faces;
        switch (kind) {
        case LeafKind::Disk:
            assign(*shape, static_cast<DiskSurface *>(shape)->radius, readFloat(leaf, "radius"));
            break;
        case LeafKind::Cylinder: {
            auto *cylinder = static_cast<CylinderSurface *>(shape);
            const float radius = readFloat(leaf, "radius"), height = readFloat(leaf, "height");
            assign(*shape, cylinder->radius, radius);
            assign(*shape, cylinder->height, height);
            break;
        }
        case LeafKind::Sphere:
            assign(*shape, static_cast<SphereSurface *>(shape)->radius, readFloat(leaf, "radius"));
            break;
        case LeafKind::Box:
            setBox(*static_cast<BevelBoxSurface *>(shape), leaf);
            break;
        case LeafKind::Plane:
        case LeafKind::AreaLight: {
            auto *quad = static_cast<QuadSurface *>(shape);
            // The lower limit of 0.001 keeps the quad from collapsing to a line or point when a
            // size is zero, negative or missing.
            assign(*shape, quad->sizeX, float(std::max(readReal(input(leaf, "sizeX")), 0.001)));
            assign(*shape, quad->sizeY, float(std::max(readReal(input(leaf, "sizeY")), 0.001)));
            if (kind == LeafKind::AreaLight) {
                placed = areaLightMaterial(leaf, material);
                placedFaces = FaceMaterials();
            }
            break;
        }
        case LeafKind::PointLight:
        case LeafKind::SpotLight:
        case LeafKind::Directional:
            if (kind == LeafKind::SpotLight) {
                // A radius of 0 gives a point (DiskSurface), which every solver treats as it
                // treats a point light: made a disk of radius 1e-9, it reported an area of 3e-18.
                const double radius = readReal(input(leaf, "radius")) * m_spotFactor;
                // A positive radius stays a disk however small it is: 1e-12 is raised to 1e-9.
                // Zero and negative values give exactly 0.
                assign(*shape, static_cast<DiskSurface *>(shape)->radius,
                       radius > 0.0 ? float(std::max(radius, 1e-9)) : 0.0f);
            }
            else if (kind == LeafKind::Directional)
                assign(*shape, static_cast<DiskSurface *>(shape)->radius, 1.0f);
            // The light node itself serves as the material node, so each light has a render
            // material of its own, and the path's material is ignored.
            placed = m_scene.addMaterial(leaf);
            placedFaces = FaceMaterials();
            if (!placed)
                logError("Failed to find/add material '%s'.", nameOf(leaf).buf());
            break;
        default:
            return true;
        }
        // Nothing is placed without a material. The update is reported as failed, but the leaf is
        // still treated as handled.
        if (!placed) {
            result = false;
            return true;
        }
        place(transform, key, *shape, matrix, *placed, placedFaces);
        return true;
    }

    // Starts true and is only ever lowered, by these steps or by the caller's loop, so one bad
    // path marks the whole update as failed while the others are still processed.
    bool result = true;

private:
    // The material of the path's nearest transform, with the override where it applies.
    const Material *pathMaterial(vantu_sdk::interfaces::IPath &p)
    {
        const Node material(p.material());
        // Material slot 0 is the fallback for every case below that finds nothing better.
        int32_t index = 0;
        if (material.isTypeOf(String("material"))) {
            // With an override active, an ordinary material yields the override's index, while an
            // emitter, dielectric or sheet keeps its own.
            index = m_overrideApplies && useOverrideFor(material) ? m_overrideIndex
                                                                  : m_scene.materialIndex(material);
            if (index == -1) {
                logError("Material %s not found, will use default material.",
                         nameOf(material).buf());
                index = 0;
            }
        } else if (material.get()) {
            logWarning("Expected material at %s, found '%s' '%s', will use default material.",
                       p.path().buf(), typeOf(material).buf(), nameOf(material).buf());
        } else if (m_overrideApplies) {
            // A path without a material takes the override. One with a node of the wrong type,
            // handled above, stays at slot 0.
            index = m_overrideIndex;
        }
        const Material *found = m_scene.materialAt(uint64_t(index));
        // An empty slot or an index outside the list gives the built-in material, so callers can
        // dereference the result without a test.
        return found ? found : &m_scene.builtInMaterial;
    }

    // The per-index material sets of the transform's "materials" elements; a later element
    // whose material resolves to the same render material replaces the earlier one.
    FaceMaterials faceMaterialsOf(const Node &transform)
    {
        FaceMaterials faces;
        const vantu_sdk::Input list = input(transform, "materials");
        // A transform without a "materials" input gives a count of 0 and therefore an empty set.
        const uint64_t count = list ? list->inputCount() : 0;
        for (uint64_t i = 0; i < count; ++i) {
            const vantu_sdk::Input entry(list->input(i));
            const Node material = readNode(member(entry, "material"));
            if (!material.get())
                continue;
            if (!material.isTypeOf(String("material"))) {
                logError("Expected material node at %s, found '%s' '%s', skipping assignment.",
                         entry ? entry.path().buf() : "", typeOf(material).buf(),
                         nameOf(material).buf());
                continue;
            }
            const BufRefT<unsigned int> indices =
                member(entry, "indices").asBufferT<unsigned int>(false, nullptr);
            if (indices.count == 0)
                continue;
            // Follows the same override rule as pathMaterial, so both agree on which materials are
            // replaced.
            int32_t index = m_overrideApplies && useOverrideFor(material)
                                ? m_overrideIndex
                                : m_scene.materialIndex(material);
            if (index == -1) {
                logError("Material %s not found, will use default material.",
                         nameOf(material).buf());
                index = 0;
            }
            const Material *target = m_scene.materialAt(uint64_t(index));
            faces.set(target ? target : &m_scene.builtInMaterial, indices);
        }
        return faces;
    }

    bool placeMesh(vantu_sdk::interfaces::IPath &p, const Node &leaf, const Node &transform,
                   uint64_t key, const Material &material, const FaceMaterials &faces)
    {
        // A mesh that was found invalid earlier in this update is not built or placed again for
        // its other paths.
        if (listed(m_failedMeshes, leaf))
            return false;
        Surface *const *registered = m_scene.surfacesByNode.tryGet(leaf);
        // The cast also fails when the node is registered with another kind of shape, as after a
        // change of its type. A new mesh then takes over the map entry.
        auto *mesh = registered ? dynamic_cast<MeshNode *>(*registered) : nullptr;
        if (!mesh) {
            mesh = m_scene.addMeshNode();
            m_scene.surfacesByNode.set(leaf, mesh);
        }
        // Several paths may lead to one mesh. With three of them the geometry is built once and
        // placed three times.
        if (!listed(m_updatedMeshes, leaf)) {
            m_updatedMeshes.push_back(leaf);
            mesh->createOrUpdate(leaf);
        }
        if (!mesh->valid) {
            m_failedMeshes.push_back(leaf);
            return true;
        }
        vantu_sdk::Mat4d sdk = p.xform(0.0);
        if (mesh->renderAs.compareNoCase(String("mesh")) != 0) {
            // The proxy shape sits in the points' oriented box: box frame first.
            vantu_sdk::Mat4d framed;
            // With row vectors the left factor acts first, so this is boxFrame times the path's
            // transform. Swapping the two would move the shape into the scene before fitting it to
            // the box.
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c) {
                    double sum = 0.0;
                    for (int k = 0; k < 4; ++k)
                        sum += mesh->boxFrame.m[4 * r + k] * sdk.m[4 * k + c];
                    framed.m[4 * r + c] = sum;
                }
            sdk = framed;
        }
        place(transform, key, *mesh, transposed(sdk), material, faces);
        return true;
    }

    // The registered shape of the leaf when it is of the class the leaf's kind calls for,
    // else a new one (a node whose type changed gets a shape of its new kind). Null, with the
    // result set where that is a failure, for leaves that get no shape.
    Surface *shapeFor(const Node &leaf, LeafKind kind)
    {
        // A dynamic_cast of a null pointer gives null, so the tests below cover both an
        // unregistered leaf and one registered with the wrong class. Spotlights and directional
        // lights share DiskSurface, and planes and area lights share QuadSurface; a change within
        // such a pair keeps the shape.
        Surface *const *registered = m_scene.surfacesByNode.tryGet(leaf);
        Surface *existing = registered ? *registered : nullptr;
        Surface *made = nullptr;
        switch (kind) {
        case LeafKind::Disk:
        case LeafKind::SpotLight:
        case LeafKind::Directional:
            if (dynamic_cast<DiskSurface *>(existing))
                return existing;
            made = m_scene.addDiskSurface();
            break;
        case LeafKind::Cylinder:
            if (dynamic_cast<CylinderSurface *>(existing))
                return existing;
            made = m_scene.addCylinderSurface();
            break;
        case LeafKind::Sphere:
            if (dynamic_cast<SphereSurface *>(existing))
                return existing;
            made = m_scene.addSphereSurface();
            break;
        case LeafKind::Box:
            if (dynamic_cast<BevelBoxSurface *>(existing))
                return existing;
            made = m_scene.addBevelBoxSurface();
            break;
        case LeafKind::Plane:
        case LeafKind::AreaLight:
            if (dynamic_cast<QuadSurface *>(existing))
                return existing;
            made = m_scene.addQuadSurface();
            break;
        case LeafKind::PointLight:
            if (dynamic_cast<PointSurface *>(existing))
                return existing;
            made = m_scene.addPointSurface();
            break;
        case LeafKind::Sun:
        case LeafKind::Blob:
            // A sun belongs to the environment; blob systems are not placed by this update.
            return nullptr;
        // An existing shape only changes the message; either way the leaf gets no shape and the
        // update counts as failed.
        default:
            if (existing)
                logError("Unknown procedural type: %s", typeOf(leaf).buf());
            else
                logWarning("Unsupported %s (geometry) node: %s", typeOf(leaf).buf(),
                           nameOf(leaf).buf());
            result = false;
            return nullptr;
        }
        // Replaces any earlier entry for the node. The former shape is not destroyed here, since
        // instances may still refer to it.
        m_scene.surfacesByNode.set(leaf, made);
        return made;
    }

    void setBox(BevelBoxSurface &box, const Node &leaf)
    {
        const float3 size{readFloat(leaf, "sizeX"), readFloat(leaf, "sizeY"),
                          readFloat(leaf, "sizeZ")};
        const float radius = readFloat(leaf, "radius");
        const bool relative =
            readString(input(leaf, "rounding")).compareNoCase(String("relative")) == 0;
        // Compares with the inputs last passed to set, which are kept separately for this purpose,
        // so an unchanged box is not rebuilt.
        if (size.x == box.givenSize.x && size.y == box.givenSize.y &&
            size.z == box.givenSize.z && radius == box.givenRadius &&
            relative == box.givenRelative)
            return;
        box.geometryChanged = true;
        box.boundsChanged = true;
        box.set(size, radius, relative);
        box.givenSize = size;
        box.givenRadius = radius;
        box.givenRelative = relative;
    }

    // The path's material when it emits; otherwise the light's own emitter node "<name>_e",
    // made on first need and refreshed from the light's colour, intensity and output.
    const Material *areaLightMaterial(const Node &light, const Material *pathMaterial)
    {
        if (pathMaterial && pathMaterial->node.isTypeOf(String("emitter")))
            return pathMaterial;
        vantu_sdk::Scene &copy = m_scene.sdkScene;
        // A light named "key" gets the emitter node "key_e". The fixed naming lets the next update
        // find the same node again instead of creating another.
        const String name = nameOf(light) + String("_e");
        Node emitter = copy.findNode(name);
        if (!emitter.get())
            emitter = copy.createNode(String("emitter"), name, String(""));
        vantu_sdk::interfaces::INode *e = emitter.get();
        if (!e) {
            logError("Failed to find/add material '%s'.", name.buf());
            return nullptr;
        }
        const vantu_sdk::Input color = input(light, "color");
        const vantu_sdk::Rgbad colour =
            read<vantu_sdk::Rgbad>(color, vantu_sdk::Rgbad{0.0, 0.0, 0.0, 1.0});
        if (vantu_sdk::interfaces::IInput *target = e->input(String("color"))) {
            // The constant colour is written first and the connection added after it, so a colour
            // driven by another node's output keeps following that output through the emitter.
            target->setRgba(colour);
            if (color && color->connected() && color->output())
                target->connect(color->output());
        }
        // An intensity of 100 with a multiplier of 0.5 gives 100 * 8 * 0.5 = 400.
        const double energy = readReal(input(light, "intensity")) * 8.0 *
                              readReal(input(light, "multiplier"));
        const bool byArea =
            readString(input(light, "output")).compareNoCase(String("scaleByArea")) == 0;
        if (vantu_sdk::interfaces::IInput *unit = e->input(String("unit")))
            unit->setString(byArea ? "lux" : "lumen");
        if (vantu_sdk::interfaces::IInput *value = e->input(String("energy")))
            value->setReal(energy);
        Material *material = m_scene.addMaterial(emitter);
        if (!material) {
            logError("Failed to find/add material '%s'.", name.buf());
            return nullptr;
        }
        // addMaterial returns an already registered material unchanged, so without this call edits
        // to the light's colour or intensity would not reach the render material. It has to come
        // second, because updateMaterial needs a registered material.
        m_scene.updateMaterial(emitter);
        return material;
    }

    void place(const Node &transform, uint64_t key, Intersector &shape, const Matrix4d &matrix,
               const Material &material, const FaceMaterials &faces)
    {
        // Read only after the shape's inputs have been applied, so the per-index sets are checked
        // against the shape as it is now.
        const unsigned elementCount = shape.onGetNumElements();
        FaceMaterials checked;
        faces.forEach([&](const Material *const &faceMaterial,
                          const BufRefT<unsigned int> &indices) {
            checked.set(faceMaterial, indicesWithin(indices, elementCount, m_keep));
        });
        Instance *instance =
            m_scene.addOrUpdateInstance(transform, key, shape, matrix, material, checked, false);
        // Records the instance under the path's hash, where process looks for it in the next
        // update.
        m_scene.instancesByKey.set(key, instance);
    }

    Scene &m_scene;
    const int32_t m_overrideIndex;
    const bool m_overrideApplies;
    double m_spotFactor = 1.0;
    // Both lists last for one update only, so a mesh that failed is tried again when a later
    // update processes it.
    vantu_sdk::NodeVector m_updatedMeshes;
    vantu_sdk::NodeVector m_failedMeshes;
    // Index copies that the instance being placed reads.
    std::vector<std::vector<unsigned int>> m_keep;
};
} // namespace

int32_t Scene::materialIndex(const vantu_sdk::Node &node) const
{
    if (!node.get())
        return -1;
    Material *const *found = materialsByNode.tryGet(node);
    // A map entry that holds no material counts as not registered.
    return found && *found ? (*found)->sceneIndex : -1;
}

bool Scene::updateSdkSceneGeometry(UpdateFlags &, const vantu_sdk::PathVector &paths)
{
    vantu_sdk::interfaces::IScene *copy = sdkScene.get();
    // The world's own flag, read before any deep dirty query: such a query marks the world
    // dirty when anything below it changed, which is no move of the world.
    const vantu_sdk::interfaces::INode *world = copy ? copy->world(true) : nullptr;
    const bool worldMoved = world && world->dirty(false);
    // Leaving here changes nothing: the remembered material nodes and firstGeometryUpdate stay as
    // they were.
    if (!copy || !copy->isDirty())
        return true;
    const sys::Time started = sys::Time::now();
    logDevInfo("Update geometry.");

    // Begins with the key of every non-fixed instance. Each path that still exists strikes out its
    // own, and what remains belongs to vanished paths: instances A, B, C with paths A and C leave
    // B.
    std::vector<uint64_t> staleKeys;
    for (uint64_t i = FixedInstanceCount; i < instances.count; ++i)
        if (instances[i])
            staleKeys.push_back(instances[i]->key);
    const auto forget = [&staleKeys](uint64_t key) {
        staleKeys.erase(std::remove(staleKeys.begin(), staleKeys.end(), key), staleKeys.end());
    };

    const Node defaultMaterial(copy->defaultMaterial());
    if (defaultMaterial.get() && materialIndex(defaultMaterial) < 0)
        addMaterial(defaultMaterial);
    const Node overrideMaterial(copy->overrideMaterial());
    int32_t overrideIndex = -1;
    if (overrideMaterial.get()) {
        // The override needs a list index before paths are processed. If registering it does not
        // provide one, the index stays -1 and no override is applied.
        overrideIndex = materialIndex(overrideMaterial);
        if (overrideIndex < 0) {
            addMaterial(overrideMaterial);
            overrideIndex = materialIndex(overrideMaterial);
        }
    }
    // Must be computed before the two members are overwritten below, since they still hold the
    // nodes of the previous update. A different default or override material can affect clean
    // paths too, so the loop then processes every path.
    const bool materialsUnchanged = defaultMaterial.get() == defaultMaterialNode.get() &&
                                    overrideMaterial.get() == overrideMaterialNode.get();
    defaultMaterialNode = defaultMaterial;
    overrideMaterialNode = overrideMaterial;

    GeometryUpdate update(*this, overrideIndex);
    for (const vantu_sdk::Path &path : paths) {
        vantu_sdk::interfaces::IPath *p = path.get();
        vantu_sdk::interfaces::INode *leaf = p ? p->leaf() : nullptr;
        // Such a path is skipped before its key is struck out, so an instance it had earlier
        // counts as stale.
        if (!leaf || leaf->name().isEmpty()) {
            logError("The scene contains an unnamed piece of geometry.");
            update.result = false;
            continue;
        }
        const uint64_t key = p->hash();
        if (!worldMoved && !p->dirty()) {
            // Even a path that is skipped has to strike out its key, or its unchanged instance
            // would be removed below.
            forget(key);
            if (materialsUnchanged)
                continue;
        }
        forget(key);
        // Clearing the flag keeps the next update from handling this leaf again without a new
        // edit.
        if (update.process(path))
            leaf->setDirty(false);
    }

    if (!staleKeys.empty() && !firstGeometryUpdate) {
        const auto stale = [&staleKeys](const Instance *instance) {
            return std::find(staleKeys.begin(), staleKeys.end(), instance->key) !=
                   staleKeys.end();
        };
        // Instances attached to the top-level scene under their old index would stay there,
        // tracing destroyed instances and blocking the ids of renumbered ones.
        bool attached = false;
        for (uint64_t i = FixedInstanceCount; i < instances.count; ++i)
            attached = attached || (instances[i] && instances[i]->partitionId != InvalidId);
        // Has to run while the stale instances still exist, because the partition is given the
        // scene that lists them. A single attached instance is enough to release the whole
        // partition, as the renumbering below affects the others too.
        if (attached)
            spacePartition.free(*this);
        // Fixed slots are copied even when null, so positions 0 to 9 keep their meaning.
        ds::Vector<Instance *> kept;
        for (uint64_t i = 0; i < instances.count; ++i) {
            Instance *instance = instances[i];
            if (i >= FixedInstanceCount && instance && stale(instance)) {
                // The atmospheres' emitter lists may point at this instance and are emptied before
                // it is deleted; the next preparation fills them again.
                environment.forgetEmitters();
                // Otherwise a later path with the same hash would find a destroyed instance in
                // process.
                instancesByKey.remove(instance->key);
                delete instance;
                continue;
            }
            kept.push_back(instance);
        }
        if (instances.create(kept.size()))
            for (uint64_t i = 0; i < kept.size(); ++i)
                instances[i] = kept[i];
        // An instance's index has to equal its position, since instanceAt looks it up that way.
        // Removing number 12 from 10 to 14 turns 13 and 14 into 12 and 13.
        for (uint64_t i = FixedInstanceCount; i < instances.count; ++i)
            if (instances[i])
                instances[i]->index = Index(i);
    }

    // Set even when some paths failed, so the next update already reuses instances by key and
    // removes stale ones.
    firstGeometryUpdate = false;
    logDevInfo("Update geometry time: %s", started.elapsedToString().buf());
    return update.result;
}

} // namespace qx::vantu
