#include "foundation/compression.h"

#include "foundation/logging.h"

#include <zlib.h>

#include <cstring>
#include <new>

namespace qx {

namespace {

// Output buffers never grow past this, whatever the input claims.
constexpr uint64_t MaxOutputSize = 0xFFFFFFFF;

// Deflate encodes at most 258 bytes in two bits, so one input byte yields at most 1032.
constexpr uint64_t MaxInflateRatio = 1032;
// Room for a block that ends part-way through a byte and for the last match.
constexpr uint64_t InflateSlack = 1024;

// Sizes the vector to exactly n bytes without keeping its content.
void allocateBytes(ds::Vector<uint8_t> &bytes, uint64_t n)
{
    bytes.reserve(0);
    bytes.reserve(n);
    bytes.count = n;
}

int hexValue(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 0;
}

} // namespace

uint64_t maxInflatedSize(uint64_t compressedBytes)
{
    if (compressedBytes > (UINT64_MAX - InflateSlack) / MaxInflateRatio)
        return UINT64_MAX;
    return compressedBytes * MaxInflateRatio + InflateSlack;
}

ds::Vector<uint8_t> compress(const uint8_t *data, uint64_t n, bool hex, Compression compression,
                             bool fast)
{
    ds::Vector<uint8_t> result;
    if (compression != Compression::Zlib) {
        logError("Invalid compression specified (only zlib currently supported).");
        return result;
    }
    if (!data && n > 0)
        return result;
    try {
        uLongf packedLength = compressBound(uLong(n));
        allocateBytes(result, packedLength);
        const int status = compress2(result.data, &packedLength, data ? data : result.data,
                                     uLong(n), fast ? Z_BEST_SPEED : Z_DEFAULT_COMPRESSION);
        if (status != Z_OK)
            return ds::Vector<uint8_t>();
        result.reserve(packedLength);
        if (!hex)
            return result;

        static const char digits[] = "0123456789abcdef";
        ds::Vector<uint8_t> text;
        allocateBytes(text, 2 * uint64_t(packedLength));
        for (uint64_t i = 0; i < packedLength; ++i) {
            text.data[2 * i] = uint8_t(digits[result.data[i] >> 4]);
            text.data[2 * i + 1] = uint8_t(digits[result.data[i] & 0xF]);
        }
        return text;
    } catch (const std::bad_alloc &) {
        return ds::Vector<uint8_t>();
    }
}

ds::Vector<uint8_t> decompress(const uint8_t *data, uint64_t n, bool hex, uint64_t expectedSize)
{
    ds::Vector<uint8_t> result;
    if (!data || n == 0)
        return result;
    try {
        ds::Vector<uint8_t> decoded;
        const uint8_t *input = data;
        uint64_t inputLength = n;
        if (hex) {
            allocateBytes(decoded, n / 2);
            for (uint64_t i = 0; i < n / 2; ++i)
                decoded.data[i] = uint8_t(hexValue(data[2 * i]) << 4 | hexValue(data[2 * i + 1]));
            input = decoded.data;
            inputLength = decoded.count;
        }
        if (inputLength == 0)
            return result;

        // Only a too-small output buffer is worth another try; corrupt data fails at once,
        // so a hostile stream costs no more than one allocation per doubling.
        uint64_t limit = maxInflatedSize(inputLength);
        if (limit > MaxOutputSize)
            limit = MaxOutputSize;
        uint64_t capacity = expectedSize ? expectedSize : inputLength;
        if (capacity > limit)
            capacity = limit;
        for (;;) {
            allocateBytes(result, capacity);
            uLongf produced = uLongf(capacity);
            const int status = uncompress(result.data, &produced, input, uLong(inputLength));
            if (status == Z_OK) {
                result.reserve(produced);
                return result;
            }
            if (status != Z_BUF_ERROR || capacity >= limit)
                return ds::Vector<uint8_t>();
            capacity = capacity > limit / 2 ? limit : 2 * capacity;
        }
    } catch (const std::bad_alloc &) {
        return ds::Vector<uint8_t>();
    }
}

} // namespace qx
