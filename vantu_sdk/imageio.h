#pragma once

// The image library behind one narrow interface. It lives in a module of its own
// (vantu_imageio.so), which the process loads on first use: the library and the hundreds of
// shared libraries it brings cost a third of a second at start and about 110 MiB of pages and
// heap, and a render that reads no texture and writes PNG or EXR never needs them.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qx::vantu_sdk::imageio {

// What a decoder read from an image file's header.
struct FileInfo {
    int32_t width = 0;
    int32_t height = 0;
    int32_t depth = 1;
    int32_t channels = 0;
    int32_t alphaChannel = -1;
    // The colour space the file declares, or empty.
    std::string colorSpace;
    float gamma = 2.2f;
    // The EXIF orientation, 0 when the file has none.
    int32_t orientation = 0;
};

// Converts colours between two colour spaces; safe to apply from several threads at once.
class ColorProcessor {
public:
    virtual ~ColorProcessor() = default;
    // count interleaved RGB pixels of three floats, in place.
    virtual void apply(float *rgb, uint64_t count) const = 0;
};
using ColorProcessorPtr = std::shared_ptr<const ColorProcessor>;

// A file opened for reading its pixels once.
class ImageReader {
public:
    virtual ~ImageReader() = default;
    virtual const FileInfo &info() const = 0;
    // All channels of the first image as floats, rows top to bottom. False when the pixels
    // cannot be read; the decoder's message is dropped.
    virtual bool readFloat(float *pixels) = 0;
};

// An image of any channel count kept in the library's own buffer, sampled per pixel.
class TextureBuffer {
public:
    virtual ~TextureBuffer() = default;
    // The header, known before read.
    virtual const FileInfo &info() const = 0;
    // Reads the pixels; false with the decoder's message (possibly empty) in error.
    virtual bool read(std::string &error) = 0;
    virtual int32_t channels() const = 0;
    // The first four channels of pixel (x, y), zeros outside the image.
    virtual void pixelBlack(int32_t x, int32_t y, float out[4]) const = 0;
    // Every channel at (x, y) in pixel units, bilinear or bicubic, wrapping periodically.
    virtual void interpolate(float x, float y, bool bicubic, float *all) const = 0;
};

// An image to encode: width x height pixels of channels interleaved values of the given
// source type, stored in the file as fileType.
struct EncodeRequest {
    enum class Type { UInt8, UInt16, Float };
    const char *path = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;
    Type fileType = Type::UInt8;
    Type sourceType = Type::UInt8;
    const void *pixels = nullptr;
    // String attributes of the file's description, in order.
    std::vector<std::pair<std::string, std::string>> attributes;
};

class Library {
public:
    virtual ~Library() = default;

    // The colour configuration the OCIO variable names, or the library's built-in one.
    virtual std::vector<std::string> colorSpaceNames() const = 0;
    virtual std::string parseColorSpace(const char *text) const = 0;
    // Null when the pair cannot be converted.
    virtual ColorProcessorPtr colorProcessor(const char *from, const char *to) const = 0;
    virtual std::vector<std::string> displayNames() const = 0;
    virtual std::string defaultDisplayName() const = 0;
    virtual std::vector<std::string> viewNames(const char *display) const = 0;
    virtual std::vector<std::string> lookNames() const = 0;

    // Null when the file cannot be opened; the decoder's message is dropped.
    virtual std::unique_ptr<ImageReader> openImage(const char *path) const = 0;
    // A buffer over the file, read through the library's shared cache; never null.
    virtual std::unique_ptr<TextureBuffer> openTexture(const char *path) const = 0;
    // The file's bytes in the format the path's extension names; false with the reason.
    virtual bool encode(const EncodeRequest &request, std::vector<unsigned char> &bytes,
                        std::string &error) const = 0;
};

// The entry point the module exports.
using EntryPoint = Library *(*)(int32_t interfaceVersion);
inline constexpr const char *s_entryPointName = "vantuImageIoLibrary";
inline constexpr int32_t s_interfaceVersion = 1;
inline constexpr const char *s_moduleFileName = "vantu_imageio.so";

// The library, loaded on the first call; null when the module is missing or does not load,
// which is logged once with the places searched.
Library *library();
// Whether the module has been loaded (without loading it).
bool libraryLoaded();

// The module at path, for tests of a missing or broken module: null with the reason.
Library *loadLibraryFrom(const std::string &path, std::string &reason);

} // namespace qx::vantu_sdk::imageio
