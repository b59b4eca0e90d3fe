#pragma once

#include <cstdint>

namespace qx::utcoffset {

// The raster cell that lookup reads for a place: column * 3298 + row, columns of longitude
// from -168.08443 degrees (places further west a turn east), rows of latitude from the south
// pole. -1 for a NaN coordinate.
int64_t cellIndex(double latitude, double longitude);

// The offset in hours of raster cell index (as cellIndex gives it); 0 (UTC) outside the raster.
double cellOffset(int64_t index);

// The standard-time (no daylight saving) offset from UTC of a place, in hours east of UTC, a
// multiple of 0.125, read from the built-in world raster of time zones. Degrees in. Latitudes
// beyond the poles read the polar rows, longitudes far outside -180..180 the first or last
// cell; a NaN coordinate reads 0 (UTC). Safe to call from several threads at once.
double lookup(double latitude, double longitude);

} // namespace qx::utcoffset
