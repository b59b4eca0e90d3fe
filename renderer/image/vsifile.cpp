#include "renderer/image/vsi.h"

#include "renderer/solvers/solver.h"

#include "foundation/bufref.h"
#include "foundation/compression.h"
#include "foundation/fs.h"
#include "foundation/os.h"
#include "foundation/savefile.h"
#include "vantu_sdk/input.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <zlib.h>

namespace qx::vantu {

namespace {

constexpr uint64_t s_resumableVersion = 7;

// Writes the four accumulation blocks of the state, each as the compressed record File::write
// makes (one zlib stream at the fastest level: the save runs between two iterations while the
// workers wait, and the default level took about a second for a 512 x 512 state). Each block
// is cut into pieces that helper threads deflate at once, every piece primed with the 32 KiB
// of input before it and ended on a byte boundary, so that the pieces joined in order are the
// block's stream; this thread writes them as they come, and the record's packed length is
// filled in once the block is written. Only a window of packed pieces is ever held, whatever
// the image's size.
class BlockWriter {
public:
    struct Block {
        const uint8_t *data = nullptr;
        uint64_t bytes = 0;
    };

    // threads: how many threads pack at once; with one, the writing thread packs each piece
    // itself when it is due.
    BlockWriter(File &file, uint64_t pieceBytes, uint32_t threads)
        : m_file(file), m_pieceBytes(pieceBytes), m_threads(threads)
    {
    }
    BlockWriter(const BlockWriter &) = delete;
    BlockWriter &operator=(const BlockWriter &) = delete;
    ~BlockWriter()
    {
        if (m_scratch)
            releaseImageStorage(m_scratch, m_scratchBytes);
    }

    // Writes the blocks in their order; false when a piece does not pack or the file does not
    // take the bytes.
    bool write(const Block *blocks, uint32_t count)
    {
        for (uint32_t b = 0; b < count; ++b)
            for (uint64_t offset = 0; offset < blocks[b].bytes; offset += m_pieceBytes)
                m_pieces.push_back({&blocks[b], offset,
                                    std::min(m_pieceBytes, blocks[b].bytes - offset)});
        if (!m_pieces.empty() && !startHelpers())
            return false;
        bool ok = true;
        uint64_t next = 0;
        for (uint32_t b = 0; b < count && ok; ++b) {
            if (blocks[b].bytes == 0) {
                ok = m_file.write(nullptr, 0, Compression::Zlib);
                continue;
            }
            const int64_t recordAt = m_file.position();
            // zlib's header of a 32 KiB window at the fastest level.
            static const uint8_t s_header[2] = {0x78, 0x01};
            ok = m_file.writeLengthPrefixes(blocks[b].bytes, 0) &&
                 m_file.write(s_header, 2, Compression::None);
            uint64_t packed = 2;
            uLong checksum = adler32(0L, Z_NULL, 0);
            for (; ok && next < m_pieces.size() && m_pieces[next].block == &blocks[b]; ++next) {
                Slot &slot = waitFor(next);
                ok = slot.ok && m_file.write(slot.packed, slot.length, Compression::None);
                packed += slot.length;
                checksum = adler32_combine(checksum, slot.checksum, z_off_t(m_pieces[next].length));
                release(next);
            }
            const uint8_t trailer[4] = {uint8_t(checksum >> 24), uint8_t(checksum >> 16),
                                        uint8_t(checksum >> 8), uint8_t(checksum)};
            ok = ok && m_file.write(trailer, 4, Compression::None);
            packed += 4;
            // The record's lengths have a fixed size: the packed one is written over its
            // placeholder (each flush checked, as a seek would not report a lost write).
            const int64_t end = m_file.position();
            ok = ok && m_file.flush() && m_file.seek(recordAt, SEEK_SET) == recordAt &&
                 m_file.writeLengthPrefixes(blocks[b].bytes, packed) && m_file.flush() &&
                 m_file.seek(end, SEEK_SET) == end;
        }
        stopHelpers();
        return ok;
    }

private:
    struct Piece {
        const Block *block;
        uint64_t offset;
        uint64_t length;
    };
    struct Slot {
        uint8_t *packed = nullptr;
        uint64_t length = 0;
        uLong checksum = 0;
        bool done = false;
        bool ok = false;
    };

