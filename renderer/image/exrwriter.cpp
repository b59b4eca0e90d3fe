#include "renderer/image/exrwriter.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <Imath/half.h>

#include <cstring>
#include <exception>
#include <vector>

namespace qx::vantu {

namespace {

// The encoder's output kept in memory: the caller stores it through its own file code.
class MemoryStream final : public Imf::OStream {
public:
    explicit MemoryStream(std::vector<unsigned char> &bytes)
        : Imf::OStream("memory"), m_bytes(bytes), m_start(bytes.size())
    {
    }
    void write(const char c[], int n) override
    {
        const uint64_t end = m_position + uint64_t(n);
        if (m_start + end > m_bytes.size())
            m_bytes.resize(m_start + end);
        std::memcpy(m_bytes.data() + m_start + m_position, c, uint64_t(n));
        m_position = end;
    }
    uint64_t tellp() override { return m_position; }
    void seekp(uint64_t position) override { m_position = position; }

private:
    std::vector<unsigned char> &m_bytes;
    uint64_t m_start;
    uint64_t m_position = 0;
};

} // namespace

bool encodeExr(const ExrImage &image, std::vector<unsigned char> &out, String &reason)
{
    if (image.width == 0 || image.height == 0 || image.width > 0x7fffffffu ||
        image.height > 0x7fffffffu || !image.pixels) {
        reason = String("an EXR image needs pixels");
        return false;
    }
    try {
        Imf::Header header(int(image.width), int(image.height));
        header.compression() = Imf::ZIP_COMPRESSION;
        const Imf::PixelType type = image.half ? Imf::HALF : Imf::FLOAT;
        for (const char *name : {"R", "G", "B"})
            header.channels().insert(name, Imf::Channel(type));
        for (const auto &[name, value] : image.attributes)
            header.insert(name.buf(), Imf::StringAttribute(value.buf()));

        // The library stores a frame buffer only in the file's own types: halves are rounded
        // here, to the nearest (even).
        std::vector<Imath::half> halves;
        if (image.half) {
            halves.resize(uint64_t(image.width) * image.height * 3);
            for (uint64_t i = 0; i < halves.size(); ++i)
                halves[i] = Imath::half(image.pixels[i]);
        }
        const size_t sample = image.half ? sizeof(Imath::half) : sizeof(float);
        const size_t xStride = 3 * sample;
        const size_t yStride = xStride * image.width;
        char *base = image.half ? reinterpret_cast<char *>(halves.data())
                                : reinterpret_cast<char *>(const_cast<float *>(image.pixels));
        Imf::FrameBuffer frame;
        for (int c = 0; c < 3; ++c)
            frame.insert(c == 0 ? "R" : c == 1 ? "G" : "B",
                         Imf::Slice(type, base + c * sample, xStride, yStride));
        MemoryStream stream(out);
        Imf::OutputFile file(stream, header);
        file.setFrameBuffer(frame);
        file.writePixels(int(image.height));
    } catch (const std::exception &error) {
        reason = String(error.what());
        return false;
    }
    return true;
}

} // namespace qx::vantu
