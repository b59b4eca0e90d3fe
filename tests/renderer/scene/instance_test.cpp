#include "renderer/scene/instance.h"

#include "renderer/materials/materiallambert.h"
#include "renderer/scene/intersector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace qx::vantu;

namespace {

// Element e is the plane z = e + 1, seen from below; its area is given per test.
class PlaneStack : public Surface {
public:
    unsigned onGetNumElements() const override { return 3; }
    bool onGenerateAreaSample(SurfaceSample &, const Instance &, double, double2) const override
    {
        return false;
    }
    double onComputeLocalArea(Index) const override { return 1.0; }
    void onPrecomputeAreas(Instance &) const override {}
    void onComputeBoundingBox(Bbox &) const override {}
    void onComputeBoundingBox(Bbox &, unsigned) const override {}
    bool onIntersect(Impact &impact, const Ray &ray, double tMin, Index element) const override
    {
        const double t = (double(element) + 1.0 - ray.origin.z) * ray.invDirectionZ();
        if (!(tMin < t && t < impact.t))
            return false;
        impact.t = t;
        impact.element = element;
        return true;
    }
    using Intersector::onIntersect;
    void onComputeNormals(float3 &, float3 &, const Ray &, const Impact &,
                          const Matrix4d &) const override
    {
    }
    // The channel comes back in x so that the choice of channel can be seen.
    float4 onComputeTangent(const Impact &, const Matrix4d &, unsigned channel) const override
    {
        return {float(channel), 0.0f, 0.0f, 1.0f};
    }
};

struct InstanceTest : ::testing::Test {
    PlaneStack shape;
    MaterialLambert defaultMaterial, first, second;
    FaceMaterials faces;

