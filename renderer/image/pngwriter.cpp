#include "renderer/image/pngwriter.h"

#include <strings.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>

namespace qx::vantu {

namespace {

void putU32(std::vector<unsigned char> &out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(value >> shift));
}

// Length, type, data and the CRC over type and data.
void putChunk(std::vector<unsigned char> &out, const char type[4], const unsigned char *data,
              uint32_t size)
{
    putU32(out, size);
    const uint64_t start = out.size();
    out.insert(out.end(), type, type + 4);
    if (size)
        out.insert(out.end(), data, data + size);
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), out.data() + start, uInt(size + 4));
    putU32(out, uint32_t(crc));
}

void putChunk(std::vector<unsigned char> &out, const char type[4],
              const std::vector<unsigned char> &data)
{
    putChunk(out, type, data.data(), uint32_t(data.size()));
}

// A text of plain ASCII as tEXt, which every reader knows; any other as iTXt, since tEXt is
// Latin-1 and our texts (a scene's name among them) are UTF-8.
void putText(std::vector<unsigned char> &out, const char *keyword, const String &text)
{
    if (text.isEmpty())
        return;
    const unsigned char *begin = reinterpret_cast<const unsigned char *>(text.buf());
    const unsigned char *end = begin + text.length();
    const bool ascii = std::all_of(begin, end, [](unsigned char c) { return c < 0x80; });
    std::vector<unsigned char> data(keyword, keyword + std::strlen(keyword));
    data.push_back(0);
    if (!ascii) {
        // Not compressed, no language tag and no translated keyword.
        const unsigned char international[] = {0, 0, 0, 0};
        data.insert(data.end(), international, international + sizeof international);
    }
    data.insert(data.end(), begin, end);
    putChunk(out, ascii ? "tEXt" : "iTXt", data);
}

std::vector<unsigned char> u32s(std::initializer_list<uint32_t> values)
{
    std::vector<unsigned char> data;
    for (uint32_t value : values)
        putU32(data, value);
    return data;
}

uint8_t paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// The row filtered by each of the five filters, the one with the least sum of absolute
// (signed) bytes kept: the heuristic of the reference encoder, which shrinks rendered images
// by about a third against no filter.
void filterRow(const unsigned char *row, const unsigned char *above, uint64_t size, uint32_t bpp,
               std::vector<unsigned char> (&candidates)[5], std::vector<unsigned char> &out)
{
    for (std::vector<unsigned char> &candidate : candidates)
        candidate.resize(size);
    for (uint64_t i = 0; i < size; ++i) {
        const int a = i >= bpp ? row[i - bpp] : 0;
        const int b = above ? above[i] : 0;
        const int c = above && i >= bpp ? above[i - bpp] : 0;
        const int x = row[i];
        candidates[0][i] = uint8_t(x);
        candidates[1][i] = uint8_t(x - a);
        candidates[2][i] = uint8_t(x - b);
        candidates[3][i] = uint8_t(x - ((a + b) >> 1));
        candidates[4][i] = uint8_t(x - paeth(a, b, c));
    }
    int best = 0;
    uint64_t bestSum = std::numeric_limits<uint64_t>::max();
    for (int f = 0; f < 5; ++f) {
        uint64_t sum = 0;
        for (unsigned char value : candidates[f])
            sum += value < 128 ? value : 256 - value;
        if (sum < bestSum) {
            bestSum = sum;
            best = f;
        }
    }
    out.push_back(uint8_t(best));
    out.insert(out.end(), candidates[best].begin(), candidates[best].end());
}

// The exponent of a name such as "Gamma2.2" or "GammaCorrected 1.8" (ignoring case): the
// number after the leading letters, 1 when it is missing or outside [0.01, 10]; 0 for other
// names.
float namedGamma(const String &name)
{
    const char *text = name.buf() ? name.buf() : "";
    if (strncasecmp(text, "gamma", 5) != 0)
        return 0.0f;
    while (std::isalpha(static_cast<unsigned char>(*text)))
        ++text;
    while (*text == ' ' || *text == '\t')
        ++text;
    float gamma = 1.0f;
    float parsed = 0.0f;
    const char *end = text + std::strlen(text);
    const auto [rest, error] = std::from_chars(text, end, parsed);
    if (error == std::errc() && rest != text && parsed >= 0.01f && parsed <= 10.0f)
        gamma = parsed;
    return gamma;
}

} // namespace

