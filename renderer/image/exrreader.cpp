#include "renderer/image/exrreader.h"

#include "foundation/logging.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfVersion.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

namespace qx::vantu {

namespace {

constexpr const char *s_channelNames[] = {"R", "G", "B", "A"};

class ExrReader final : public vantu_sdk::imageio::ImageReader {
public:
    ExrReader(String path, std::unique_ptr<Imf::InputFile> file, int32_t channels)
        : m_path(std::move(path)), m_file(std::move(file))
    {
        const Imath::Box2i window = m_file->header().dataWindow();
        m_info.width = window.max.x - window.min.x + 1;
        m_info.height = window.max.y - window.min.y + 1;
        m_info.channels = channels;
        m_info.alphaChannel = channels == 4 ? 3 : -1;
        m_info.colorSpace = "Linear";
    }
    const vantu_sdk::imageio::FileInfo &info() const override { return m_info; }
    bool readFloat(float *pixels) override
    {
        try {
            // Halves widen to floats exactly, in the library as in the image library.
            const Imath::Box2i window = m_file->header().dataWindow();
            const size_t xStride = size_t(m_info.channels) * sizeof(float);
            const size_t yStride = xStride * size_t(m_info.width);
            char *origin = reinterpret_cast<char *>(pixels) -
                           ptrdiff_t(window.min.x) * ptrdiff_t(xStride) -
                           ptrdiff_t(window.min.y) * ptrdiff_t(yStride);
            Imf::FrameBuffer frame;
            for (int32_t c = 0; c < m_info.channels; ++c)
                frame.insert(s_channelNames[c],
                             Imf::Slice(Imf::FLOAT, origin + c * sizeof(float), xStride, yStride));
            m_file->setFrameBuffer(frame);
            m_file->readPixels(window.min.y, window.max.y);
            return true;
        } catch (const std::exception &error) {
            logError("Cannot read the OpenEXR image '%s': %s.", m_path.buf(), error.what());
        }
        return false;
    }

private:
    String m_path;
    std::unique_ptr<Imf::InputFile> m_file;
    vantu_sdk::imageio::FileInfo m_info;
};

// Whether the version field names a single-part scanline image of flat pixels.
bool plainScanlines(const String &path)
{
    std::unique_ptr<FILE, int (*)(FILE *)> file(std::fopen(path.buf(), "rb"), &std::fclose);
    unsigned char bytes[8];
    if (!file || std::fread(bytes, 1, sizeof(bytes), file.get()) != sizeof(bytes))
        return false;
    int version = 0;
    for (int i = 0; i < 4; ++i)
        version |= int(bytes[4 + i]) << (8 * i);
    return Imf::isImfMagic(reinterpret_cast<const char *>(bytes)) && !Imf::isTiled(version) &&
           !Imf::isMultiPart(version) && !Imf::isNonImage(version);
}

// The number of channels when they are R, G, B and perhaps A, each a half or a float sampled at
// every pixel; 0 otherwise.
int32_t rgbChannels(const Imf::ChannelList &channels)
{
    int32_t count = 0;
    for (Imf::ChannelList::ConstIterator it = channels.begin(); it != channels.end(); ++it) {
        const Imf::Channel &channel = it.channel();
        bool known = false;
        for (const char *name : s_channelNames)
            known = known || std::strcmp(it.name(), name) == 0;
        if (!known || channel.xSampling != 1 || channel.ySampling != 1 ||
            (channel.type != Imf::HALF && channel.type != Imf::FLOAT))
            return 0;
        ++count;
    }
    for (int32_t c = 0; c < 3; ++c)
        if (!channels.findChannel(s_channelNames[c]))
            return 0;
    return count;
}

// Whether the header holds a field the image library reads into its colour space, gamma or
// orientation.
bool describesItsColours(const Imf::Header &header)
{
    for (Imf::Header::ConstIterator it = header.begin(); it != header.end(); ++it)
        if (std::strncmp(it.name(), "oiio:", 5) == 0 || std::strcmp(it.name(), "Orientation") == 0)
            return true;
    return false;
}

} // namespace

ImageOpen openExr(const String &path)
{
    ImageOpen open;
    if (!plainScanlines(path))
        return open;
    try {
        auto file = std::make_unique<Imf::InputFile>(path.buf());
        const Imf::Header &header = file->header();
        const int32_t channels = rgbChannels(header.channels());
        if (channels == 0 || header.dataWindow() != header.displayWindow() ||
            describesItsColours(header))
            return open;
        open.claimed = true;
        open.reader = std::make_unique<ExrReader>(path, std::move(file), channels);
    } catch (const std::exception &) {
        // A header OpenEXR cannot read is the image library's to refuse, as before.
        open.claimed = false;
        open.reader.reset();
    }
    return open;
}

} // namespace qx::vantu
