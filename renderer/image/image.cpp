#include "renderer/image/image.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace qx::vantu {

Image::~Image()
{
    release();
}

uint32_t Image::bytesPerPixel(EnumTypeData type)
{
    switch (type) {
    case TypeRgb8: return 3;
    case TypeRgba8: return 4;
    case TypeRgbFloat: return 12;
    case TypeRgbaFloat: return 16;
    }
    return 0;
}

bool Image::create(uint2 newSize, EnumTypeData newType)
{
    size = newSize;
    release();
    const uint32_t pixelBytes = bytesPerPixel(newType);
    if (pixelBytes == 0)
        return true;
    type = newType;
    const uint64_t pixels = uint64_t(newSize.x) * newSize.y;
    if (pixels == 0)
        return true;
    void *storage = allocateImageStorage(pixels, pixelBytes, newSize.x, newSize.y, false);
    if (!storage)
        return false;
    data = static_cast<uint8_t *>(storage);
    byteCount = pixels * pixelBytes;
    byteCapacity = byteCount;
    return true;
}

void Image::release()
{
    releaseImageStorage(data, byteCapacity);
    data = nullptr;
    byteCount = 0;
    byteCapacity = 0;
}

namespace {

// IEC 61966-2-1 decoding of one 8-bit sRGB value, in single precision.
float decodeSrgb8(uint8_t c)
{
    const float v = float(c);
    if (v * 0.003921569f > 0.04045f)
        return std::pow(v * 0.003717127f + 0.052132703f, 2.4f);
    return v * 0.000303527f;
}

} // namespace

float3 Image::rgb(uint2 pixel) const
{
    const uint64_t index = uint64_t(pixel.y) * size.x + pixel.x;
    switch (type) {
    case TypeRgb8: {
        const uint8_t *p = data + index * 3;
        return {decodeSrgb8(p[0]), decodeSrgb8(p[1]), decodeSrgb8(p[2])};
    }
    case TypeRgbFloat:
    case TypeRgbaFloat: {
        float3 value;
        std::memcpy(&value, data + index * bytesPerPixel(type), sizeof(value));
        return value;
    }
    case TypeRgba8: break;
    }
    return {};
}

} // namespace qx::vantu