bool encodePng(const PngImage &image, std::vector<unsigned char> &out, String &reason)
{
    if (image.width == 0 || image.height == 0 || image.width > 0x7fffffffu ||
        image.height > 0x7fffffffu || !image.pixels) {
        reason = String("PNG cannot hold an empty image");
        return false;
    }
    if ((image.channels != 3 && image.channels != 4) || (image.bits != 8 && image.bits != 16)) {
        reason = String("PNG is written with 3 or 4 channels of 8 or 16 bits");
        return false;
    }
    const uint32_t bpp = image.channels * image.bits / 8;
    const uint64_t rowSize = uint64_t(image.width) * bpp;

    static const unsigned char s_signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    out.insert(out.end(), s_signature, s_signature + 8);
    std::vector<unsigned char> header = u32s({image.width, image.height});
    header.push_back(uint8_t(image.bits));
    header.push_back(image.channels == 4 ? 6 : 2); // colour type: RGBA or RGB
    header.insert(header.end(), {0, 0, 0});        // deflate, adaptive filters, no interlace
    putChunk(out, "IHDR", header);
    if (image.colorSpace.compareNoCase(String("linear")) == 0) {
        putChunk(out, "gAMA", u32s({100000}));
    } else if (const float gamma = namedGamma(image.colorSpace); gamma > 0.0f) {
        putChunk(out, "gAMA", u32s({uint32_t(std::floor(double(1.0f / gamma) * 100000.0 + 0.5))}));
    } else if (image.colorSpace.compareNoCase(String("sRGB")) == 0) {
        putChunk(out, "gAMA", u32s({45455}));
        const unsigned char intent = 3; // absolute colorimetric
        putChunk(out, "sRGB", &intent, 1);
        putChunk(out, "cHRM",
                 u32s({31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000}));
    }
    std::vector<unsigned char> offsets = u32s({0, 0});
    offsets.push_back(0); // in pixels
    putChunk(out, "oFFs", offsets);
    putText(out, "Software", image.software);
    putText(out, "Title", image.title);
    putText(out, "oiio:ColorSpace", image.colorSpace);

    z_stream stream{};
    if (deflateInit(&stream, 6) != Z_OK) {
        reason = String("zlib cannot start");
        return false;
    }
    std::vector<unsigned char> rowBytes(rowSize), aboveBytes(rowSize), filtered;
    std::vector<unsigned char> candidates[5];
    std::vector<unsigned char> compressed;
    unsigned char buffer[1 << 16];
    bool ok = true;
    // Deflates what filtered holds, finishing the stream after the last row.
    const auto deflateAll = [&](bool last) {
        stream.next_in = filtered.data();
        stream.avail_in = uInt(filtered.size());
        int status = Z_OK;
        do {
            stream.next_out = buffer;
            stream.avail_out = sizeof buffer;
            status = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            if (status == Z_STREAM_ERROR)
                return false;
            compressed.insert(compressed.end(), buffer, buffer + (sizeof buffer - stream.avail_out));
        } while (stream.avail_out == 0 || (last && status != Z_STREAM_END));
        filtered.clear();
        return true;
    };
    const auto *bytes = static_cast<const unsigned char *>(image.pixels);
    const auto *samples = static_cast<const uint16_t *>(image.pixels);
    for (uint32_t y = 0; y < image.height && ok; ++y) {
        if (image.bits == 8) {
            std::memcpy(rowBytes.data(), bytes + y * rowSize, rowSize);
        } else {
            const uint16_t *row = samples + uint64_t(y) * image.width * image.channels;
            for (uint64_t i = 0; i < rowSize / 2; ++i) {
                rowBytes[2 * i] = uint8_t(row[i] >> 8);
                rowBytes[2 * i + 1] = uint8_t(row[i]);
            }
        }
        filterRow(rowBytes.data(), y ? aboveBytes.data() : nullptr, rowSize, bpp, candidates,
                  filtered);
        rowBytes.swap(aboveBytes);
        if (filtered.size() >= (1u << 20) || y + 1 == image.height)
            ok = deflateAll(y + 1 == image.height);
    }
    deflateEnd(&stream);
    if (!ok) {
        reason = String("zlib failed to compress the pixels");
        return false;
    }
    // The pixels in chunks of at most 64 KiB, which streaming readers take in one piece.
    constexpr uint64_t chunk = uint64_t(1) << 16;
    for (uint64_t at = 0; at < compressed.size(); at += chunk)
        putChunk(out, "IDAT", compressed.data() + at,
                 uint32_t(std::min<uint64_t>(chunk, compressed.size() - at)));
    putChunk(out, "IEND", nullptr, 0);
    return true;
}

} // namespace qx::vantu
