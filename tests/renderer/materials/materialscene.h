#pragma once

#include "renderer/core/basictypes.h"
#include "renderer/core/colorconversion.h"
#include "renderer/materials/material.h"
#include "renderer/materials/materiallambert.h"
#include "renderer/scene/instance.h"
#include "renderer/scene/pointsurface.h"
#include "support/logcapture.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/ioutput.h"
#include "vantu_sdk/node.h"
#include "vantu_sdk/scene.h"
#include "vantu_sdk/valuetypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <memory>
#include <vector>

namespace qx::vantu::test {

using vantu_sdk::interfaces::IInput;
using vantu_sdk::interfaces::INode;
using vantu_sdk::interfaces::IOutput;

// A scene with the built-in node definitions (their procedures come from the node library
// linked into the test program), in which material and texture nodes are made and wired.
class MaterialScene {
public:
    MaterialScene()
    {
        qx::test::LogCapture quiet;
        EXPECT_TRUE(scene.loadDefs(String()));
    }

    INode *create(const char *type, const char *name)
    {
        INode *node = scene.createNode(String(type), String(name), String()).get();
        EXPECT_NE(node, nullptr) << type;
        return node;
    }
    vantu_sdk::Node node(const char *type, const char *name)
    {
        return vantu_sdk::Node(create(type, name));
    }

    static IInput *input(INode *node, const char *name)
    {
        IInput *found = node->findInput(String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    static IOutput *output(INode *node, const char *name)
    {
        IOutput *found = node->findOutput(String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    template <class T> static void set(INode *node, const char *name, const T &value)
    {
        IInput *target = input(node, name);
        if (target) {
            EXPECT_TRUE(target->set(value)) << name;
        }
    }
    static void setRgba(INode *node, const char *name, double r, double g, double b)
    {
        set(node, name, vantu_sdk::Rgbad{r, g, b, 1.0});
    }
    // Connects output 'from' of one node to input 'to' of another, and prepares the source as
    // scene preparation does before rendering.
    static void connect(INode *source, const char *from, INode *target, const char *to)
    {
        IInput *in = input(target, to);
        IOutput *out = output(source, from);
        ASSERT_TRUE(in && out);
        ASSERT_TRUE(in->connect(out)) << from << " -> " << to;
        EXPECT_TRUE(source->nodePrep());
    }

    vantu_sdk::Scene scene;
};

// An instance of a point at the origin, placed by the given node with the given key, holding
// the material.
struct PlacedInstance {
    PlacedInstance(const Material &material, uint64_t key,
                   const vantu_sdk::Node &node = vantu_sdk::Node(),
                   const Matrix4d &transform = Matrix4d())
        : instance(10, node, key, point, transform, material, FaceMaterials(), 256)
    {
    }

    PointSurface point;
    Instance instance;
};

// The identity shading frame: local coordinates equal world coordinates.
inline TangentFrame identityFrame()
{
    TangentFrame frame;
    frame.normal = {0, 0, 1};
    frame.tangent = {1, 0, 0};
    frame.bitangent = {0, 1, 0};
    return frame;
}

// A per-impact context of any size, as the path code reserves one per vertex.
class ImpactContext {
public:
    // Room for a context of size bytes, zeroed.
    void reserve(uint32_t size) { m_storage.assign(size / sizeof(std::max_align_t) + 1, {}); }
    MaterialContext &header() { return *reinterpret_cast<MaterialContext *>(m_storage.data()); }
    // The record at offset bytes from the start, as type T.
    template <class T> T &at(uint32_t offset)
    {
        return *reinterpret_cast<T *>(reinterpret_cast<unsigned char *>(m_storage.data()) +
                                      offset);
    }
    // The material's impact from outgoing, with the identity frame on the instance.
    bool impact(const Material &material, RandomManager &random, const Instance &instance,
                const double3 &outgoing, const HitUVs &uvs, const SpecF &ior,
                const SpecF *iorOther = nullptr)
    {
        MaterialContext &context = header();
        context.frame = identityFrame();
        context.instance = &instance;
        context.flags = 0;
        return material.onImpact(context, random, outgoing, {0, 0, 1}, uvs.values, ior, iorOther,
                                 false);
    }

private:
    std::vector<std::max_align_t> m_storage;
};

// The traced wavelengths of offset 0.5, for materials to update to.
inline const ColorConversion &testConversion()
{
    static const ColorConversion conversion = [] {
        ColorConversion c;
        c.updateWavelengths(0.5f);
        return c;
    }();
    return conversion;
}

inline double3 unitVector(double x, double y, double z)
{
    const double len = std::sqrt(x * x + y * y + z * z);
    return {x / len, y / len, z / len};
}

} // namespace qx::vantu::test
