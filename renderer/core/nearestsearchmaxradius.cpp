#include "renderer/core/nearestsearchmaxradius.h"

#include "foundation/devlog.h"
#include "foundation/logging.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <ctime>
#include <new>

namespace qx::vantu {
namespace {

// Cells per axis at most: keys of three such coordinates stay below 2^63, so distinct cells
// never share a key, and a float grid size never overflows the coordinate type. Larger cells
// only add candidates to the distance test.
constexpr double kMaxCellsPerAxis = double(1u << 20);

// A point lies within the radius of a query by a float-rounded distance test; search boxes and
// occupancy boxes are widened by this fraction so that rounding never hides such a point.
constexpr double kBoxMargin = 1e-5;

double axis(const NearestSearchMaxRadius::QueryPosition &p, int i)
{
    return i == 0 ? p.x : (i == 1 ? p.y : p.z);
}

uint32_t axis(const NearestSearchMaxRadius::Cell &c, int i)
{
    return i == 0 ? c.x : (i == 1 ? c.y : c.z);
}

uint32_t &axis(NearestSearchMaxRadius::Cell &c, int i)
{
    return i == 0 ? c.x : (i == 1 ? c.y : c.z);
}

double &axis(NearestSearchMaxRadius::QueryPosition &p, int i)
{
    return i == 0 ? p.x : (i == 1 ? p.y : p.z);
}

NearestSearchMaxRadius::QueryPosition toDouble(const NearestSearchMaxRadius::Position &p)
{
    return {double(p.x), double(p.y), double(p.z)};
}

bool isFinite(const NearestSearchMaxRadius::Position &p)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

} // namespace

NearestSearchMaxRadius::Cell
NearestSearchMaxRadius::gridCoords(bool &outside, const QueryPosition &p, const Cell &size) const
{
    outside = false;
    Cell cell;
    for (int i = 0; i < 3; ++i) {
        const double n = double(axis(size, i));
        const double c = (axis(p, i) - axis(m_min, i)) * n * axis(m_inverseExtent, i);
        // Written so that a not-a-number coordinate counts as outside.
        if (!(c >= 0.0 && c < n))
            outside = true;
        axis(cell, i) = c >= 1.0 ? uint32_t(std::min(std::trunc(c), n - 1.0)) : 0u;
    }
    return cell;
}

uint64_t NearestSearchMaxRadius::cellKey(const Cell &cell) const
{
    return (uint64_t(cell.z) * m_gridSize.y + cell.y) * m_gridSize.x + cell.x;
}

void NearestSearchMaxRadius::free()
{
    m_cellKeys.free();
    m_cellStarts.free();
    m_occupancy.clear();
    m_occupancy.shrink_to_fit();
    m_occupancySize = 0;
    m_ids.clear();
    m_ids.shrink_to_fit();
}

void NearestSearchMaxRadius::create(bool log, float r)
{
    if (!m_points || m_pointCount == 0)
        return;
    m_radius = std::max(1e-9f, r);
    free();
    if (log)
        logDevInfo("Creating PM with np: %d: r: %f", int(m_pointCount), double(r));
    const std::clock_t started = std::clock();
    // Radii at or below 0 (or not a number) are no valid build: no grid, queries find nothing.
    if (!(r > 0.0f))
        return;

    try {
        m_ids.assign(m_pointCount, Id());

        // Bounds of the finite points, expanded by the radius; a point with an infinite or
        // undefined coordinate can never be within a radius of a query.
        QueryPosition lo{DBL_MAX, DBL_MAX, DBL_MAX}, hi{-DBL_MAX, -DBL_MAX, -DBL_MAX};
        for (uint32_t i = 0; i < m_pointCount; ++i) {
            if (!isFinite(m_points[i]))
                continue;
            const QueryPosition p = toDouble(m_points[i]);
            for (int a = 0; a < 3; ++a) {
                axis(lo, a) = std::min(axis(lo, a), axis(p, a));
                axis(hi, a) = std::max(axis(hi, a), axis(p, a));
            }
        }
        if (lo.x > hi.x)
            return;
        float largest = 0.0f;
        for (int a = 0; a < 3; ++a) {
            axis(m_min, a) = axis(lo, a) - double(r);
            axis(m_max, a) = axis(hi, a) + double(r);
            const double extent = axis(m_max, a) - axis(m_min, a);
            axis(m_inverseExtent, a) = 1.0 / extent;
            largest = std::max(largest, float(extent));
        }
        if (2.0f * r == 0.0f || largest == 0.0f)
            return;

        // Every cell is at least 2r wide on every axis: a box of half-width r around a query
        // touches at most two cells per axis.
        const double cells = std::min(kMaxCellsPerAxis, double(std::trunc(largest / (2.0f * r))));
        for (int a = 0; a < 3; ++a) {
            const double extent = axis(m_max, a) - axis(m_min, a);
            const double n = std::trunc(extent * cells / double(largest));
            axis(m_gridSize, a) = n >= 1.0 ? uint32_t(std::min(n, kMaxCellsPerAxis)) : 1u;
        }

        for (uint32_t i = 0; i < m_pointCount; ++i) {
            bool outside = false;
            const Cell cell = gridCoords(outside, toDouble(m_points[i]), m_gridSize);
            m_ids[i].index = i;
            m_ids[i].key = outside ? 0 : cellKey(cell);
        }
        std::sort(m_ids.begin(), m_ids.end(),
                  [](const Id &a, const Id &b) { return a.key < b.key; });
        uint64_t occupied = 0;
        for (uint32_t i = 0; i < m_pointCount; ++i)
            occupied += i == 0 || m_ids[i].key != m_ids[i - 1].key;
        if (!m_cellKeys.create(occupied) || !m_cellStarts.create(occupied))
            throw std::bad_alloc();
        uint64_t cell = 0;
        for (uint32_t i = 0; i < m_pointCount; ++i) {
            if (i == 0 || m_ids[i].key != m_ids[i - 1].key) {
                m_cellKeys[cell] = m_ids[i].key;
                m_cellStarts[cell] = i;
                ++cell;
            }
        }

        const uint32_t k = uint32_t(std::clamp(std::trunc(0.0625f / r), 8.0f, 40.0f));
        m_occupancy.assign(size_t(k) * k * k, 0);
        m_occupancySize = k;
        const Cell coarse{k, k, k};
        const double reach = double(r) * (1.0 + kBoxMargin);
        for (uint32_t i = 0; i < m_pointCount; ++i) {
            if (!isFinite(m_points[i]))
                continue;
            const QueryPosition p = toDouble(m_points[i]);
            bool outside = false;
            const Cell from = gridCoords(outside, {p.x - reach, p.y - reach, p.z - reach}, coarse);
            const Cell to = gridCoords(outside, {p.x + reach, p.y + reach, p.z + reach}, coarse);
            for (uint32_t z = from.z; z <= to.z; ++z)
                for (uint32_t y = from.y; y <= to.y; ++y)
                    for (uint32_t x = from.x; x <= to.x; ++x)
                        m_occupancy[(size_t(z) * k + y) * k + x] = 1;
        }
        if (log)
            logDevInfo("pm computed in %f s",
                       double(float(double(std::clock() - started) / CLOCKS_PER_SEC)));
    } catch (const std::bad_alloc &) {
        logError("Not enough memory for the neighbour search over %u points.", m_pointCount);
        free();
    }
}

bool NearestSearchMaxRadius::findCell(uint64_t key, uint64_t &begin, uint64_t &end) const
{
    const unsigned long long *it = std::lower_bound(m_cellKeys.begin(), m_cellKeys.end(), key);
    if (it == m_cellKeys.end() || *it != key)
        return false;
    const uint64_t cell = uint64_t(it - m_cellKeys.begin());
    begin = m_cellStarts[cell];
    end = cell + 1 < m_cellStarts.count ? m_cellStarts[cell + 1] : m_ids.size();
    return true;
}

void NearestSearchMaxRadius::findNearestsInDisc(Vector<unsigned int, false> &result,
                                                const QueryPosition &q, const Normal &n, float x,
                                                float) const
{
    // Emptied, not released: a worker's result vector keeps its storage between queries (a
    // view is dropped, never written through).
    if (result.isView())
        result.free();
    result.count = 0;
    if (!m_points || m_pointCount == 0 || !(x > 0.0f) || m_occupancy.empty())
        return;

    bool outside = false;
    const uint32_t k = m_occupancySize;
    const Cell coarse = gridCoords(outside, q, {k, k, k});
    if (outside || m_occupancy[(size_t(coarse.z) * k + coarse.y) * k + coarse.x] == 0)
        return;

    // Only points within the build radius are taken, so the box spans min(x, r): at most two
    // cells per axis. Its ends are clamped into the grid: a float-rounded end can land exactly
    // on the far face of the bounds (index equal to the grid size) while the point beside the
    // face is still within the radius.
    const float s = std::min(x, m_radius);
    const float s2 = s * s;
    const double reach = double(s) * (1.0 + kBoxMargin);
    Cell low, high;
    for (int a = 0; a < 3; ++a) {
        const double size = double(axis(m_gridSize, a));
        const double scale = size * axis(m_inverseExtent, a);
        const double from = (double(float(axis(q, a) - reach)) - axis(m_min, a)) * scale;
        const double to = (double(float(axis(q, a) + reach)) - axis(m_min, a)) * scale;
        if (!(to >= 0.0 && from < size))
            return;
        axis(low, a) = from >= 1.0 ? uint32_t(std::trunc(from)) : 0u;
        axis(high, a) = to >= 1.0 ? uint32_t(std::min(std::trunc(to), size - 1.0)) : 0u;
    }

    for (uint32_t z = low.z; z <= high.z; ++z) {
        for (uint32_t y = low.y; y <= high.y; ++y) {
            for (uint32_t cx = low.x; cx <= high.x; ++cx) {
                uint64_t begin = 0, end = 0;
                if (!findCell(cellKey({cx, y, z}), begin, end))
                    continue;
                for (uint64_t i = begin; i < end; ++i) {
                    const uint32_t index = m_ids[i].index;
                    const Position &p = m_points[index];
                    const double dx = q.x - double(p.x);
                    const double dy = q.y - double(p.y);
                    const double dz = q.z - double(p.z);
                    const float d2 = float(dx * dx + dy * dy + dz * dz);
                    const float plane =
                        float(double(n.x) * -dx + double(n.y) * -dy + double(n.z) * -dz);
                    if (d2 < s2 && std::fabs(plane) < 0.01f)
                        result.add() = index;
                }
            }
        }
    }
}

} // namespace qx::vantu
