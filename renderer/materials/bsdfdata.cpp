#include "renderer/materials/bsdfmsa.h"

#include "foundation/compression.h"
#include "foundation/logging.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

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

BsdfData::State s_state;

// A frame's compressed payload inside its buffer.
struct FramePayload {
    const uint8_t *data = nullptr;
    uint64_t size = 0;
};

// Finds the compressed-buffer frame at offset and moves offset past it; false unless the header
// is a frame's, it claims expectedBytes and its payload fits the buffer.
bool nextFrame(const ds::Vector<uint8_t> &buffer, uint64_t &offset, uint64_t expectedBytes,
               FramePayload &frame)
{
    if (buffer.count < s_frameHeaderBytes || offset > buffer.count - s_frameHeaderBytes)
        return false;
    const uint8_t *header = buffer.data + offset;
    if (header[0] != '.' || header[2] != '.' || header[11] != '.' || header[20] != '.' ||
        (header[1] & ~3) != '0')
        return false;
    uint64_t inflated = 0;
    uint64_t packed = 0;
    std::memcpy(&inflated, header + 3, 8);
    std::memcpy(&packed, header + 12, 8);
    const uint64_t payload = offset + s_frameHeaderBytes;
    if (inflated != expectedBytes || packed == 0 || packed > buffer.count - payload)
        return false;
    frame = {buffer.data + payload, packed};
    offset = payload + packed;
    return true;
}

bool inflateFrame(const FramePayload &frame, uint64_t expectedBytes, ds::Vector<uint8_t> &out)
{
    out = decompress(frame.data, frame.size, false, expectedBytes);
    return out.count == expectedBytes;
}

// Reads one frame at offset and inflates it to exactly expectedBytes.
bool readFrame(const ds::Vector<uint8_t> &buffer, uint64_t &offset, uint64_t expectedBytes,
               ds::Vector<uint8_t> &out)
{
    FramePayload frame;
    return nextFrame(buffer, offset, expectedBytes, frame) &&
           inflateFrame(frame, expectedBytes, out);
}

// Inflates the frames, each to expectedBytes, on a few threads: the tables are decoded when
// the first render of the process starts, and on one thread that took about a tenth of a
// second. False when one does not inflate.
bool inflateFrames(const std::vector<FramePayload> &frames, uint64_t expectedBytes,
                   std::vector<ds::Vector<uint8_t>> &out)
{
    out.resize(frames.size());
    std::atomic<size_t> next{0};
    std::atomic<bool> ok{true};
    const auto work = [&] {
        for (size_t i = next++; i < frames.size(); i = next++)
            if (!inflateFrame(frames[i], expectedBytes, out[i]))
                ok = false;
    };
    const unsigned helpers = std::min(std::max(std::thread::hardware_concurrency(), 1u), 8u) - 1;
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < helpers; ++t) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error &) {
            break;
        }
    }
    work();
    for (std::thread &thread : threads)
        thread.join();
    return ok;
}

