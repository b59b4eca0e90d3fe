#include "renderer/image/vsi.h"

#include "renderer/solvers/solver.h"

#include "foundation/bufref.h"
#include "foundation/compression.h"
#include "foundation/fs.h"
#include "foundation/os.h"
#include "vantu_sdk/input.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <zlib.h>

namespace qx::vantu {

namespace {

constexpr uint64_t s_resumableVersion = 7;

// A buffer's whole storage packed at zlib's fastest level, ready to be written as the
// compressed record File::write makes: the save runs between two iterations while the workers
// wait, and the default level took about a second for a 512 x 512 state. The packed bytes live
// in scratch of their own mapping for the larger blocks (they are written from where zlib put
// them, and the memory goes back once written).
class PackedBlock {
public:
    PackedBlock() = default;
    PackedBlock(const PackedBlock &) = delete;
    PackedBlock &operator=(const PackedBlock &) = delete;
    ~PackedBlock()
    {
        if (m_packed)
            releaseImageStorage(m_packed, m_bound);
    }

    template <class T> void pack(const Vector2d<T> &buffer)
    {
        m_bytes = uint64_t(buffer.count) * sizeof(T);
        if (m_bytes == 0) {
            m_ok = true;
            return;
        }
        m_bound = compressBound(uLong(m_bytes));
        m_packed = static_cast<uint8_t *>(
            allocateImageStorage(m_bound, 1, buffer.width, buffer.height, false));
        if (!m_packed)
            return;
        m_length = uLongf(m_bound);
        m_ok = compress2(m_packed, &m_length, reinterpret_cast<const Bytef *>(buffer.data),
                         uLong(m_bytes), Z_BEST_SPEED) == Z_OK;
    }

