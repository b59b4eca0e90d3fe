#pragma once

#include "renderer/image/image.h"
#include "renderer/image/imagefilespec.h"

#include "foundation/path.h"
#include "foundation/string.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace qx::vantu {

class ImageFileSystem;

// A handle holding at most one cached Image. Copies share it; the last handle to let go of
// an image releases it and removes it from its cache.
class ImageSmart {
public:
    ImageSmart() = default;
    ImageSmart(const ImageSmart &other);
    ImageSmart(ImageSmart &&other) noexcept;
    ImageSmart &operator=(const ImageSmart &other);
    ImageSmart &operator=(ImageSmart &&other) noexcept;
    ~ImageSmart();

    Image *get() const { return m_image; }
    Image *operator->() const { return m_image; }
    explicit operator bool() const { return m_image != nullptr; }
    // Lets go of the image.
    void reset();

private:
    friend class ImageFileSystem;
    // Holds an image whose refs already count this handle.
    explicit ImageSmart(Image *counted) : m_image(counted) {}

    Image *m_image = nullptr;
};

// Loads image files as float RGB or RGBA once and shares each loaded image among all who ask
// for the same file while somebody holds it; a file whose modification time changed is
// loaded again. Safe for use from any thread; decoding runs outside the lock.
class ImageFileSystem {
public:
    enum EnumResult : int32_t {
        Ok = 0,          // the file was read now
        Cached = 1,      // a loaded copy was shared
        NotFound = 2,    // no existing file that is not a directory
        CannotOpen = 3,  // the decoder cannot open the file
        CannotRead = 4,  // the decoder cannot read the pixels, or they do not fit in memory
        Unsupported = 5, // neither 3 nor 4 channels, or not a flat image
        TooLarge = 6     // more pixels than s_maxPixels
    };

    // The most pixels an image file may declare. The declaration alone decides how much a
    // decoder allocates, and a file of a few bytes can declare gigabytes, so larger images
    // are refused before anything is allocated for them (2^29: 32768 x 16384).
    static constexpr uint64_t s_maxPixels = uint64_t(1) << 29;
    static bool withinLimit(int64_t width, int64_t height, int64_t depth = 1);
    // "Image '<path>' declares W x H pixels, more than the image cache can hold."
    static String tooLargeMessage(const String &path, int64_t width, int64_t height);

    static constexpr uint32_t s_bucketCount = 8191;

    ImageFileSystem();
    // Images still held keep working: they are detached and freed by their last handle.
    ~ImageFileSystem();
    ImageFileSystem(const ImageFileSystem &) = delete;
    ImageFileSystem &operator=(const ImageFileSystem &) = delete;

    // True for Ok and Cached: out holds the image and spec describes it. On false out is
    // empty and spec is an empty description; a file over the limit is logged as such.
    bool read(ImageSmart &out, ImageFileSpec &spec, EnumResult &result, const String &path);

private:
    friend class ImageSmart;

    struct FileEntry {
        fs::Path path;
        Image *image = nullptr;
        ImageFileSpec spec;
    };
    using HashEntry = std::vector<std::unique_ptr<FileEntry>>;

    // Lets go of one handle of image; the last one frees it and removes its entry.
    static void letGo(Image *image);
    void lock();

    std::vector<HashEntry> m_buckets;
    std::mutex m_mutex;
};

// The process-wide cache of the file-texture nodes.
ImageFileSystem &GlobalImageFileSystem();

} // namespace qx::vantu
