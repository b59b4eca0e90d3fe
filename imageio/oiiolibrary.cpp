// The image library module: every use of OpenImageIO in the program, behind the interface of
// vantu_sdk/imageio.h. The program loads it on first use.

#include "vantu_sdk/imageio.h"

#include <OpenImageIO/color.h>
#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagecache.h>
#include <OpenImageIO/imageio.h>

#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qx::vantu_sdk::imageio {

namespace {

// Drops the library's error texts: an error left pending is printed at process exit.
void clearErrors(OIIO::ImageInput *input = nullptr)
{
    if (input)
        (void)input->geterror();
    (void)OIIO::geterror();
}

FileInfo infoOf(const OIIO::ImageSpec &spec)
{
    FileInfo info;
    info.width = spec.width;
    info.height = spec.height;
    info.depth = spec.depth;
    info.channels = spec.nchannels;
    info.alphaChannel = spec.alpha_channel;
    info.colorSpace = spec.get_string_attribute("oiio:ColorSpace", "");
    info.gamma = spec.get_float_attribute("oiio:Gamma", 2.2f);
    info.orientation = spec.get_int_attribute("Orientation", 0);
    return info;
}

OIIO::TypeDesc typeOf(EncodeRequest::Type type)
{
    switch (type) {
    case EncodeRequest::Type::UInt8:
        return OIIO::TypeDesc::UINT8;
    case EncodeRequest::Type::UInt16:
        return OIIO::TypeDesc::UINT16;
    case EncodeRequest::Type::Float:
        break;
    }
    return OIIO::TypeDesc::FLOAT;
}

std::string orUnspecified(const std::string &text)
{
    return text.empty() ? std::string("<unspecified>") : text;
}

class OiioColorProcessor final : public ColorProcessor {
public:
    explicit OiioColorProcessor(OIIO::ColorProcessorHandle handle) : m_handle(std::move(handle))
    {
    }
    void apply(float *rgb, uint64_t count) const override
    {
        // In rows of at most 2^20 pixels: the library takes the width as an int.
        constexpr uint64_t row = uint64_t(1) << 20;
        for (uint64_t done = 0; done < count; done += row) {
            const uint64_t n = std::min(row, count - done);
            m_handle->apply(rgb + done * 3, int(n), 1, 3, sizeof(float), 3 * sizeof(float),
                            OIIO::stride_t(n * 3 * sizeof(float)));
        }
    }

private:
    OIIO::ColorProcessorHandle m_handle;
};

class OiioReader final : public ImageReader {
public:
    explicit OiioReader(std::unique_ptr<OIIO::ImageInput> input)
        : m_input(std::move(input)), m_info(infoOf(m_input->spec()))
    {
    }
    ~OiioReader() override
    {
        m_input->close();
        clearErrors(m_input.get());
    }
    const FileInfo &info() const override { return m_info; }
    bool readFloat(float *pixels) override
    {
        try {
            if (m_input->read_image(0, 0, 0, m_info.channels, OIIO::TypeDesc::FLOAT, pixels))
                return true;
        } catch (const std::exception &) {
        }
        clearErrors(m_input.get());
        return false;
    }

private:
    std::unique_ptr<OIIO::ImageInput> m_input;
    FileInfo m_info;
};

class OiioTexture final : public TextureBuffer {
public:
    explicit OiioTexture(const char *path)
    {
        // Read through the library's shared cache, whose limits the module set at load.
        m_buf.reset(path, 0, 0, nullptr, nullptr, nullptr);
        m_info = infoOf(m_buf.spec());
    }
    const FileInfo &info() const override { return m_info; }
    bool read(std::string &error) override
    {
        if (m_buf.read(0, 0, false, OIIO::TypeDesc::UNKNOWN)) {
            m_info = infoOf(m_buf.spec());
            return true;
        }
        error = m_buf.geterror();
        clearErrors();
        return false;
    }
    int32_t channels() const override { return m_buf.nchannels(); }
    void pixelBlack(int32_t x, int32_t y, float out[4]) const override
    {
        m_buf.getpixel(x, y, 0, out, 4, OIIO::ImageBuf::WrapBlack);
    }
    void interpolate(float x, float y, bool bicubic, float *all) const override
    {
        if (bicubic)
            m_buf.interppixel_bicubic(x, y, all, OIIO::ImageBuf::WrapPeriodic);
        else
            m_buf.interppixel(x, y, all, OIIO::ImageBuf::WrapPeriodic);
    }

private:
    OIIO::ImageBuf m_buf;
    FileInfo m_info;
};

class OiioLibrary final : public Library {
public:
    OiioLibrary()
    {
        // The process-wide shared cache serves every buffer read from a file without a cache
        // of its own, so its limits govern texture reads.
        if (OIIO::ImageCache *cache = OIIO::ImageCache::create(true)) {
            cache->attribute("max_memory_MB", 4096);
            cache->attribute("max_errors_per_file", 1);
        }
    }

