#include "renderer/materials/bsdfmsa.h"

#include "foundation/logging.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

namespace qx::vantu {

namespace impl {
extern const uint8_t bsdfConductorsStream[];
extern const uint64_t bsdfConductorsStreamSize;
extern const uint8_t bsdfDielectricsStream[];
extern const uint64_t bsdfDielectricsStreamSize;
} // namespace impl

Vector<WhiteFurnaceFactor> BsdfMSA::WhiteFurnace::S_vDataConductorCosAngle;
Vector<WhiteFurnaceFactor> BsdfMSA::WhiteFurnace::S_vDataConductorUniform;
Vector<WhiteFurnaceFactor> BsdfMSA::WhiteFurnace::S_vDataDielectricEnter;
Vector<WhiteFurnaceFactor> BsdfMSA::WhiteFurnace::S_vDataDielectricExit;
float BsdfMSA::WhiteFurnace::S_aIors[SliceCount] = {};
uint8_t BsdfMSA::WhiteFurnace::S_aIorsMapping[128] = {};

namespace {

using WhiteFurnace = BsdfMSA::WhiteFurnace;

// Index ratios bounding the dielectric slices: equal steps of the logarithm from 1 to about 4.
constexpr float s_iorBounds[WhiteFurnace::SliceCount] = {
    1.0905237f, 1.189242f,  1.2968966f, 1.4142964f, 1.5423237f, 1.6819407f, 1.8341961f, 2.0002344f,
    2.181303f,  2.3787625f, 2.594097f,  2.8289242f, 3.085009f,  3.3642755f, 3.6688218f, 4.0009375f};

constexpr uint64_t s_conductorRecordBytes = 3 * sizeof(float);
constexpr uint64_t s_frameHeaderBytes = 21;
// Cells converted at a time from an inflated frame.
constexpr uint64_t s_blockCells = 4096;

BsdfData::State s_state;

// Inflates a zlib stream piece by piece into the caller's buffers, so that no inflated copy of
// a whole stream is ever held. The input is bytes in memory, or a given number of bytes read
// from another Inflater (a stream inside a stream).
class Inflater {
public:
    Inflater(const uint8_t *data, uint64_t size) : m_next(data), m_left(size)
    {
        m_ok = data && inflateInit(&m_z) == Z_OK;
        m_initialised = m_ok;
    }
    Inflater(Inflater &source, uint64_t size) : m_source(&source), m_left(size)
    {
        m_ok = inflateInit(&m_z) == Z_OK;
        m_initialised = m_ok;
    }
    ~Inflater()
    {
        if (m_initialised)
            inflateEnd(&m_z);
    }
    Inflater(const Inflater &) = delete;
    Inflater &operator=(const Inflater &) = delete;

    // Fills exactly n bytes; false when the stream is damaged or ends before.
    bool read(void *out, uint64_t n)
    {
        auto *bytes = static_cast<Bytef *>(out);
        while (m_ok && n > 0) {
            if (m_ended || !feed())
                return m_ok = false;
            const uInt room = uInt(std::min<uint64_t>(n, 1u << 30));
            m_z.next_out = bytes;
            m_z.avail_out = room;
            const int result = inflate(&m_z, Z_NO_FLUSH);
            const uInt produced = room - m_z.avail_out;
            bytes += produced;
            n -= produced;
            if (result == Z_STREAM_END)
                m_ended = true;
            else if (result != Z_OK)
                m_ok = false;
        }
        return m_ok;
    }

    // Whether the stream ends here, with nothing more to inflate.
    bool atEnd()
    {
        if (m_ended || !m_ok)
            return m_ended && m_ok;
        Bytef probe = 0;
        while (m_ok && !m_ended) {
            if (!feed())
                return false;
            m_z.next_out = &probe;
            m_z.avail_out = 1;
            const int result = inflate(&m_z, Z_NO_FLUSH);
            if (m_z.avail_out == 0 || (result != Z_OK && result != Z_STREAM_END))
                return false;
            m_ended = result == Z_STREAM_END;
        }
        return m_ended;
    }

private:
    // Gives zlib more input when it has used what it had; false when a nested source fails.
    bool feed()
    {
        if (m_z.avail_in > 0 || m_left == 0)
            return true;
        const uint64_t chunk = std::min<uint64_t>(m_left, m_source ? sizeof m_buffer : 1u << 30);
        if (m_source) {
            if (!m_source->read(m_buffer, chunk))
                return m_ok = false;
            m_z.next_in = m_buffer;
        } else {
            m_z.next_in = const_cast<Bytef *>(m_next);
            m_next += chunk;
        }
        m_z.avail_in = uInt(chunk);
        m_left -= chunk;
        return true;
    }