    Instance make(const Matrix4d &transform = Matrix4d())
    {
        return Instance(10, qx::vantu_sdk::Node(), 7, shape, transform, defaultMaterial, faces,
                        256);
    }
};

qx::BufRefT<unsigned int> view(std::vector<unsigned int> &indices)
{
    qx::BufRefT<unsigned int> buffer;
    buffer.ptr = reinterpret_cast<uint8_t *>(indices.data());
    buffer.count = indices.size();
    buffer.stride = sizeof(unsigned int);
    return buffer;
}

TEST_F(InstanceTest, PerElementMaterials)
{
    {
        const Instance instance = make();
        EXPECT_EQ(instance.elementMaterials.count, 0u);
        EXPECT_EQ(instance.materialOf(3), &defaultMaterial);
        EXPECT_EQ(instance.key, 7u);
        EXPECT_EQ(instance.partitionId, InvalidId);
        EXPECT_EQ(instance.emitterIndex, InvalidId);
    }
    std::vector<unsigned int> firstIndices{0, 5}, secondIndices{2};
    faces.set(&first, view(firstIndices));
    faces.set(&second, view(secondIndices));
    const Instance instance = make();
    ASSERT_EQ(instance.elementMaterials.count, 6u);
    const Material *expected[] = {&first,           &defaultMaterial, &second,
                                  &defaultMaterial, &defaultMaterial, &first};
    for (int e = 0; e < 6; ++e)
        EXPECT_EQ(instance.materialOf(Index(e)), expected[e]) << e;
    EXPECT_EQ(instance.materialOf(6), &defaultMaterial);
}

TEST_F(InstanceTest, IndicesOfTwoToTheThirtyFirstAndAboveAreNeverWritten)
{
    std::vector<unsigned int> huge{2147483648u, 4294967295u};
    faces.set(&first, view(huge));
    EXPECT_EQ(make().elementMaterials.count, 0u);

    std::vector<unsigned int> mixed{1, 2147483648u};
    faces.set(&first, view(mixed));
    const Instance instance = make();
    ASSERT_EQ(instance.elementMaterials.count, 2u);
    EXPECT_EQ(instance.materialOf(1), &first);
    EXPECT_EQ(instance.materialOf(0), &defaultMaterial);
}

TEST_F(InstanceTest, ScalesAndInverse)
{
    struct Case {
        const char *name;
        Matrix4d transform;
        float uniformScale;
        float3 axisScales;
    };
    Matrix4d rotated;
    rotated(0, 0) = 0.0;
    rotated(0, 1) = -2.0;
    rotated(1, 0) = 2.0;
    rotated(1, 1) = 0.0;
    rotated(2, 2) = 2.0;
    // Half a right angle about y as scene text writes it: axes of length 0.99999 and 1.
    const double tilted = std::sqrt(2.0 * 0.7071 * 0.7071);
    Matrix4d fourDecimals;
    fourDecimals(0, 0) = 0.7071;
    fourDecimals(0, 2) = 0.7071;
    fourDecimals(2, 0) = -0.7071;
    fourDecimals(2, 2) = 0.7071;
    const Case cases[] = {
        {"identity", Matrix4d(), 1.0f, {1, 1, 1}},
        {"uniform 2", Matrix4d::scale(2, 2, 2), 2.0f, {2, 2, 2}},
        {"rotated uniform 2", rotated * Matrix4d::translation(1, 2, 3), 2.0f, {2, 2, 2}},
        {"non-uniform", Matrix4d::scale(1, 2, 3), -3.0f, {1, 2, 3}},
        // Axis scales within 1e-3 of their mean are one scale, their mean; at any size.
        {"within 1e-3", Matrix4d::scale(1, 1.0009, 1), 1.0003f, {1, 1.0009f, 1}},
        {"beyond 1e-3", Matrix4d::scale(1, 1.0011, 1), -1.0011f, {1, 1.0011f, 1}},
        {"small within 1e-3", Matrix4d::scale(0.5, 0.50045, 0.5), 0.50015f, {0.5f, 0.50045f, 0.5f}},
        // Below a mean of 1 equality was absolute: 1e-6 took 5e-4 and 1.6e-3 more for one.
        {"small beyond 1e-3", Matrix4d::scale(5e-4, 5.008e-4, 5e-4), -5.008e-4f,
         {5e-4f, 5.008e-4f, 5e-4f}},
        {"rotation written to 4 decimals", fourDecimals, float((2.0 * tilted + 1.0) / 3.0),
         {float(tilted), 1.0f, float(tilted)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Instance instance = make(c.transform);
        EXPECT_FLOAT_EQ(instance.uniformScale, c.uniformScale);
        EXPECT_FLOAT_EQ(instance.axisScales.x, c.axisScales.x);
        EXPECT_FLOAT_EQ(instance.axisScales.y, c.axisScales.y);
        EXPECT_FLOAT_EQ(instance.axisScales.z, c.axisScales.z);
        const Matrix4d product = instance.transform * instance.inverseTransform;
        for (int r = 0; r < 4; ++r)
            for (int col = 0; col < 4; ++col)
                EXPECT_NEAR(product(r, col), r == col ? 1.0 : 0.0, 1e-12);
    }
}

TEST_F(InstanceTest, ZeroAxisScaleKeepsAnInvertibleTransform)
{
    const Matrix4d flat = Matrix4d::scale(0, 1, 1);
    const Instance instance = make(flat);
    EXPECT_EQ(instance.transform(0, 0), 1e-9);
    EXPECT_EQ(instance.givenTransform(0, 0), 0.0);
    for (double value : instance.inverseTransform.m)
        EXPECT_TRUE(std::isfinite(value));
    EXPECT_NEAR(instance.inverseTransform(0, 0), 1e9, 1.0);

    // NaN on the diagonal is replaced the same way.
    Matrix4d broken;
    broken(1, 1) = std::nan("");
    EXPECT_EQ(make(broken).transform(1, 1), 1e-9);
}

TEST_F(InstanceTest, TangentChannelFallsBackToZero)
{
    const Instance instance = make();
    struct Case {
        int64_t channel;
        float expected;
    };
    const Case cases[] = {{3, 3.0f}, {15, 15.0f}, {-1, 0.0f}, {-2, 0.0f}, {16, 0.0f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.channel);
        defaultMaterial.uvIndex = c.channel;
        EXPECT_EQ(shape.computeTangent(Impact(), instance, defaultMaterial).x, c.expected);
    }
}

TEST_F(InstanceTest, SurfaceTangentIsTheLocalXAxis)
{
    Matrix4d rotated;
    rotated(0, 0) = 0.0;
    rotated(1, 0) = 3.0;
    Surface &base = shape;
    const float4 tangent = base.Surface::onComputeTangent(Impact(), rotated, 0);
    EXPECT_FLOAT_EQ(tangent.x, 0.0f);
    EXPECT_FLOAT_EQ(tangent.y, 1.0f);
    EXPECT_FLOAT_EQ(tangent.w, 1.0f);
    const float4 fallback = base.Surface::onComputeTangent(Impact(), Matrix4d::scale(0, 1, 1), 0);
    EXPECT_FLOAT_EQ(fallback.x, 1.0f);
}

TEST_F(InstanceTest, BaseIntersectorOperations)
{
    Instance instance = make();
    // Element areas: none known, a zero area and a real one.
    EXPECT_EQ(shape.onComputePdfAreaSample(0, instance), 1.0);
    ASSERT_TRUE(instance.elementAreas.create(2));
    instance.elementAreas[0] = 0.0f;
    instance.elementAreas[1] = 4.0f;
    EXPECT_EQ(shape.onComputePdfAreaSample(0, instance), 1.0);
    EXPECT_EQ(shape.onComputePdfAreaSample(1, instance), 0.25);

    // The list form keeps the nearest of the listed elements whatever their order.
    const Ray ray = Ray::make({0, 0, 0}, {0, 0, 1});
    const unsigned elements[] = {2, 0, 1};
    Impact impact;
    EXPECT_TRUE(shape.onIntersect(impact, ray, 0.0, elements, 3));
    EXPECT_EQ(impact.element, 0u);
    EXPECT_EQ(impact.t, 1.0);

    Impact untouched;
    EXPECT_FALSE(shape.onIntersect(untouched, ray, 0.0, elements, 0));
    EXPECT_EQ(untouched.t, 1e24);
    EXPECT_EQ(untouched.element, InvalidId);

    double3 position;
    shape.onUpdateImpact(position, impact, ray, instance);
    EXPECT_EQ(position.z, 1.0);
    EXPECT_FALSE(shape.onIsAreaZero());
    EXPECT_TRUE(shape.onIsVisibleByNormals({}, {}, instance, false, false));
    EmitterDataDL data;
    EXPECT_TRUE(shape.onIsVisibleByConeAperture(data, {}, 0.5, instance));
}

} // namespace
