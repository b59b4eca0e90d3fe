#include "renderer/image/imagefilesystem.h"

#include "renderer/image/exrreader.h"
#include "renderer/image/hdrreader.h"

#include "foundation/floatenv.h"
#include "foundation/logging.h"

#include "vantu_sdk/imageio.h"

#include <exception>
#include <thread>
#include <utility>

namespace qx::vantu {

namespace {

// The formats image domes come in are read by our own decoders: loading the image library
// and the shared libraries behind it costs a third of a second at a render's start.
ImageOpen openOwnReader(const String &path)
{
    ImageOpen open = openRadiance(path);
    return open.claimed ? std::move(open) : openExr(path);
}

} // namespace

ImageSmart::ImageSmart(const ImageSmart &other) : m_image(other.m_image)
{
    // The other handle holds a reference, so the count cannot be 0 here.
    if (m_image)
        m_image->refs.fetch_add(1);
}

ImageSmart::ImageSmart(ImageSmart &&other) noexcept : m_image(std::exchange(other.m_image, nullptr))
{
}

ImageSmart &ImageSmart::operator=(const ImageSmart &other)
{
    if (other.m_image == m_image)
        return *this;
    ImageSmart copy(other);
    std::swap(m_image, copy.m_image);
    return *this;
}

ImageSmart &ImageSmart::operator=(ImageSmart &&other) noexcept
{
    if (this != &other) {
        reset();
        m_image = std::exchange(other.m_image, nullptr);
    }
    return *this;
}

ImageSmart::~ImageSmart()
{
    reset();
}

void ImageSmart::reset()
{
    if (Image *image = std::exchange(m_image, nullptr))
        ImageFileSystem::letGo(image);
}

ImageFileSystem::ImageFileSystem()
{
    try {
        m_buckets.resize(s_bucketCount);
    } catch (const std::exception &) {
        logError("Cannot create the image-file cache: out of memory.");
    }
}

ImageFileSystem::~ImageFileSystem()
{
    lock();
    for (HashEntry &bucket : m_buckets)
        for (const std::unique_ptr<FileEntry> &entry : bucket)
            if (entry->image)
                entry->image->owner = nullptr;
    m_buckets.clear();
    m_mutex.unlock();
}

void ImageFileSystem::lock()
{
    // The lock is held for a few instructions only; spinning avoids sleeping in the kernel.
    while (!m_mutex.try_lock())
        std::this_thread::yield();
}

void ImageFileSystem::letGo(Image *image)
{
    // Counts fall to 0 only under the owner's lock, and lookups raise them only under it, so
    // a lookup never hands out an image that is being freed.
    int32_t current = image->refs.load();
    while (current > 1)
        if (image->refs.compare_exchange_weak(current, current - 1))
            return;

    ImageFileSystem *owner = image->owner;
    if (!owner) {
        if (image->refs.fetch_sub(1) == 1)
            delete image;
        return;
    }
    owner->lock();
    if (image->refs.fetch_sub(1) != 1) {
        owner->m_mutex.unlock();
        return;
    }
    if (image->bucket < owner->m_buckets.size()) {
        HashEntry &bucket = owner->m_buckets[image->bucket];
        for (std::unique_ptr<FileEntry> &entry : bucket)
            if (entry->image == image) {
                // A stale entry refreshed meanwhile points at its newer image instead.
                entry = std::move(bucket.back());
                bucket.pop_back();
                break;
            }
    }
    image->owner = nullptr;
    owner->m_mutex.unlock();
    delete image;
}

bool ImageFileSystem::withinLimit(int64_t width, int64_t height, int64_t depth)
{
    if (width <= 0 || height <= 0 || depth <= 0)
        return true;
    // Each factor is below 2^31, so no product of two overflows before the test.
    const uint64_t area = uint64_t(width) * uint64_t(height);
    return area <= s_maxPixels && area * uint64_t(depth) <= s_maxPixels;
}

String ImageFileSystem::tooLargeMessage(const String &path, int64_t width, int64_t height)
{
    return String::format("Image '%s' declares %lld x %lld pixels, more than the image cache "
                          "can hold.",
                          path.buf(), static_cast<long long>(width),
                          static_cast<long long>(height));
}

bool ImageFileSystem::read(ImageSmart &out, ImageFileSpec &spec, EnumResult &result,
                           const String &path)
{
    spec = ImageFileSpec();
    auto fail = [&](EnumResult code) {
        out.reset();
        result = code;
        return false;
    };

    const fs::Path resolved(path, true);
    if (!resolved.exists() || resolved.kind() == fs::PathKind::Directory)
        return fail(NotFound);
    if (m_buckets.empty())
        return fail(CannotRead);
    const String &canonical = resolved.canonicalText();
    const uint32_t bucketIndex = uint32_t(canonical.hash() % s_bucketCount);

    lock();
    for (const std::unique_ptr<FileEntry> &entry : m_buckets[bucketIndex]) {
        if (entry->image && entry->path.canonicalText() == canonical &&
            entry->path.modifiedTime() == resolved.modifiedTime()) {
            // Counted and copied before the lock goes: once it is released the entry may be
            // removed or refreshed by another thread.
            entry->image->refs.fetch_add(1);
            ImageSmart found(entry->image);
            ImageFileSpec foundSpec = entry->spec;
            m_mutex.unlock();
            out = std::move(found);
            spec = std::move(foundSpec);
            result = Cached;
            return true;
        }
    }
    m_mutex.unlock();

    // Decoders may raise floating-point exception flags; the worker pool checks those flags
    // after each job, so a decode must leave the caller's environment as it found it.
    FloatEnvironmentHold floatEnvironment;
    std::unique_ptr<vantu_sdk::imageio::ImageReader> input;
    std::unique_ptr<Image> image;
    std::shared_ptr<ImageFileSpec::Record> record;
    try {
        ImageOpen own = openOwnReader(canonical);
        if (own.claimed && !own.reader) {
            logError("%s", own.error.buf());
            return fail(CannotOpen);
        }
        input = std::move(own.reader);
        if (!own.claimed) {
            vantu_sdk::imageio::Library *library = vantu_sdk::imageio::library();
            if (!library)
                return fail(CannotOpen);
            input = library->openImage(canonical.buf());
        }
        if (!input)
            return fail(CannotOpen);
        record = std::make_shared<ImageFileSpec::Record>();
        record->info = input->info();
        const vantu_sdk::imageio::FileInfo &fileSpec = record->info;
        // Volumes and images without pixels would not fit the width x height buffer.
        if ((fileSpec.channels != 3 && fileSpec.channels != 4) || fileSpec.depth > 1 ||
            fileSpec.width <= 0 || fileSpec.height <= 0)
            return fail(Unsupported);
        if (!withinLimit(fileSpec.width, fileSpec.height)) {
            logError("%s", tooLargeMessage(canonical, fileSpec.width, fileSpec.height).buf());
            return fail(TooLarge);
        }
        image = std::make_unique<Image>();
        const uint2 size{uint32_t(fileSpec.width), uint32_t(fileSpec.height)};
        if (!image->create(size,
                           fileSpec.channels == 4 ? Image::TypeRgbaFloat : Image::TypeRgbFloat))
            return fail(CannotRead);
        if (!input->readFloat(reinterpret_cast<float *>(image->data)))
            return fail(CannotRead);
        input.reset();
    } catch (const std::exception &) {
        return fail(CannotRead);
    }

    Image *loaded = image.release();
    loaded->owner = this;
    loaded->bucket = bucketIndex;
    loaded->refs.store(1);
    ImageFileSpec loadedSpec(record);
    lock();
    // The entry is looked up again: another thread may have removed or refreshed the stale
    // one found before decoding.
    HashEntry &bucket = m_buckets[bucketIndex];
    FileEntry *target = nullptr;
    for (const std::unique_ptr<FileEntry> &entry : bucket)
        if (entry->path.canonicalText() == canonical &&
            (!entry->image || entry->path.modifiedTime() != resolved.modifiedTime()))
            target = entry.get();
    try {
        if (!target) {
            if (bucket.capacity() == 0)
                bucket.reserve(16);
            bucket.push_back(std::make_unique<FileEntry>());
            target = bucket.back().get();
        }
        target->path = resolved;
        target->image = loaded;
        target->spec = loadedSpec;
    } catch (const std::exception &) {
        // Without an entry the image is simply not shared.
        loaded->owner = nullptr;
    }
    m_mutex.unlock();

    out = ImageSmart(loaded);
    spec = std::move(loadedSpec);
    result = Ok;
    return true;
}

ImageFileSystem &GlobalImageFileSystem()
{
    static ImageFileSystem s_global;
    return s_global;
}

} // namespace qx::vantu