float readFloat(const uint8_t *bytes)
{
    float value = 0.0f;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// The decoded tables, filled completely before any of the process-wide tables is touched.
struct Decoded {
    Vector<WhiteFurnaceFactor> cosAngle;
    Vector<WhiteFurnaceFactor> uniform;
    Vector<WhiteFurnaceFactor> enter;
    Vector<WhiteFurnaceFactor> exit;
};

bool decodeConductors(Decoded &out, const BsdfData::Stream &conductors)
{
    constexpr uint64_t cells = WhiteFurnace::CellCount;
    ds::Vector<uint8_t> frame;
    const ds::Vector<uint8_t> buffer = decompress(conductors.data, conductors.size, false, 0);
    uint64_t offset = 0;
    if (!readFrame(buffer, offset, cells * s_conductorRecordBytes, frame))
        return false;
    for (uint64_t k = 0; k < cells; ++k) {
        const uint8_t *record = frame.data + k * s_conductorRecordBytes;
        const float single = readFloat(record);
        out.cosAngle[k] = {single, readFloat(record + 4)};
        out.uniform[k] = {single, readFloat(record + 8)};
    }
    return true;
}

bool decode(Decoded &out, const BsdfData::Stream &conductors, const BsdfData::Stream &dielectrics)
{
    constexpr uint64_t cells = WhiteFurnace::CellCount;
    constexpr uint64_t sliceCells = WhiteFurnace::SliceCount * cells;
    if (!conductors.data || !dielectrics.data)
        return false;
    if (!out.cosAngle.create(cells) || !out.uniform.create(cells) ||
        !out.enter.create(sliceCells) || !out.exit.create(sliceCells))
        return false;
    // The conductor table decodes beside the dielectric stream's inflation.
    bool conductorsOk = false;
    std::thread conductorThread;
    try {
        conductorThread =
            std::thread([&] { conductorsOk = decodeConductors(out, conductors); });
    } catch (const std::system_error &) {
        conductorsOk = decodeConductors(out, conductors);
    }
    const ds::Vector<uint8_t> buffer = decompress(dielectrics.data, dielectrics.size, false, 0);
    uint64_t offset = 0;
    // Per slice, the "enter" frame and then the "exit" frame.
    std::vector<FramePayload> payloads(2 * WhiteFurnace::SliceCount);
    bool ok = true;
    for (FramePayload &payload : payloads)
        ok = ok && nextFrame(buffer, offset, cells * sizeof(float), payload);
    std::vector<ds::Vector<uint8_t>> frames;
    ok = ok && inflateFrames(payloads, cells * sizeof(float), frames);
    if (conductorThread.joinable())
        conductorThread.join();
    if (!ok || !conductorsOk)
        return false;
    for (uint64_t s = 0; s < WhiteFurnace::SliceCount; ++s) {
        const uint8_t *enter = frames[2 * s].data, *exit = frames[2 * s + 1].data;
        for (uint64_t k = 0; k < cells; ++k) {
            const float single = out.cosAngle[k].single;
            out.enter[s * cells + k] = {single, readFloat(enter + k * sizeof(float))};
            out.exit[s * cells + k] = {single, readFloat(exit + k * sizeof(float))};
        }
    }
    return true;
}

// Copies a decoded table into a process-wide one, allocating it when it has no data.
bool commit(Vector<WhiteFurnaceFactor> &table, const Vector<WhiteFurnaceFactor> &decoded)
{
    if (table.count != decoded.count && !table.create(decoded.count))
        return false;
    std::copy(decoded.data, decoded.data + decoded.count, table.data);
    return true;
}

float reciprocal(float value)
{
    return 1.0f / value;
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
                                              bool radiancePath, bool nearSpecularPath)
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
    const uint32_t row = roughnessBin(r) * 256;
    const WhiteFurnaceFactor cellB = table.data[row + cosineBin(b.z)];
    const WhiteFurnaceFactor cellA = table.data[row + cosineBin(a.z)];
    const float inverseB = reciprocal(cellB.single);
    const float inverseA = reciprocal(cellA.single);
    if (nearSpecularPath) {
        const float termA = float(a.z * double(cellA.multiple));
        const float termB = float(b.z * double(cellB.multiple));
        const float termAB = float(a.z * double(cellB.multiple));
        const float termBA = float(b.z * double(cellA.multiple));
        if (radiancePath) {
            const float ratio = cellB.single * inverseA;
            for (uint32_t i = 0; i < SpecF::size(); ++i) {
                weight[i] = weight[i] * ratio + f0[i] * termA;
                weightReverse[i] = weightReverse[i] + f0[i] * termB;
            }
        } else {
            const float ratio = cellA.single * inverseB;
            for (uint32_t i = 0; i < SpecF::size(); ++i) {
                weight[i] = weight[i] + f0[i] * termAB;
                weightReverse[i] = weightReverse[i] * ratio + f0[i] * termBA;
            }
        }
    } else if (radiancePath) {
        const float ratio = cellB.single * inverseA;
        const float cosines = std::min(float(a.z / b.z), 16.0f);
        for (uint32_t i = 0; i < SpecF::size(); ++i) {
            weight[i] = weight[i] * ratio + f0[i] * cellA.multiple * cosines;
            weightReverse[i] = weightReverse[i] + f0[i] * cellB.multiple;
        }
    } else {
        const float ratio = cellA.single * inverseB;
        const float cosines = std::min(float(b.z / a.z), 16.0f);
        for (uint32_t i = 0; i < SpecF::size(); ++i) {
            weight[i] = weight[i] + f0[i] * cellB.multiple;
            weightReverse[i] = weightReverse[i] * ratio + f0[i] * cellA.multiple * cosines;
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
    const uint32_t base = slice(fromHigher ? eta : 1.0f / eta) * CellCount + roughnessBin(r) * 256;
    const Vector<WhiteFurnaceFactor> &arrival =
        fromHigher ? S_vDataDielectricExit : S_vDataDielectricEnter;
    const Vector<WhiteFurnaceFactor> &far =
        fromHigher ? S_vDataDielectricEnter : S_vDataDielectricExit;
    if (arrival.count == 0 || far.count == 0)
        return fallback();
    const Vector<WhiteFurnaceFactor> &tableA = a.z > 0.0 ? arrival : far;
    const WhiteFurnaceFactor cellB = arrival.data[base + cosineBin(b.z)];
    const WhiteFurnaceFactor cellA = tableA.data[base + cosineBin(std::fabs(a.z))];

    float sum = 0.0f;
    for (float lane : weightReverse.values)
        sum += lane;
    const float mean = 0.125f * scale * sum;
    if (mean <= 1e-9f)
        return fallback();
    const float inverseB = reciprocal(cellB.single);
    const float inverseA = reciprocal(cellA.single);
    if (radiancePath) {
        const float forward = scale * (cellB.single * inverseA);
        const float boost = std::min((cellA.multiple + mean) / mean, 16.0f);
        for (uint32_t i = 0; i < SpecF::size(); ++i) {
            weight[i] *= forward;
            weightReverse[i] *= scale;
            if (multiScattering) {
                weight[i] *= boost;
                weightReverse[i] += cellA.multiple;
            }
        }
    } else {
        const float reverse = scale * (cellA.single * inverseB);
        const float boost = std::min((cellB.multiple + mean) / mean, 16.0f);
        for (uint32_t i = 0; i < SpecF::size(); ++i) {
            weight[i] *= scale;
            weightReverse[i] *= reverse;
            if (multiScattering) {
                weight[i] += cellB.multiple;
                weightReverse[i] *= boost;
            }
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
    return Prepare(s_prepareMutex, s_state, conductorStream(), dielectricStream());
}

bool BsdfData::Prepare(std::mutex &mutex, State &state, const Stream &conductors,
                       const Stream &dielectrics)
{
    // The lock is released on every return, and if decoding throws.
    const std::lock_guard<std::mutex> lock(mutex);
    if (state.called) {
        if (!state.preparedOk)
            logError("Failed to initialize internal BSDF data.");
        return state.preparedOk;
    }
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

    // A damaged stream or frame, or memory that runs out, leaves the tables as they were and
    // fails this and every later preparation.
    Decoded decoded;
    if (!decode(decoded, conductors, dielectrics) ||
        !commit(WhiteFurnace::S_vDataConductorCosAngle, decoded.cosAngle) ||
        !commit(WhiteFurnace::S_vDataConductorUniform, decoded.uniform) ||
        !commit(WhiteFurnace::S_vDataDielectricEnter, decoded.enter) ||
        !commit(WhiteFurnace::S_vDataDielectricExit, decoded.exit)) {
        logError("Failed to initialize internal BSDF data.");
        return false;
    }
    state.preparedOk = true;
    return true;
}

} // namespace qx::vantu