    static constexpr uint32_t s_dictionaryBytes = 32768;

    // A helper for each packing thread, and slots enough for every helper to pack ahead of
    // the piece being written: twice as many up to four helpers, four more beyond, so that
    // the packed pieces held stay near 1 MiB at the usual core counts.
    bool startHelpers()
    {
        const uint64_t wanted = m_threads > 1 ? std::min<uint64_t>(m_threads, m_pieces.size()) : 0;
        m_slots.resize(std::max<uint64_t>(wanted <= 4 ? 2 * wanted : wanted + 4, 1));
        // Packed pieces of incompressible input are a little longer than the input; the sync
        // marker that ends a piece takes a few bytes more.
        m_slotBytes = compressBound(uLong(m_pieceBytes)) + 64;
        m_scratchBytes = m_slotBytes * m_slots.size();
        m_scratch = static_cast<uint8_t *>(
            allocateImageStorage(m_scratchBytes, 1, uint32_t(m_slots.size()), 1, false));
        if (!m_scratch)
            return false;
        for (uint64_t i = 0; i < m_slots.size(); ++i)
            m_slots[i].packed = m_scratch + i * m_slotBytes;
        for (uint64_t i = 0; i < wanted; ++i) {
            try {
                m_helpers.emplace_back([this] { helperLoop(); });
            } catch (const std::system_error &) {
                break;
            }
        }
        // Without helpers this thread packs each piece when it is due.
        return true;
    }

    void stopHelpers()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        for (std::thread &helper : m_helpers)
            helper.join();
        m_helpers.clear();
    }

