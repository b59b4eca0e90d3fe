#pragma once

#include "foundation/refcounted.h"

#include <cstdint>
#include <memory>

namespace qx::vantu_sdk {

namespace impl {

// A view of an image's pixels that whoever built it owns; valid only while the notification
// that carries it runs, unless pixels is set. Usable only when width, height, rgba and rgb are
// all set.
class Image : public RefCounted {
public:
    uint64_t width = 0;
    uint64_t height = 0;
    // Width and height, and column and row of the first pixel, of the rendered region; all 0
    // when the whole frame was rendered.
    int32_t regionSize[2] = {0, 0};
    int32_t regionOrigin[2] = {0, 0};
    // Four 8-bit channels red, green, blue, alpha per pixel, row after row.
    const uint8_t *rgba = nullptr;
    // Three floats red, green, blue per pixel.
    const float *rgb = nullptr;
    // When set, the owner of rgba and rgb lends them: they stay valid and unchanged as long as
    // this is held, so that a receiver may keep them instead of copying them.
    std::shared_ptr<const void> pixels;
};

} // namespace impl

// Counted handle of an image view; copies share it.
class Image : public RefersTo<IRefCounted> {
public:
    Image() = default;
    explicit Image(impl::Image *image) : RefersTo(image) {}

    // The record; null for an empty handle.
    impl::Image *record() const { return static_cast<impl::Image *>(m_ptr); }
    bool usable() const
    {
        const impl::Image *image = record();
        return image && image->width && image->height && image->rgba && image->rgb;
    }
};

} // namespace qx::vantu_sdk
