#include "foundation/spookyhash.h"

#include <cstring>

// SpookyHash V2 (Bob Jenkins, public domain, 2012). Messages shorter than 192 bytes take the
// short path; longer ones are mixed in 96-byte blocks. Words are read little-endian.

namespace qx {
namespace {

constexpr size_t NumVars = 12;
constexpr size_t BlockSize = NumVars * 8;
constexpr size_t BufSize = 2 * BlockSize;
constexpr uint64_t Const = 0xdeadbeefdeadbeefULL;

inline uint64_t rot64(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

inline uint64_t load64(const uint8_t *p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline uint32_t load32(const uint8_t *p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline void mix(const uint64_t *data, uint64_t &s0, uint64_t &s1, uint64_t &s2, uint64_t &s3,
                uint64_t &s4, uint64_t &s5, uint64_t &s6, uint64_t &s7, uint64_t &s8,
                uint64_t &s9, uint64_t &s10, uint64_t &s11)
{
    s0 += data[0];   s2 ^= s10;  s11 ^= s0;  s0 = rot64(s0, 11);   s11 += s1;
    s1 += data[1];   s3 ^= s11;  s0 ^= s1;   s1 = rot64(s1, 32);   s0 += s2;
    s2 += data[2];   s4 ^= s0;   s1 ^= s2;   s2 = rot64(s2, 43);   s1 += s3;
    s3 += data[3];   s5 ^= s1;   s2 ^= s3;   s3 = rot64(s3, 31);   s2 += s4;
    s4 += data[4];   s6 ^= s2;   s3 ^= s4;   s4 = rot64(s4, 17);   s3 += s5;
    s5 += data[5];   s7 ^= s3;   s4 ^= s5;   s5 = rot64(s5, 28);   s4 += s6;
    s6 += data[6];   s8 ^= s4;   s5 ^= s6;   s6 = rot64(s6, 39);   s5 += s7;
    s7 += data[7];   s9 ^= s5;   s6 ^= s7;   s7 = rot64(s7, 57);   s6 += s8;
    s8 += data[8];   s10 ^= s6;  s7 ^= s8;   s8 = rot64(s8, 55);   s7 += s9;
    s9 += data[9];   s11 ^= s7;  s8 ^= s9;   s9 = rot64(s9, 54);   s8 += s10;
    s10 += data[10]; s0 ^= s8;   s9 ^= s10;  s10 = rot64(s10, 22); s9 += s11;
    s11 += data[11]; s1 ^= s9;   s10 ^= s11; s11 = rot64(s11, 46); s10 += s0;
}

inline void endPartial(uint64_t &h0, uint64_t &h1, uint64_t &h2, uint64_t &h3, uint64_t &h4,
                       uint64_t &h5, uint64_t &h6, uint64_t &h7, uint64_t &h8, uint64_t &h9,
                       uint64_t &h10, uint64_t &h11)
{
    h11 += h1;  h2 ^= h11;  h1 = rot64(h1, 44);
    h0 += h2;   h3 ^= h0;   h2 = rot64(h2, 15);
    h1 += h3;   h4 ^= h1;   h3 = rot64(h3, 34);
    h2 += h4;   h5 ^= h2;   h4 = rot64(h4, 21);
    h3 += h5;   h6 ^= h3;   h5 = rot64(h5, 38);
    h4 += h6;   h7 ^= h4;   h6 = rot64(h6, 33);
    h5 += h7;   h8 ^= h5;   h7 = rot64(h7, 10);
    h6 += h8;   h9 ^= h6;   h8 = rot64(h8, 13);
    h7 += h9;   h10 ^= h7;  h9 = rot64(h9, 38);
    h8 += h10;  h11 ^= h8;  h10 = rot64(h10, 53);
    h9 += h11;  h0 ^= h9;   h11 = rot64(h11, 42);
    h10 += h0;  h1 ^= h10;  h0 = rot64(h0, 54);
}

inline void shortMix(uint64_t &h0, uint64_t &h1, uint64_t &h2, uint64_t &h3)
{
    h2 = rot64(h2, 50); h2 += h3; h0 ^= h2;
    h3 = rot64(h3, 52); h3 += h0; h1 ^= h3;
    h0 = rot64(h0, 30); h0 += h1; h2 ^= h0;
    h1 = rot64(h1, 41); h1 += h2; h3 ^= h1;
    h2 = rot64(h2, 54); h2 += h3; h0 ^= h2;
    h3 = rot64(h3, 48); h3 += h0; h1 ^= h3;
    h0 = rot64(h0, 38); h0 += h1; h2 ^= h0;
    h1 = rot64(h1, 37); h1 += h2; h3 ^= h1;
    h2 = rot64(h2, 62); h2 += h3; h0 ^= h2;
    h3 = rot64(h3, 34); h3 += h0; h1 ^= h3;
    h0 = rot64(h0, 5);  h0 += h1; h2 ^= h0;
    h1 = rot64(h1, 36); h1 += h2; h3 ^= h1;
}

inline void shortEnd(uint64_t &h0, uint64_t &h1, uint64_t &h2, uint64_t &h3)
{
    h3 ^= h2; h2 = rot64(h2, 15); h3 += h2;
    h0 ^= h3; h3 = rot64(h3, 52); h0 += h3;
    h1 ^= h0; h0 = rot64(h0, 26); h1 += h0;
    h2 ^= h1; h1 = rot64(h1, 51); h2 += h1;
    h3 ^= h2; h2 = rot64(h2, 28); h3 += h2;
    h0 ^= h3; h3 = rot64(h3, 9);  h0 += h3;
    h1 ^= h0; h0 = rot64(h0, 47); h1 += h0;
    h2 ^= h1; h1 = rot64(h1, 54); h2 += h1;
    h3 ^= h2; h2 = rot64(h2, 32); h3 += h2;
    h0 ^= h3; h3 = rot64(h3, 25); h0 += h3;
    h1 ^= h0; h0 = rot64(h0, 63); h1 += h0;
}

void spookyShort(const uint8_t *p, size_t length, uint64_t *hash1, uint64_t *hash2)
{
    size_t remainder = length % 32;
    uint64_t a = *hash1;
    uint64_t b = *hash2;
    uint64_t c = Const;
    uint64_t d = Const;

    if (length > 15) {
        const uint8_t *end = p + (length / 32) * 32;
        for (; p < end; p += 32) {
            c += load64(p);
            d += load64(p + 8);
            shortMix(a, b, c, d);
            a += load64(p + 16);
            b += load64(p + 24);
        }
        if (remainder >= 16) {
            c += load64(p);
            d += load64(p + 8);
            shortMix(a, b, c, d);
            p += 16;
            remainder -= 16;
        }
    }

    // The last 0 to 15 bytes, with the length folded into the top byte of d.
    d += uint64_t(length) << 56;
    switch (remainder) {
    case 15: d += uint64_t(p[14]) << 48; [[fallthrough]];
    case 14: d += uint64_t(p[13]) << 40; [[fallthrough]];
    case 13: d += uint64_t(p[12]) << 32; [[fallthrough]];
    case 12: d += load32(p + 8); c += load64(p); break;
    case 11: d += uint64_t(p[10]) << 16; [[fallthrough]];
    case 10: d += uint64_t(p[9]) << 8; [[fallthrough]];
    case 9: d += uint64_t(p[8]); [[fallthrough]];
    case 8: c += load64(p); break;
    case 7: c += uint64_t(p[6]) << 48; [[fallthrough]];
    case 6: c += uint64_t(p[5]) << 40; [[fallthrough]];
    case 5: c += uint64_t(p[4]) << 32; [[fallthrough]];
    case 4: c += load32(p); break;
    case 3: c += uint64_t(p[2]) << 16; [[fallthrough]];
    case 2: c += uint64_t(p[1]) << 8; [[fallthrough]];
    case 1: c += uint64_t(p[0]); break;
    case 0: c += Const; d += Const;
    }
    shortEnd(a, b, c, d);
    *hash1 = a;
    *hash2 = b;
}

} // namespace

void spookyHash128(const void *message, size_t length, uint64_t *hash1, uint64_t *hash2)
{
    const uint8_t *p = static_cast<const uint8_t *>(message);
    if (length < BufSize) {
        spookyShort(p, length, hash1, hash2);
        return;
    }

    uint64_t h0, h1, h2, h3, h4, h5, h6, h7, h8, h9, h10, h11;
    h0 = h3 = h6 = h9 = *hash1;
    h1 = h4 = h7 = h10 = *hash2;
    h2 = h5 = h8 = h11 = Const;

    uint64_t block[NumVars];
    const uint8_t *end = p + (length / BlockSize) * BlockSize;
    for (; p < end; p += BlockSize) {
        std::memcpy(block, p, BlockSize);
        mix(block, h0, h1, h2, h3, h4, h5, h6, h7, h8, h9, h10, h11);
    }

    // The final partial block is zero-padded and its last byte holds the remainder.
    size_t remainder = length - size_t(end - static_cast<const uint8_t *>(message));
    uint8_t last[BlockSize] = {};
    std::memcpy(last, end, remainder);
    last[BlockSize - 1] = uint8_t(remainder);
    std::memcpy(block, last, BlockSize);

    h0 += block[0]; h1 += block[1]; h2 += block[2];   h3 += block[3];
    h4 += block[4]; h5 += block[5]; h6 += block[6];   h7 += block[7];
    h8 += block[8]; h9 += block[9]; h10 += block[10]; h11 += block[11];
    endPartial(h0, h1, h2, h3, h4, h5, h6, h7, h8, h9, h10, h11);
    endPartial(h0, h1, h2, h3, h4, h5, h6, h7, h8, h9, h10, h11);
    endPartial(h0, h1, h2, h3, h4, h5, h6, h7, h8, h9, h10, h11);
    *hash1 = h0;
    *hash2 = h1;
}

} // namespace qx
