#include "renderer/scene/embreebuffer.h"

#include "renderer/scene/embreeuser.h"
#include "embreetrace.h"

#include <gtest/gtest.h>

#include <embree3/rtcore.h>

#include <cstdint>

using qx::vantu::SharedVertexBuffer;

namespace {

TEST(SharedVertexBufferTest, SixteenReadableBytesPastTheLastVertex)
{
    for (uint64_t count : {1ull, 3ull, 4ull, 1000ull}) {
        SCOPED_TRACE(count);
        SharedVertexBuffer buffer;
        ASSERT_TRUE(buffer.create(count));
        EXPECT_GE(buffer.byteSize(), count * 12 + 16);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.data()) % 16, 0u);
        // The padding is allocated and zeroed.
        const auto *bytes = reinterpret_cast<const uint8_t *>(buffer.data());
        for (uint64_t i = count * 12; i < count * 12 + 16; ++i)
            EXPECT_EQ(bytes[i], 0u);
    }
    SharedVertexBuffer tooLarge;
    EXPECT_FALSE(tooLarge.create(UINT64_MAX / 4));
    EXPECT_EQ(tooLarge.data(), nullptr);
}

// Embree accepts the buffer as shared float3 vertex data and traces it.
TEST(SharedVertexBufferTest, EmbreeTracesASharedTriangle)
{
    RTCDevice device = qx::vantu::embreeuser::newDevice();
    ASSERT_NE(device, nullptr);
    SharedVertexBuffer vertices;
    ASSERT_TRUE(vertices.create(3));
    const float corners[9] = {-1, -1, 0, 1, -1, 0, 0, 1, 0};
    for (int i = 0; i < 9; ++i)
        vertices.data()[i] = corners[i];
    const unsigned indices[3] = {0, 1, 2};
    RTCScene scene = rtcNewScene(device);
    RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                               vertices.data(), 0, SharedVertexBuffer::Stride, 3);
    rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, indices, 0,
                               3 * sizeof(unsigned), 1);
    rtcCommitGeometry(geometry);
    rtcAttachGeometry(scene, geometry);
    rtcReleaseGeometry(geometry);
    rtcCommitScene(scene);
    EXPECT_EQ(rtcGetDeviceError(device), RTC_ERROR_NONE);

    const RTCRayHit rayHit = qx::vantu::test::traceOne(scene, 0, 0, 5, 0, 0, -1);
    EXPECT_EQ(rayHit.hit.geomID, 0u);
    EXPECT_FLOAT_EQ(rayHit.ray.tfar, 5.0f);
    rtcReleaseScene(scene);
    rtcReleaseDevice(device);
}

} // namespace
