#include "renderer/image/hdrreader.h"

#include "foundation/logging.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace qx::vantu {

namespace {

// Longer headers are left to the image library, which decides about them as before.
constexpr size_t s_maxHeader = 64 * 1024;

struct FileCloser {
    void operator()(FILE *file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// A decimal number that fits an int32 and ends the text where expected.
bool parseDimension(const char *&text, int64_t &value)
{
    if (*text < '0' || *text > '9')
        return false;
    value = 0;
    while (*text >= '0' && *text <= '9') {
        value = value * 10 + (*text - '0');
        if (value > 0x7fffffff)
            return false;
        ++text;
    }
    return true;
}

// Mantissas scaled by 2^(e - 136) exactly, as the image library converts them: a zero exponent
// is black, and no half-unit offset is added.
void toFloat(const unsigned char *rgbe, float *out)
{
    if (rgbe[3] == 0) {
        out[0] = out[1] = out[2] = 0.0f;
        return;
    }
    const float scale = std::ldexp(1.0f, int(rgbe[3]) - (128 + 8));
    out[0] = float(rgbe[0]) * scale;
    out[1] = float(rgbe[1]) * scale;
    out[2] = float(rgbe[2]) * scale;
}

class RadianceReader final : public vantu_sdk::imageio::ImageReader {
public:
    RadianceReader(String path, FilePtr file, int32_t width, int32_t height)
        : m_path(std::move(path)), m_file(std::move(file))
    {
        m_info.width = width;
        m_info.height = height;
        m_info.channels = 3;
        m_info.colorSpace = "linear";
        // Rows top to bottom, columns left to right.
        m_info.orientation = 1;
    }
    const vantu_sdk::imageio::FileInfo &info() const override { return m_info; }
    bool readFloat(float *pixels) override
    {
        std::string reason;
        try {
            if (decode(pixels, reason))
                return true;
        } catch (const std::exception &) {
            reason = "out of memory";
        }
        logError("Cannot read the Radiance image '%s': %s.", m_path.buf(), reason.c_str());
        return false;
    }

private:
    // The rest of the file: its size bounds the allocation, whatever the header declares.
    bool readRest(std::vector<unsigned char> &bytes)
    {
        const long start = std::ftell(m_file.get());
        if (start < 0 || std::fseek(m_file.get(), 0, SEEK_END) != 0)
            return false;
        const long end = std::ftell(m_file.get());
        if (end < start || std::fseek(m_file.get(), start, SEEK_SET) != 0)
            return false;
        bytes.resize(size_t(end - start));
        return std::fread(bytes.data(), 1, bytes.size(), m_file.get()) == bytes.size();
    }

    bool decode(float *pixels, std::string &reason)
    {
        std::vector<unsigned char> bytes;
        if (!readRest(bytes)) {
            reason = "the file cannot be read";
            return false;
        }
        const uint64_t width = uint64_t(m_info.width);
        const uint64_t height = uint64_t(m_info.height);
        const unsigned char *at = bytes.data();
        const unsigned char *end = at + bytes.size();
        const auto flat = [&](uint64_t count, float *out) {
            if (uint64_t(end - at) / 4 < count) {
                reason = "the file is truncated";
                return false;
            }
            for (uint64_t i = 0; i < count; ++i, at += 4, out += 3)
                toFloat(at, out);
            return true;
        };
        // Scanlines of other widths cannot be run-length encoded.
        if (width < 8 || width > 0x7fff)
            return flat(width * height, pixels);

        std::vector<unsigned char> line(width * 4);
        for (uint64_t y = 0; y < height; ++y) {
            float *row = pixels + y * width * 3;
            if (end - at < 4) {
                reason = "the file is truncated";
                return false;
            }
            if (at[0] != 2 || at[1] != 2 || (at[2] & 0x80) != 0)
                // A scanline without the run-length mark: this and every later pixel is flat.
                return flat((height - y) * width, row);
            if ((uint64_t(at[2]) << 8 | at[3]) != width) {
                reason = "a scanline's width is not the image's";
                return false;
            }
            at += 4;
            // Each of the four components in turn, as runs and literal spans.
            for (uint64_t component = 0; component < 4; ++component) {
                uint64_t x = 0;
                while (x < width) {
                    if (at == end) {
                        reason = "the file is truncated";
                        return false;
                    }
                    uint64_t count = *at++;
                    const bool run = count > 128;
                    if (run)
                        count -= 128;
                    if (count == 0 || count > width - x) {
                        reason = "a run overruns its scanline";
                        return false;
                    }
                    if (uint64_t(end - at) < (run ? 1 : count)) {
                        reason = "the file is truncated";
                        return false;
                    }
                    for (uint64_t i = 0; i < count; ++i, ++x)
                        line[x * 4 + component] = run ? *at : at[i];
                    at += run ? 1 : count;
                }
            }
            for (uint64_t x = 0; x < width; ++x)
                toFloat(&line[x * 4], row + x * 3);
        }
        return true;
    }

    String m_path;
    FilePtr m_file;
    vantu_sdk::imageio::FileInfo m_info;
};

// One header line without its newline; false at the end of the file or past the header limit.
bool readLine(FILE *file, std::string &line, size_t &total)
{
    line.clear();
    for (int c; (c = std::fgetc(file)) != EOF;) {
        if (++total > s_maxHeader)
            return false;
        if (c == '\n')
            return true;
        line.push_back(char(c));
    }
    return false;
}

} // namespace

ImageOpen openRadiance(const String &path)
{
    ImageOpen open;
    FilePtr file(std::fopen(path.buf(), "rb"));
    if (!file)
        return open;
    std::string line;
    size_t total = 0;
    if (!readLine(file.get(), line, total) || (line != "#?RADIANCE" && line != "#?RGBE"))
        return open;
    open.claimed = true;
    const auto broken = [&](const char *reason) {
        open.error = String::format("The Radiance image '%s' %s.", path.buf(), reason);
        return std::move(open);
    };
    bool rgbe = false;
    for (;;) {
        if (!readLine(file.get(), line, total)) {
            if (total > s_maxHeader) {
                open.claimed = false;
                return open;
            }
            return broken("ends inside its header");
        }
        if (line.empty())
            break;
        rgbe = rgbe || line == "FORMAT=32-bit_rle_rgbe";
        // Header fields the image library would apply, or formats other than RGBE, stay its
        // decision.
        const bool other = line != "FORMAT=32-bit_rle_rgbe" &&
                           (line.rfind("FORMAT=", 0) == 0 || line.rfind("GAMMA=", 0) == 0 ||
                            line.rfind("EXPOSURE=", 0) == 0 || line.rfind("PRIMARIES=", 0) == 0 ||
                            line.rfind("COLORCORR=", 0) == 0);
        if (other) {
            open.claimed = false;
            return open;
        }
    }
    if (!readLine(file.get(), line, total))
        return broken("has no resolution line");
    // Only rows top to bottom and columns left to right, written as the writers write them, are
    // ours: other orientations and spellings (and a file without its format, which the image
    // library refuses) are the library's to read or refuse as before.
    if (!rgbe || line.rfind("-Y ", 0) != 0 || line[3] < '0' || line[3] > '9') {
        open.claimed = false;
        return open;
    }
    const char *text = line.c_str() + 3;
    int64_t height = 0, width = 0;
    if (!parseDimension(text, height))
        return broken("declares too many rows");
    if (std::strncmp(text, " +X ", 4) != 0 || text[4] < '0' || text[4] > '9') {
        open.claimed = false;
        return open;
    }
    text += 4;
    if (!parseDimension(text, width))
        return broken("declares too many columns");
    if (*text != '\0') {
        open.claimed = false;
        return open;
    }
    if (width == 0 || height == 0)
        return broken("declares no pixels");
    open.reader =
        std::make_unique<RadianceReader>(path, std::move(file), int32_t(width), int32_t(height));
    return open;
}

} // namespace qx::vantu
