/*
 * Turns the caustic records the workers traced in one iteration into a single photon set, and
 * supplies the gather radius for a pixel. The starting radii are never rewritten here; the
 * schedule's scale is applied whenever one is read. The grid is built for maxRadius, so
 * updateMaxRadius or shrinkRadii has to run before collect once the radii or the schedule have
 * changed.
 */
#include "renderer/solvers/divacaustics.h"

#include "renderer/solvers/divaloop.h"
#include "renderer/solvers/divatracer.h"

#include <algorithm>
#include <cstring>

namespace qx::vantu {

static_assert(sizeof(CausticPhotons::Payload) ==
                  sizeof(CausticRecord) - sizeof(CausticRecord::position),
              "a payload is a record without its position");

bool CausticPhotons::createRadii(uint32_t width, uint32_t height)
{
    maxRadius = 0.0f;
    schedule.restart();
    return radii.create(width, height);
}

void CausticPhotons::updateMaxRadius()
{
    // Starting from the smallest normal float lets an empty image end at the 1e-7 floor, the value
    // radiusAt gives for it too.
    float largest = 1.1754944e-38f;
    for (uint32_t i = 0; i < radii.count; ++i)
        largest = std::max(largest, radii.data[i]);
    maxRadius = std::max(float(double(largest) * schedule.scale()), 1e-7f);
}

void CausticPhotons::shrinkRadii(uint32_t n)
{
    schedule.shrink(n);
    updateMaxRadius();
}

float CausticPhotons::radiusAt(int64_t x, int64_t y) const
{
    // Without pixels the upper clamp bounds below would be -1, under the lower bound 0, which
    // std::clamp does not allow.
    if (radii.count == 0)
        return 1e-7f;
    x = std::clamp<int64_t>(x, 0, int64_t(radii.width) - 1);
    y = std::clamp<int64_t>(y, 0, int64_t(radii.height) - 1);
    const float start = radii.data[uint64_t(y) * radii.width + uint64_t(x)];
    return std::max(float(double(start) * schedule.scale()), 1e-7f);
}

void CausticPhotons::clear()
{
    grid.free();
    payloads.free();
    positions.free();
    paths = 0;
    sets = 0;
}

bool CausticPhotons::collect(DivaThread *const *workers, uint32_t count, uint64_t lightPaths)
{
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i)
        total += workers[i]->paths.causticRecords.count;
    // clear() zeroes the set count, so it is carried across; the first set after a reset becomes
    // 1, which onlyStrategyWeight answers with 2.
    const uint32_t before = sets;
    clear();
    sets = before + 1;
    // The grid indexes its points with 32 bits.
    bool ok = total <= UINT32_MAX;
    if (ok && total > 0)
        ok = payloads.create(total) && positions.create(total);
    // Runs on across the workers, keeping payloads and positions parallel: with 3 and 2 records,
    // the second worker fills 3 and 4. After a failure nothing is copied, but the lists are still
    // emptied.
    uint64_t next = 0;
    for (uint32_t i = 0; i < count; ++i) {
        Vector<CausticRecord> &records = workers[i]->paths.causticRecords;
        for (uint64_t r = 0; ok && r < records.count; ++r, ++next) {
            const CausticRecord &record = records[r];
            Payload &payload = payloads[next];
            std::memcpy(payload.throughput, record.throughput, sizeof(payload.throughput));
            std::memcpy(payload.direction, record.direction, sizeof(payload.direction));
            std::memcpy(payload.facingNormal, record.facingNormal, sizeof(payload.facingNormal));
            payload.bounces = record.bounces;
            payload.hiddenLight = record.hiddenLight;
            payload.hiddenOnly = record.hiddenOnly;
            positions[next] = {record.position[0], record.position[1], record.position[2]};
        }
        // The capacity stays for the next iteration.
        records.count = 0;
    }
    if (!ok) {
        clear();
        return false;
    }
    // Set even when no record was left: active() then holds with zero photons.
    paths = lightPaths;
    if (total > 0) {
        grid.setSource(positions.data, uint32_t(total));
        grid.create(false, maxRadius);
    }
    return true;
}

} // namespace qx::vantu