    bool write(File &file) const
    {
        if (!m_ok)
            return false;
        if (m_bytes == 0)
            return file.write(nullptr, 0, Compression::Zlib);
        return file.writeLengthPrefixes(m_bytes, m_length) &&
               file.write(m_packed, m_length, Compression::None);
    }

private:
    uint64_t m_bytes = 0;
    uint64_t m_bound = 0;
    uint8_t *m_packed = nullptr;
    uLongf m_length = 0;
    bool m_ok = false;
};

// Packs the four accumulation blocks of the state at once, one thread each: zlib packs one
// stream on one core, and the largest block alone is about a third of the bytes. A thread
// that cannot start leaves its block to this one.
void packBlocks(const VsiBuffers &buffers, PackedBlock (&blocks)[4])
{
    const std::function<void()> jobs[4] = {
        [&] { blocks[0].pack(buffers.production.normalSums); },
        [&] { blocks[1].pack(buffers.production.albedoSums); },
        [&] { blocks[2].pack(buffers.newProduction.subpixelSums); },
        [&] { blocks[3].pack(buffers.newProduction.xyzSums); },
    };
    std::thread helpers[3];
    for (int i = 0; i < 3; ++i) {
        try {
            helpers[i] = std::thread(jobs[i]);
        } catch (const std::system_error &) {
            jobs[i]();
        }
    }
    jobs[3]();
    for (std::thread &helper : helpers)
        if (helper.joinable())
            helper.join();
}

// Reads one block of exactly bytes bytes into out: a compressed record (first byte '.') or,
// as older writers left it, the bytes as they are. The sizes a block claims are checked
// against the file before anything is allocated.
bool readBlock(File &file, uint64_t bytes, ds::Vector<uint8_t> &out)
{
    uint8_t first = 0;
    if (!file.peek(first))
        return false;
    if (first == '.') {
        if (!file.read(out, Compression::Zlib))
            return false;
        return out.count == bytes;
    }
    if (bytes == 0)
        return true;
    const int64_t position = file.position();
    if (position < 0 || bytes > file.size() - uint64_t(position))
        return false;
    ds::Vector<uint8_t> raw;
    try {
        raw.reserve(bytes);
        raw.count = bytes;
    } catch (const std::bad_alloc &) {
        return false;
    }
    BufRef view;
    view.ptr = raw.data;
    view.type = DataType::Byte;
    view.count = bytes;
    if (!file.read(view))
        return false;
    out.swap(raw);
    return true;
}

// The seconds a list of run records holds for key, or 0.
uint64_t secondsOf(const Vector<uint64_t> &keys, const Vector<uint64_t> &seconds, uint64_t key)
{
    for (uint64_t i = 0; i < keys.size() && i < seconds.size(); ++i)
        if (keys[i] == key)
            return seconds[i];
    return 0;
}

// Brings the record of run key up to seconds, keeping the keys in descending order.
bool updateRunRecord(Vector<uint64_t> &keys, Vector<uint64_t> &seconds, uint64_t key,
                     uint64_t value)
{
    uint64_t at = 0;
    while (at < keys.size() && keys[at] > key)
        ++at;
    if (at < keys.size() && keys[at] == key) {
        seconds[at] = value;
        return true;
    }
    Vector<uint64_t> newKeys;
    Vector<uint64_t> newSeconds;
    if (!newKeys.create(keys.size() + 1) || !newSeconds.create(keys.size() + 1))
        return false;
    for (uint64_t i = 0, j = 0; i < newKeys.size(); ++i) {
        if (i == at) {
            newKeys[i] = key;
            newSeconds[i] = value;
        } else {
            newKeys[i] = keys[j];
            newSeconds[i] = seconds[j];
            ++j;
        }
    }
    keys.swap(newKeys);
    seconds.swap(newSeconds);
    return true;
}

// Copies a block into a buffer of exactly its size.
template <class T> void copyInto(Vector2d<T> &buffer, const ds::Vector<uint8_t> &block)
{
    if (block.count)
        std::memcpy(static_cast<void *>(buffer.data), block.data, block.count);
}

} // namespace

bool Vsi::save(const vantu_sdk::Node &pass, const String &path, String *errorText)
{
    const auto fail = [errorText](const String &message) {
        if (errorText)
            *errorText = message;
        return false;
    };
    VsiBuffers::Production &production = buffers.production;

    // The state is written beside its file and renamed over it once complete: a save that
    // fails part-way never replaces a good file.
    const String written = fs::createUniqueFile(path + String(".part"));
    File file;
    if (written.isEmpty() || !file.open(written, File::Mode::Write, File::Format::Binary)) {
        if (!written.isEmpty())
            fs::rmFile(written);
        return fail(String::format("failed to open VSI for writing: %s", path.buf()));
    }

    const Vector2d<uint32_t> &counts = production.sampleCounts;
    if (!counts.empty()) {
        uint32_t maximum = counts[0];
        bool uniform = true;
        for (uint64_t i = 1; i < counts.count; ++i) {
            uniform = uniform && counts[i] == counts[0];
            maximum = counts[i] > maximum ? counts[i] : maximum;
        }
        if (!uniform)
            header.samplingFactor =
                maximum < 65536 ? 1.0f : float(double(maximum) * 1.5259021896696422e-05);
    }
    if (counts.empty())
        header.samplingFactor = 0.0f; // no count rows to store
    header.flags = buffers.legacy0.empty() ? 0 : 1;
    header.xRes = buffers.linearImage.width;
    header.yRes = buffers.linearImage.height;
    header.sharpness = camera.reductionSharpness;

    bool recordsOk = true;
    if (!production.hostKeys.empty() && solver) {
        const uint64_t key = solver->iHost;
        float seconds = solver->renderTimer.seconds();
        seconds += float(secondsOf(resumedKeys, resumedSeconds, key));
        recordsOk =
            updateRunRecord(production.hostKeys, production.hostSeconds, key, uint64_t(seconds));
    }
    header.numHosts = uint32_t(production.hostKeys.size());
    header.idSolver = 0;
    if (pass.isTypeOf(String("beautyPass")))
        header.idSolver = pass.input(String("solver")).asString(false, nullptr).hash();

    String message;
    if (!recordsOk || !header.write(file, &message)) {
        file.close();
        fs::rmFile(written);
        return fail(recordsOk ? message : String("failed to write num hosts."));
    }

    bool ok = true;
    const uint64_t n = production.hostKeys.size();
    if (n != 0) {
        ok = file.write(production.hostKeys.data, n * 8, Compression::Zlib) && ok;
        ok = file.write(production.hostSeconds.data, n * 8, Compression::Zlib) && ok;
    }
    {
        PackedBlock blocks[4];
        packBlocks(buffers, blocks);
        // The file's order: XYZ sums, sub-pixel sums, albedo, normals.
        for (int i = 3; i >= 0; --i)
            ok = blocks[i].write(file) && ok;
    }
    if (header.samplingFactor != 0.0f && !counts.empty()) {
        const uint32_t w = counts.width;
        std::vector<uint16_t> row(w);
        const double inverse = 1.0 / double(header.samplingFactor);
        for (uint32_t y = 0; y < counts.height; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                const uint32_t count = counts.at(x, y);
                if (header.samplingFactor == 1.0f) {
                    row[x] = uint16_t(count);
                } else {
                    const uint16_t scaled = uint16_t(std::trunc(double(count) * inverse + 0.5));
                    row[x] = scaled == 0 ? 1 : scaled;
                }
            }
            ok = file.write(row.data(), uint64_t(w) * 2, Compression::Zlib) && ok;
        }
    }
    ok = file.close() && ok;
    if (!ok) {
        fs::rmFile(written);
        return fail(String("failed to write VSI data."));
    }
    // One rename: the path holds either the previous state or the new one.
    if (std::rename(written.buf(), path.buf()) != 0) {
        os::captureCurrentError(String("rename"));
        const String reason = os::currentErrorMessage();
        fs::rmFile(written);
        return fail(
            String::format("failed to move VSI into place: %s (%s)", path.buf(), reason.buf()));
    }
    return true;
}