    std::vector<std::string> colorSpaceNames() const override
    {
        const OIIO::ColorConfig &configuration = config();
        std::vector<std::string> names;
        for (int i = 0; i < configuration.getNumColorSpaces(); ++i) {
            const char *name = configuration.getColorSpaceNameByIndex(i);
            if (name && *name)
                names.emplace_back(name);
        }
        return names;
    }

    std::string parseColorSpace(const char *text) const override
    {
        return std::string(config().parseColorSpaceFromString(text ? text : ""));
    }

    ColorProcessorPtr colorProcessor(const char *from, const char *to) const override
    {
        OIIO::ColorProcessorHandle handle;
        {
            // The shared configuration makes one processor at a time.
            std::lock_guard lock(m_processorsMutex);
            handle = config().createColorProcessor(from, to, "", "");
        }
        if (!handle)
            return nullptr;
        return std::make_shared<const OiioColorProcessor>(std::move(handle));
    }

    std::vector<std::string> displayNames() const override
    {
        const OIIO::ColorConfig &configuration = config();
        std::vector<std::string> names;
        for (int i = 0; i < configuration.getNumDisplays(); ++i)
            if (const char *name = configuration.getDisplayNameByIndex(i))
                names.emplace_back(name);
        return names;
    }

    std::string defaultDisplayName() const override
    {
        const char *name = config().getDefaultDisplayName();
        return name ? std::string(name) : std::string();
    }

    std::vector<std::string> viewNames(const char *display) const override
    {
        const OIIO::ColorConfig &configuration = config();
        std::vector<std::string> names;
        const std::string shown(display ? display : "");
        for (int i = 0; i < configuration.getNumViews(shown); ++i)
            if (const char *name = configuration.getViewNameByIndex(shown, i))
                names.emplace_back(name);
        return names;
    }

    std::vector<std::string> lookNames() const override
    {
        const OIIO::ColorConfig &configuration = config();
        std::vector<std::string> names;
        for (int i = 0; i < configuration.getNumLooks(); ++i)
            if (const char *name = configuration.getLookNameByIndex(i))
                names.emplace_back(name);
        return names;
    }

    std::unique_ptr<ImageReader> openImage(const char *path) const override
    {
        try {
            std::unique_ptr<OIIO::ImageInput> input = OIIO::ImageInput::open(path);
            if (!input) {
                clearErrors();
                return nullptr;
            }
            return std::make_unique<OiioReader>(std::move(input));
        } catch (const std::exception &) {
            clearErrors();
            return nullptr;
        }
    }

    std::unique_ptr<TextureBuffer> openTexture(const char *path) const override
    {
        return std::make_unique<OiioTexture>(path);
    }

    bool encode(const EncodeRequest &request, std::vector<unsigned char> &bytes,
                std::string &error) const override
    {
        std::unique_ptr<OIIO::ImageOutput> output = OIIO::ImageOutput::create(request.path);
        if (!output) {
            error = "OIIO failed to create output file: " + orUnspecified(OIIO::geterror());
            return false;
        }
        OIIO::ImageSpec spec(request.width, request.height, request.channels,
                             typeOf(request.fileType));
        for (const auto &[name, value] : request.attributes)
            spec.attribute(name, value);
        // Encoded in memory: some of the library's writers (PNG) report no failed write, so
        // the caller stores the bytes with its own file code.
        OIIO::Filesystem::IOVecOutput encoded;
        if (!output->supports("ioproxy") || !output->set_ioproxy(&encoded) ||
            !output->open(request.path, spec, OIIO::ImageOutput::Create)) {
            error = "OIIO failed to open output file: " + orUnspecified(output->geterror());
            return false;
        }
        if (!output->write_image(typeOf(request.sourceType), request.pixels)) {
            error = "OIIO failed to write output file: " + orUnspecified(output->geterror());
            output->close();
            return false;
        }
        if (!output->close()) {
            error = "OIIO failed to close output file: " + orUnspecified(output->geterror());
            return false;
        }
        bytes = encoded.buffer();
        return true;
    }

private:
    // Made on first use with an empty name: the library then reads the configuration that
    // OCIO names, or uses its built-in one.
    static const OIIO::ColorConfig &config()
    {
        static const OIIO::ColorConfig s_config("");
        return s_config;
    }

    mutable std::mutex m_processorsMutex;
};

} // namespace

} // namespace qx::vantu_sdk::imageio

extern "C" __attribute__((visibility("default"))) qx::vantu_sdk::imageio::Library *
vantuImageIoLibrary(int32_t interfaceVersion)
{
    using namespace qx::vantu_sdk::imageio;
    if (interfaceVersion != s_interfaceVersion)
        return nullptr;
    static OiioLibrary *s_library = new OiioLibrary();
    return s_library;
}
