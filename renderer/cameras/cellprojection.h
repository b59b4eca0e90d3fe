#pragma once

#include "renderer/core/basictypes.h"

#include <cmath>
#include <cstdint>

namespace qx::vantu {

// The cell of the image (a square of a power-of-two number of pixels) that a camera's device
// projection maps a world point into, from a transform the camera forms once: cell coordinates
// are centre + (row . w) / (axis . w) for the point's offset w from the lens centre. The device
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
        const double inverse = 1.0 / depth;
        const double x = centre.x + (wx * rowX.x + wy * rowX.y + wz * rowX.z) * inverse;
        const double y = centre.y + (wx * rowY.x + wy * rowY.y + wz * rowY.z) * inverse;
        const int column = axisCell(cell.x, x, low.x, high.x);
        const int row = axisCell(cell.y, y, low.y, high.y);
        if (column == Outside || row == Outside)
            return Outside;
        return column == Inside && row == Inside ? Inside : Unsure;
    }

    // Lens centre, viewing axis and the two rows, in the camera's frame read as doubles.
    double3 origin;
    double3 axis;
    double3 rowX;
    double3 rowY;
    double2 centre;
    // The render region in cells, low clamped at 0.
    double2 low;
    double2 high;
    // In cells: several float roundings of values the size of the image.
    double tolerance = 0.0;
    // False (every answer Unsure) where the camera's projection is not this transform.
    bool valid = false;

private:
    int axisCell(uint32_t &cell, double x, double lowEdge, double highEdge) const
    {
        const double below = x - tolerance, above = x + tolerance;
        if (below >= lowEdge && above < highEdge) {
            // Non-negative here, so truncation is the floor.
            const uint32_t first = uint32_t(below);
            if (first != uint32_t(above))
                return Unsure;
            cell = first;
            return Inside;
        }
        const double wide = tolerance + 1e-6 * std::fabs(x);
        return x < lowEdge - wide || x >= highEdge + wide ? Outside : Unsure;
    }
};

} // namespace qx::vantu