    void helperLoop()
    {
        Deflater deflater;
        for (;;) {
            uint64_t index = 0;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [&] {
                    return m_stop || (m_taken < m_pieces.size() &&
                                      m_taken < m_written + m_slots.size());
                });
                if (m_stop)
                    return;
                index = m_taken++;
            }
            pack(deflater, index);
        }
    }

    // The packed piece, once packed (by this thread when no helper runs).
    Slot &waitFor(uint64_t index)
    {
        Slot &slot = m_slots[index % m_slots.size()];
        if (m_helpers.empty()) {
            if (!m_ownDeflater)
                m_ownDeflater.emplace();
            m_taken = index + 1;
            pack(*m_ownDeflater, index);
            return slot;
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return slot.done; });
        return slot;
    }

    void release(uint64_t index)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_slots[index % m_slots.size()].done = false;
            m_written = index + 1;
        }
        m_changed.notify_all();
    }

    // One raw deflate stream, reset for every piece.
    struct Deflater {
        Deflater()
        {
            ready = deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, -15, 8,
                                 Z_DEFAULT_STRATEGY) == Z_OK;
        }
        ~Deflater()
        {
            if (ready)
                deflateEnd(&stream);
        }
        Deflater(const Deflater &) = delete;
        Deflater &operator=(const Deflater &) = delete;

        z_stream stream{};
        bool ready = false;
    };

    void pack(Deflater &deflater, uint64_t index)
    {
        const Piece &piece = m_pieces[index];
        const uint8_t *input = piece.block->data + piece.offset;
        const bool last = piece.offset + piece.length == piece.block->bytes;
        Slot &slot = m_slots[index % m_slots.size()];
        z_stream &stream = deflater.stream;
        bool ok = deflater.ready && deflateReset(&stream) == Z_OK;
        if (ok && piece.offset > 0) {
            const uint64_t primed = std::min<uint64_t>(s_dictionaryBytes, piece.offset);
            ok = deflateSetDictionary(&stream, input - primed, uInt(primed)) == Z_OK;
        }
        uint64_t length = 0;
        if (ok) {
            stream.next_in = const_cast<Bytef *>(input);
            stream.avail_in = uInt(piece.length);
            stream.next_out = slot.packed;
            stream.avail_out = uInt(m_slotBytes);
            const int status = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
            ok = stream.avail_in == 0 && (last ? status == Z_STREAM_END
                                               : status == Z_OK && stream.avail_out > 0);
            length = m_slotBytes - stream.avail_out;
        }
        const uLong checksum = adler32(adler32(0L, Z_NULL, 0), input, uInt(piece.length));
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            slot.length = length;
            slot.checksum = checksum;
            slot.ok = ok;
            slot.done = true;
        }
        m_changed.notify_all();
    }

    File &m_file;
    const uint64_t m_pieceBytes;
    const uint32_t m_threads;
    std::vector<Piece> m_pieces;
    std::vector<Slot> m_slots;
    uint64_t m_slotBytes = 0;
    uint64_t m_scratchBytes = 0;
    uint8_t *m_scratch = nullptr;
    std::vector<std::thread> m_helpers;
    std::optional<Deflater> m_ownDeflater;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Pieces handed to a packer, and pieces written (their slots free again).
    uint64_t m_taken = 0;
    uint64_t m_written = 0;
    bool m_stop = false;
};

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
    // A killed save leaves its file beside the state; the next save of it removes that.
    fs::SaveFile saveFile(path + String(".part"), path);
    const String written = saveFile.path();
    File file;
    if (written.isEmpty() || !file.open(written, File::Mode::Write, File::Format::Binary)) {
        const String reason = written.isEmpty() ? saveFile.error() : file.error();
        return fail(
            String::format("failed to open VSI for writing: %s (%s).", path.buf(), reason.buf()));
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
    // The output size. A production state has it from its counts: its images may be made
    // again while it is saved.
    const bool counted = !counts.empty();
    header.xRes = counted ? counts.width : buffers.linearImage.width;
    header.yRes = counted ? counts.height : buffers.linearImage.height;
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
        const String reason = file.error();
        file.close();
        if (!recordsOk)
            return fail(String("failed to write num hosts."));
        // The header's messages are sentences; the reason goes before their period.
        const std::string step(message.buf(), message.length() - (message.endsWith(String(".")) ? 1 : 0));
        return fail(String::format("%s (%s).", step.c_str(), reason.buf()));
    }

    bool ok = true;
    const uint64_t n = production.hostKeys.size();
    if (n != 0) {
        ok = file.write(production.hostKeys.data, n * 8, Compression::Zlib) && ok;
        ok = file.write(production.hostSeconds.data, n * 8, Compression::Zlib) && ok;
    }
    if (ok) {
        // The file's order: XYZ sums, sub-pixel sums, albedo, normals.
        const auto block = [](const auto &buffer) {
            return BlockWriter::Block{reinterpret_cast<const uint8_t *>(buffer.data),
                                      uint64_t(buffer.count) * sizeof(*buffer.data)};
        };
        const BlockWriter::Block blocks[4] = {
            block(buffers.newProduction.xyzSums), block(buffers.newProduction.subpixelSums),
            block(production.albedoSums), block(production.normalSums)};
        // zlib takes a piece's length in 32 bits.
        BlockWriter writer(file, std::clamp<uint64_t>(savePieceBytes, 1, uint64_t(1) << 30),
                           saveThreads);
        ok = writer.write(blocks, 4);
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
    if (!ok)
        return fail(String::format("failed to write VSI data (%s).", file.error().buf()));
    // One rename: the path holds either the previous state or the new one.
    if (!saveFile.moveTo(path))
        return fail(String::format("failed to move VSI into place: %s (%s).", path.buf(),
                                   saveFile.error().buf()));
    fs::removeSaveLeftovers(path + String(".part"));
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