    z_stream m_z{};
    Inflater *m_source = nullptr;
    const uint8_t *m_next = nullptr;
    uint64_t m_left = 0;
    bool m_ok = false;
    bool m_initialised = false;
    bool m_ended = false;
    Bytef m_buffer[16384];
};

// Reads a compressed-buffer frame header; false unless it is one that claims expectedBytes.
// packed receives the size of the zlib stream that follows.
bool readFrameHeader(Inflater &in, uint64_t expectedBytes, uint64_t &packed)
{
    uint8_t header[s_frameHeaderBytes];
    if (!in.read(header, sizeof header))
        return false;
    if (header[0] != '.' || header[2] != '.' || header[11] != '.' || header[20] != '.' ||
        (header[1] & ~3) != '0')
        return false;
    uint64_t inflated = 0;
    std::memcpy(&inflated, header + 3, 8);
    std::memcpy(&packed, header + 12, 8);
    return inflated == expectedBytes && packed != 0;
}

float readFloat(const uint8_t *bytes)
{
    float value = 0.0f;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// The two conductor tables from the conductor stream's one frame, inflated a block of records
// at a time straight into the cells.
bool decodeConductors(const BsdfData::Stream &stream, Vector<WhiteFurnaceFactor> &cosAngle,
                      Vector<WhiteFurnaceFactor> &uniform)
{
    constexpr uint64_t cells = WhiteFurnace::CellCount;
    if (!stream.data || !cosAngle.create(cells) || !uniform.create(cells))
        return false;
    Inflater frames(stream.data, stream.size);
    uint64_t packed = 0;
    if (!readFrameHeader(frames, cells * s_conductorRecordBytes, packed))
        return false;
    Inflater records(frames, packed);
    uint8_t block[s_blockCells * s_conductorRecordBytes];
    for (uint64_t first = 0; first < cells; first += s_blockCells) {
        if (!records.read(block, sizeof block))
            return false;
        for (uint64_t k = 0; k < s_blockCells; ++k) {
            const uint8_t *record = block + k * s_conductorRecordBytes;
            const float single = readFloat(record);
            cosAngle[first + k] = {single, readFloat(record + 4)};
            uniform[first + k] = {single, readFloat(record + 8)};
        }
    }
    return records.atEnd();
}

// Inflates one dielectric frame (65536 floats) into its slice of table, pairing value k with
// the conductor single of cell k.
bool inflateSlice(const uint8_t *payload, uint64_t packed,
                  const Vector<WhiteFurnaceFactor> &conductors, WhiteFurnaceFactor *slice)
{
    Inflater values(payload, packed);
    uint8_t block[s_blockCells * sizeof(float)];
    for (uint64_t first = 0; first < WhiteFurnace::CellCount; first += s_blockCells) {
        if (!values.read(block, sizeof block))
            return false;
        for (uint64_t k = 0; k < s_blockCells; ++k)
            slice[first + k] = {conductors[first + k].single, readFloat(block + k * sizeof(float))};
    }
    return values.atEnd();
}

// The two dielectric tables. The stream is inflated on this thread a frame at a time; each
// frame's own stream is inflated into its slice on a helper thread meanwhile (on one thread the
// whole took about a tenth of a second), with a few frames in flight at most.
bool decodeDielectrics(const BsdfData::Stream &stream,
                       const Vector<WhiteFurnaceFactor> &conductors,
                       Vector<WhiteFurnaceFactor> &enter, Vector<WhiteFurnaceFactor> &exit)
{
    constexpr uint64_t cells = WhiteFurnace::CellCount;
    constexpr uint64_t sliceCells = WhiteFurnace::SliceCount * cells;
    constexpr uint64_t frameBytes = cells * sizeof(float);
    if (!stream.data || conductors.count != cells || !enter.create(sliceCells) ||
        !exit.create(sliceCells))
        return false;
    const unsigned helpers = std::min(std::max(std::thread::hardware_concurrency(), 1u), 8u) - 1;
    std::deque<std::future<bool>> inFlight;
    bool ok = true;
    const auto settleOldest = [&] {
        ok = inFlight.front().get() && ok;
        inFlight.pop_front();
    };
    Inflater frames(stream.data, stream.size);
    // Per slice, the "enter" frame and then the "exit" frame.
    for (uint64_t f = 0; ok && f < 2 * WhiteFurnace::SliceCount; ++f) {
        uint64_t packed = 0;
        if (!readFrameHeader(frames, frameBytes, packed) || packed > compressBound(frameBytes)) {
            ok = false;
            break;
        }
        const std::shared_ptr<uint8_t[]> payload(new (std::nothrow) uint8_t[packed]);
        if (!payload || !frames.read(payload.get(), packed)) {
            ok = false;
            break;
        }
        WhiteFurnaceFactor *slice = (f % 2 ? exit : enter).data + (f / 2) * cells;
        const auto work = [&conductors, slice, packed, payload] {
            return inflateSlice(payload.get(), packed, conductors, slice);
        };
        if (helpers == 0) {
            ok = work();
            continue;
        }
        while (inFlight.size() >= 2 * helpers)
            settleOldest();
        try {
            inFlight.push_back(std::async(std::launch::async, work));
        } catch (const std::system_error &) {
            ok = work();
        }
    }
    while (!inFlight.empty())
        settleOldest();
    return ok;
}

float reciprocal(float value)
{
    return 1.0f / value;
}

// The two bins whose centres ((k + 0.5) / 256) lie about x in [0, 1], and the weight of the
// upper; clamped to the first or last bin beyond their centres.
void bracket(double x, uint32_t &low, uint32_t &high, float &t)
{
    const double s = std::min(std::max(x, 0.0), 1.0) * 256.0 - 0.5;
    if (!(s > 0.0) || s >= 255.0) {
        low = high = s >= 255.0 ? 255u : 0u;
        t = 0.0f;
        return;
    }
    low = uint32_t(s);
    high = low + 1;
    t = float(s - double(low));
}

// The cell of a 256 x 256 block (roughness rows, cosine columns) at a roughness and a
// cosine, bilinear between the bins' centres. The sampler redraws visible normals until one
// reflects above the surface, so its density is divided by the probability of that (single).
// Read from the bin below, that probability was the one at the bin's centre, 0.3 % above the
// true one at roughness 0.75, and rough samples carried that much more energy than their
// evaluations give.
WhiteFurnaceFactor interpolatedCell(const WhiteFurnaceFactor *block, float roughness,
                                    double cosine)
{
    uint32_t r0, r1, c0, c1;
    float tr, tc;
    bracket(double(roughness), r0, r1, tr);
    bracket(cosine, c0, c1, tc);
    const auto at = [block](uint32_t row, uint32_t column) { return block[row * 256 + column]; };
    const auto mix = [](const WhiteFurnaceFactor &a, const WhiteFurnaceFactor &b, float t) {
        return WhiteFurnaceFactor{a.single + (b.single - a.single) * t,
                                  a.multiple + (b.multiple - a.multiple) * t};
    };
    return mix(mix(at(r0, c0), at(r0, c1), tc), mix(at(r1, c0), at(r1, c1), tc), tr);
}

} // namespace

uint32_t BsdfMSA::WhiteFurnace::roughnessBin(float roughness)
{
    const float scaled = roughness * 255.99974f;
    return scaled > 0.0f ? std::min(uint32_t(scaled), 255u) : 0u;
}

uint32_t BsdfMSA::WhiteFurnace::cosineBin(double cosine)
{
    const double scaled = std::min(cosine, 1.0) * 255.99974060058594;
    return scaled > 0.0 ? uint32_t(scaled) : 0u;
}

uint32_t BsdfMSA::WhiteFurnace::slice(float ratio)
{
    if (ratio >= S_aIors[14])
        return 15;
    const float position = (ratio - 1.0f) / (S_aIors[15] - 1.0f) * 128.0f;
    const uint32_t index = position > 0.0f ? std::min(uint32_t(position), 127u) : 0u;
    const uint32_t m = S_aIorsMapping[index];
    return ratio >= S_aIors[m] ? m + 1 : m;
}

float2 BsdfMSA::WhiteFurnace::AdjustConductor(SpecF &weight, SpecF &weightReverse, const SpecF &f0,
                                              const double3 &a, const double3 &b, float2 roughness,
                                              bool radiancePath, bool nearSpecularPath, double pdf,
                                              double pdfReverse)
{
    if (roughness.x < 0.00390625f || roughness.y < 0.00390625f)
        return {1.0f, 1.0f};
    float r = roughness.x;
    if (roughness.x != roughness.y) {
        // Weighted toward the wider axis, the more the two differ.
        const float low = std::min(roughness.x, roughness.y);
        const float high = std::max(roughness.x, roughness.y);
        const float d = (high - low) * 0.25f;
        r = (d + 0.5f) * high + (0.5f - d) * low;
    }
    const Vector<WhiteFurnaceFactor> &table =
        nearSpecularPath ? S_vDataConductorCosAngle : S_vDataConductorUniform;
    // Without the tables (a render that was never prepared) there is nothing to compensate.
    if (table.count == 0)
        return {1.0f, 1.0f};
    const WhiteFurnaceFactor cellB = interpolatedCell(table.data, r, b.z);
    const WhiteFurnaceFactor cellA = interpolatedCell(table.data, r, a.z);
    const float inverseB = reciprocal(cellB.single);
    const float inverseA = reciprocal(cellA.single);
    // The camera path's record is the value of the pair: the energy single scattering loses
    // at the camera side's direction, spread as the camera's own sample of the light side's
    // direction is. The light path's forward half and both reverse halves are that value seen
    // from their side, so that every strategy of a bidirectional render (and the roulette its
    // weights read from the reverse halves) sees one value; read at their own directions and
    // densities, the light path's values were up to 0.3 % below the camera's in a glossy
    // lobe's core, which darkened every light vertex of a rough conductor.
    // densityRatio: the compensated density of a from b over that of b from a.
    const double reverse = pdfReverse * double(inverseA);
    const double densityRatio = reverse > 0.0 ? pdf * double(inverseB) / reverse : 0.0;
    // The light side's direction's share of the camera side's spread (cosines and densities),
    // times the energy. Taken whole, as the dielectric's: bounded (it was, at 16), a light path
    // that arrived within a few degrees of the surface saw half the camera's value or less.
    const auto share = [](double f, float multiple) { return float(f * double(multiple)); };
    if (nearSpecularPath) {
        if (radiancePath) {
            const float ratio = cellB.single * inverseA;
            const float termA =
                densityRatio > 0.0 ? share(a.z / densityRatio, cellA.multiple) : 0.0f;
            const float termBA = float(b.z * double(cellA.multiple));
            for (uint32_t i = 0; i < SpecF::size(); ++i) {
                weight[i] = weight[i] * ratio + f0[i] * termA;
                weightReverse[i] = weightReverse[i] + f0[i] * termBA;
            }
        } else {
            const float ratio = cellA.single * inverseB;
            const float termAB = float(a.z * double(cellB.multiple));
            const float termB = share(b.z * densityRatio, cellB.multiple);
            for (uint32_t i = 0; i < SpecF::size(); ++i) {
                weight[i] = weight[i] + f0[i] * termAB;
                weightReverse[i] = weightReverse[i] * ratio + f0[i] * termB;
            }
        }
    } else if (radiancePath) {
        const float ratio = cellB.single * inverseA;
        const float termA =
            densityRatio > 0.0 ? share(a.z / b.z / densityRatio, cellA.multiple) : 0.0f;
        for (uint32_t i = 0; i < SpecF::size(); ++i) {
            weight[i] = weight[i] * ratio + f0[i] * termA;
            weightReverse[i] = weightReverse[i] + f0[i] * cellA.multiple;
        }
    } else {
        const float ratio = cellA.single * inverseB;
        const float termB = share(b.z / a.z * densityRatio, cellB.multiple);
        for (uint32_t i = 0; i < SpecF::size(); ++i) {
            weight[i] = weight[i] + f0[i] * cellB.multiple;
            weightReverse[i] = weightReverse[i] * ratio + f0[i] * termB;
        }
    }
    return {inverseB, inverseA};
}

float2 BsdfMSA::WhiteFurnace::AdjustDielectric(SpecF &weight, SpecF &weightReverse,
                                               const double3 &a, const double3 &b, float2 roughness,
                                               float iorIncident, float iorOther,
                                               float nonRefractiveIor, float scale,
                                               bool radiancePath, bool multiScattering)
{
    const auto fallback = [&]() -> float2 {
        for (uint32_t i = 0; i < SpecF::size(); ++i) {
            weight[i] *= scale;
            weightReverse[i] *= scale;
        }
        return {1.0f, 1.0f};
    };
    if (nonRefractiveIor > 0.0f) {
        if (a.z <= 0.0)
            return fallback();
        iorOther = nonRefractiveIor;
    }
    if (roughness.x < 0.00390625f || roughness.y < 0.00390625f)
        return fallback();
    const float eta = iorIncident / iorOther;
    // Index-matched within 1 %: the tables hold no slice for it.
    if (!(eta < 0.990099f || eta > 1.01f))
        return fallback();
    const float r = roughness.x == roughness.y ? roughness.x : (roughness.x + roughness.y) * 0.5f;
    const bool fromHigher = eta >= 1.0f;
    const uint32_t base = slice(fromHigher ? eta : 1.0f / eta) * CellCount;
    const Vector<WhiteFurnaceFactor> &arrival =
        fromHigher ? S_vDataDielectricExit : S_vDataDielectricEnter;
    const Vector<WhiteFurnaceFactor> &far =
        fromHigher ? S_vDataDielectricEnter : S_vDataDielectricExit;
    if (arrival.count == 0 || far.count == 0)
        return fallback();
    const Vector<WhiteFurnaceFactor> &tableA = a.z > 0.0 ? arrival : far;
    const WhiteFurnaceFactor cellB = interpolatedCell(arrival.data + base, r, b.z);
    const WhiteFurnaceFactor cellA = interpolatedCell(tableA.data + base, r, std::fabs(a.z));

    float forwardSum = 0.0f;
    float reverseSum = 0.0f;
    for (uint32_t i = 0; i < SpecF::size(); ++i) {
        forwardSum += weight[i];
        reverseSum += weightReverse[i];
    }
    if (0.125f * scale * reverseSum <= 1e-9f)
        return fallback();
    const float inverseB = reciprocal(cellB.single);
    const float inverseA = reciprocal(cellA.single);
    // As a conductor's: the camera path's record is the value of the pair, the energy single
    // scattering loses at the camera side's direction spread as the camera's own sample of the
    // light side's direction is, and the light path's forward half and both reverse halves
    // are that value seen from their side. The lanes' forward and reverse weights differ by
    // one factor, the two directions' cosines over their densities (and across the interface
    // the adjoint's), so the ratio of their sums moves the energy from one half to the other.
    // The camera path's reverse half took it by its own weight over its mean instead, without
    // that ratio. The ratio is taken whole: bounded (it was, at 16), a light path that arrived
    // within some 4 degrees of the surface saw up to half of the value the camera's record
    // gives its pair, and light tracing lost that light at every such reflection inside a
    // rough glass ball full of fog (the ball 2 % dark, its lower rim 3-4 %).
    const auto share = [](float f, float multiple) { return f * multiple; };
    if (radiancePath) {
        const float ratio = cellB.single * inverseA;
        const float forward = scale * ratio;
        const float added =
            multiScattering ? ratio * share(forwardSum / reverseSum, cellA.multiple) : 0.0f;
        for (uint32_t i = 0; i < SpecF::size(); ++i) {
            weight[i] = weight[i] * forward + added;
            weightReverse[i] *= scale;
            if (multiScattering)
                weightReverse[i] += cellA.multiple;
        }
    } else {
        const float ratio = cellA.single * inverseB;
        const float reverse = scale * ratio;
        const float added = multiScattering && forwardSum > 0.0f
                                ? ratio * share(reverseSum / forwardSum, cellB.multiple)
                                : 0.0f;
        for (uint32_t i = 0; i < SpecF::size(); ++i) {
            weight[i] *= scale;
            if (multiScattering)
                weight[i] += cellB.multiple;
            weightReverse[i] = weightReverse[i] * reverse + added;
        }
    }
    return {inverseB, inverseA};
}

BsdfData::Stream BsdfData::conductorStream()
{
    return {impl::bsdfConductorsStream, impl::bsdfConductorsStreamSize};
}

BsdfData::Stream BsdfData::dielectricStream()
{
    return {impl::bsdfDielectricsStream, impl::bsdfDielectricsStreamSize};
}

bool BsdfData::Prepare()
{
    return Prepare(AllEnergyTables);
}

bool BsdfData::Prepare(uint32_t tables)
{
    return Prepare(s_prepareMutex, s_state, conductorStream(), dielectricStream(), tables);
}

bool BsdfData::Prepare(std::mutex &mutex, State &state, const Stream &conductors,
                       const Stream &dielectrics, uint32_t tables)
{
    // The lock is released on every return, and if decoding throws.
    const std::lock_guard<std::mutex> lock(mutex);
    if (state.called && !state.preparedOk) {
        logError("Failed to initialize internal BSDF data.");
        return false;
    }
    if (!state.called) {
        state.called = true;
        for (uint32_t k = 0; k < WhiteFurnace::SliceCount; ++k)
            WhiteFurnace::S_aIors[k] = s_iorBounds[k];
        for (uint32_t j = 0; j < 128; ++j) {
            const float x = float(j * 0.0078125) * 3.0009372f + 1.0f;
            uint8_t below = 0;
            while (below < WhiteFurnace::SliceCount - 1 && WhiteFurnace::S_aIors[below] <= x)
                ++below;
            WhiteFurnace::S_aIorsMapping[j] = below;
        }
    }
    // The dielectric cells carry the conductor singles.
    if (tables & DielectricEnergyTables)
        tables |= ConductorEnergyTables;
    const uint32_t missing = tables & AllEnergyTables & ~state.loaded;
    if (missing == 0) {
        state.preparedOk = true;
        return true;
    }
    // Until the tables are in, an exception that escapes leaves every later call failing.
    state.preparedOk = false;

    // A damaged stream or frame, or memory that runs out, leaves the process-wide tables as
    // they were and fails this and every later preparation. The tables are decoded into
    // storage of their own and then take its place, so nothing is copied.
    Vector<WhiteFurnaceFactor> cosAngle, uniform, enter, exit;
    bool ok = true;
    if (missing & ConductorEnergyTables)
        ok = decodeConductors(conductors, cosAngle, uniform);
    if (ok && (missing & DielectricEnergyTables))
        ok = decodeDielectrics(dielectrics,
                               (missing & ConductorEnergyTables)
                                   ? cosAngle
                                   : WhiteFurnace::S_vDataConductorCosAngle,
                               enter, exit);
    if (!ok) {
        logError("Failed to initialize internal BSDF data.");
        return false;
    }
    if (missing & ConductorEnergyTables) {
        WhiteFurnace::S_vDataConductorCosAngle.swap(cosAngle);
        WhiteFurnace::S_vDataConductorUniform.swap(uniform);
    }
    if (missing & DielectricEnergyTables) {
        WhiteFurnace::S_vDataDielectricEnter.swap(enter);
        WhiteFurnace::S_vDataDielectricExit.swap(exit);
    }
    state.loaded |= missing;
    state.preparedOk = true;
    return true;
}

} // namespace qx::vantu
