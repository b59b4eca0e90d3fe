#pragma once

#include "foundation/string.h"

#include <cstdint>

namespace qx::vantu {

// Errors of a denoiser device, by code.
enum class DenoiseError : int32_t {
    None = 0,
    Unknown = 1,
    InvalidArgument = 2,
    InvalidOperation = 3,
    OutOfMemory = 4,
    UnsupportedHardware = 5,
    Cancelled = 6,
};

// Guides this far apart (squared distance over mean albedo and normal) belong to different
// surfaces: the filter fits nothing across them.
constexpr float DenoiseSameSurface = 0.01f;

// The device of the denoiser: keeps the first error of its filters until it is fetched.
class DenoiseDevice {
public:
    void commit() { m_committed = true; }
    bool committed() const { return m_committed; }
    // The pending error and its message; clears it.
    DenoiseError getError(String *message);
    // Records an error unless one is pending already.
    void setError(DenoiseError error, const char *message);

private:
    DenoiseError m_error = DenoiseError::None;
    String m_message;
    bool m_committed = false;
};

// The "RT" filter: a local-linear regression of a colour image on optional albedo and normal
// images (three floats per pixel each, of any scale), writing the denoised colour to the output
// image, which may be the colour image itself. Images are shared: the filter reads and writes
// the caller's memory. Failures are recorded on the device.
class DenoiseFilter {
public:
    // An unknown type records InvalidArgument; such a filter refuses to execute.
    DenoiseFilter(DenoiseDevice &device, const char *type);

    // name: "color", "albedo", "normal" or "output". Strides in bytes; 0 means packed.
    void setSharedImage(const char *name, float *data, uint32_t width, uint32_t height,
                        uint64_t byteOffset, uint64_t pixelStride, uint64_t rowStride);
    // "hdr": the colour holds values above 1 (the filter then works on v / (1 + v)). Without
    // it the colour is fitted up to 1 and its output clamped to [0, 1]; light above 1 is not
    // fitted but spread over its surface and added, so the output exceeds 1 only near input
    // that did, and the caller clamps it.
    void set1b(const char *name, bool value);
    // "alignement" and "overlap" are accepted for the tile layout and change nothing here.
    void set1i(const char *name, int value);
    void commit();
    void execute();

private:
    struct Image {
        float *data = nullptr;
        uint32_t width = 0;
        uint32_t height = 0;
        uint64_t pixelStride = 12;
        uint64_t rowStride = 0;

        float *pixel(uint32_t x, uint32_t y) const
        {
            return reinterpret_cast<float *>(reinterpret_cast<uint8_t *>(data) + y * rowStride +
                                             x * pixelStride);
        }
    };

    DenoiseDevice &m_device;
    bool m_valid = false;
    bool m_committed = false;
    bool m_hdr = false;
    Image m_color, m_albedo, m_normal, m_output;
};

} // namespace qx::vantu