bool Vsi::readBody(const VsiHeader &fileHeader, File &file, String *errorText)
{
    const auto fail = [errorText](const char *message) {
        if (errorText)
            *errorText = String(message);
        return false;
    };
    if (fileHeader.version != s_resumableVersion)
        return fail("VSI version cannot be resumed.");
    // The solvers count iterations in 32 bits and derive levels and sample counts in signed
    // ones; a count past that is no render that could have been saved.
    if (fileHeader.iterations > uint64_t(std::numeric_limits<int32_t>::max()))
        return fail("VSI iteration count is out of range.");

    VsiBuffers::NewProduction &sums = buffers.newProduction;
    VsiBuffers::Production &production = buffers.production;
    const uint64_t w = fileHeader.xRes;
    const uint64_t h = fileHeader.yRes;
    // The buffers were allocated for this resolution; a file of another size does not fit.
    if (sums.xyzSums.width != w + 1 || sums.xyzSums.height != h + 1 ||
        sums.subpixelSums.width != 2 * w + 1 || sums.subpixelSums.height != 2 * h + 1 ||
        production.albedoSums.width != 2 * w || production.albedoSums.height != 2 * h ||
        production.normalSums.width != 2 * w || production.normalSums.height != 2 * h)
        return fail("VSI resolution does not match the pass.");

    // Everything is read into temporaries first: a damaged file leaves the pass untouched.
    const uint64_t n = fileHeader.numHosts;
    ds::Vector<uint8_t> keyBlock, secondBlock, xyzBlock, subpixelBlock, albedoBlock, normalBlock;
    if (n != 0 && (!readBlock(file, n * 8, keyBlock) || !readBlock(file, n * 8, secondBlock)))
        return fail("Failed to read VSI data.");
    if (!readBlock(file, sums.xyzSums.count * sizeof(float3), xyzBlock) ||
        !readBlock(file, sums.subpixelSums.count * sizeof(float), subpixelBlock) ||
        !readBlock(file, production.albedoSums.count * sizeof(half3), albedoBlock) ||
        !readBlock(file, production.normalSums.count * sizeof(half4), normalBlock))
        return fail("Failed to read VSI data.");

    Vector2d<uint32_t> counts;
    if (!counts.create(uint32_t(w), uint32_t(h)))
        return fail("Insufficient memory to read VSI data.");
    if (fileHeader.samplingFactor == 0.0f) {
        for (uint64_t i = 0; i < counts.count; ++i)
            counts[i] = uint32_t(fileHeader.iterations);
    } else {
        ds::Vector<uint8_t> row;
        for (uint32_t y = 0; y < h; ++y) {
            if (!readBlock(file, w * 2, row))
                return fail("Failed to read VSI sample counts.");
            for (uint32_t x = 0; x < w; ++x) {
                uint16_t v = 0;
                std::memcpy(&v, row.data + uint64_t(x) * 2, 2);
                const double count = std::trunc(double(float(v) * fileHeader.samplingFactor) + 0.5);
                // A factor of 1e30 or infinity gives counts no 32-bit count holds (or NaN).
                if (!(count <= double(std::numeric_limits<uint32_t>::max())))
                    return fail("VSI sample counts are out of range.");
                counts.at(x, y) = fileHeader.samplingFactor == 1.0f ? v : uint32_t(count);
            }
        }
    }

    Vector<uint64_t> keys, seconds, keysAtLoad, secondsAtLoad;
    if (!keys.create(n) || !seconds.create(n) || !keysAtLoad.create(n) || !secondsAtLoad.create(n))
        return fail("Insufficient memory to read VSI data.");
    if (n != 0) {
        std::memcpy(keys.data, keyBlock.data, n * 8);
        std::memcpy(seconds.data, secondBlock.data, n * 8);
        std::memcpy(keysAtLoad.data, keyBlock.data, n * 8);
        std::memcpy(secondsAtLoad.data, secondBlock.data, n * 8);
    }
    if ((fileHeader.flags & 1) && buffers.legacy0.empty() &&
        (!buffers.legacy0.create(uint32_t(2 * w), uint32_t(2 * h)) ||
         !buffers.legacy1.create(uint32_t(2 * w), uint32_t(2 * h)))) {
        buffers.legacy0.release();
        buffers.legacy1.release();
        return fail("Insufficient memory to read VSI data.");
    }

    copyInto(sums.xyzSums, xyzBlock);
    copyInto(sums.subpixelSums, subpixelBlock);
    copyInto(production.albedoSums, albedoBlock);
    copyInto(production.normalSums, normalBlock);
    production.sampleCounts.swap(counts);
    production.hostKeys.swap(keys);
    production.hostSeconds.swap(seconds);
    resumedKeys.swap(keysAtLoad);
    resumedSeconds.swap(secondsAtLoad);
    header = fileHeader;
    resumed = true;
    if (errorText)
        *errorText = String("");
    return true;
}

} // namespace qx::vantu
