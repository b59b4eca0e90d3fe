#pragma once

#include "renderer/core/basictypes.h"

#include <emmintrin.h>

#include <cstdint>

namespace qx::vantu {

// The cell of the image (a square of a power-of-two number of pixels) that a camera's device
// projection maps a world point into, from a transform the camera forms once: cell coordinates
// are centre + (w . gains) / (w . axis) for the point's offset w from the lens centre. The device
// projection rounds its film and device points to float, so an answer is given only where no
// value within a bound well above that rounding crosses a cell or region edge; elsewhere the
// caller asks the camera itself.
struct CellProjection {
    enum Answer { Outside = 0, Inside = 1, Unsure = -1 };

    // Inside with the cell, Outside where the device projection certainly has no point in the
    // render region, Unsure otherwise (and always when the camera formed no transform).
    int cellOf(uint2 &cell, const double3 &point) const
    {
        if (!valid)
            return Unsure;
        const double wx = point.x - origin.x, wy = point.y - origin.y, wz = point.z - origin.z;
        const double depth = wx * axis.x + wy * axis.y + wz * axis.z;
        if (!(depth > 0.0))
            return Outside;
        // Both coordinates at once, each lane as (w . row) / depth + centre.
        const __m128d sum =
            _mm_add_pd(_mm_add_pd(_mm_mul_pd(_mm_set1_pd(wx), _mm_load_pd(&rows[0].x)),
                                  _mm_mul_pd(_mm_set1_pd(wy), _mm_load_pd(&rows[1].x))),
                       _mm_mul_pd(_mm_set1_pd(wz), _mm_load_pd(&rows[2].x)));
        const __m128d at = _mm_add_pd(_mm_div_pd(sum, _mm_set1_pd(depth)), _mm_load_pd(&centre.x));
        const __m128d margin = _mm_set1_pd(tolerance);
        const __m128d lowEdge = _mm_load_pd(&low.x), highEdge = _mm_load_pd(&high.x);
        const __m128d below = _mm_sub_pd(at, margin), above = _mm_add_pd(at, margin);
        if (_mm_movemask_pd(
                _mm_and_pd(_mm_cmpge_pd(below, lowEdge), _mm_cmplt_pd(above, highEdge))) == 3) {
            // Non-negative and below the region's end here, so truncation is the floor.
            const __m128i first = _mm_cvttpd_epi32(below);
            if ((_mm_movemask_epi8(_mm_cmpeq_epi32(first, _mm_cvttpd_epi32(above))) & 0xff) != 0xff)
                return Unsure;
            cell = {uint32_t(_mm_cvtsi128_si32(first)),
                    uint32_t(_mm_cvtsi128_si32(_mm_shuffle_epi32(first, 1)))};
            return Inside;
        }
        // Far values are rounded relative to their size.
        const __m128d wide =
            _mm_add_pd(margin, _mm_mul_pd(_mm_set1_pd(1e-6), _mm_andnot_pd(_mm_set1_pd(-0.0), at)));
        const __m128d away = _mm_or_pd(_mm_cmplt_pd(at, _mm_sub_pd(lowEdge, wide)),
                                       _mm_cmpge_pd(at, _mm_add_pd(highEdge, wide)));
        return _mm_movemask_pd(away) != 0 ? Outside : Unsure;
    }

    // Lens centre and viewing axis in the camera's frame read as doubles.
    double3 origin;
    double3 axis;
    // The gains of the offset's x, y and z components for the cell's x and y. The pairs are
    // aligned, so that the arithmetic reads them from memory without a load of their own.
    alignas(16) double2 rows[3];
    alignas(16) double2 centre;
    // The render region in cells, low clamped at 0.
    alignas(16) double2 low;
    alignas(16) double2 high;
    // In cells: several float roundings of values the size of the image.
    double tolerance = 0.0;
    // False (every answer Unsure) where the camera's projection is not this transform.
    bool valid = false;
};

} // namespace qx::vantu
