#include "nodes/utility/utcoffset.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qx::utcoffset {

// The runs of each column of the raster that data/utcoffset/generate.js makes, derived from it
// at build time: column c's runs are utcColumnRuns[c] up to utcColumnRuns[c + 1], each starting
// at row utcRunRows[k] (the first at row 0) with the cell value utcRunValues[k].
extern const uint32_t utcColumnRuns[];
extern const uint16_t utcRunRows[];
extern const uint8_t utcRunValues[];

namespace {

constexpr int64_t s_columns = 4500;
constexpr int64_t s_rows = 3298;
constexpr int64_t s_cells = s_columns * s_rows;

} // namespace

int64_t cellIndex(double latitude, double longitude)
{
    // A NaN would survive the clamps and reach a float-to-integer conversion, whose result is
    // undefined.
    if (std::isnan(latitude) || std::isnan(longitude))
        return -1;

    // Miller cylindrical rows: 1649 + 1649 ln(tan(pi/4 + 0.4 lat)) / ln(tan(0.45 pi)); the
    // offset is the double next above 1649.
    latitude = std::clamp(latitude, -90.0, 90.0);
    const double rowValue =
        std::log(std::tan(latitude * 0.006981317007977318 + 0.7853981633974483)) *
            894.867923649741 +
        1649.0000000000002;
    const int64_t row = std::clamp<int64_t>(int32_t(rowValue), 0, s_rows - 1);

    // 12.5 columns per degree from -168.08443; places further west are stored a turn east.
    double x = longitude * 12.5 + 2101.0553750000004;
    if (x < 0.0)
        x += double(s_columns);
    // Beyond these bounds the index clamp below decides anyway; bounding x first keeps a huge
    // longitude from overflowing the conversion to an integer.
    x = std::clamp(x, -1.0, double(s_columns + 1));
    const int64_t column = int32_t(x);
    return std::clamp<int64_t>(column * s_rows + row, 0, s_cells - 1);
}

double cellOffset(int64_t index)
{
    if (index < 0 || index >= s_cells)
        return 0.0;
    const int64_t column = index / s_rows;
    const auto row = uint16_t(index % s_rows);
    const uint16_t *first = utcRunRows + utcColumnRuns[column];
    const uint16_t *last = utcRunRows + utcColumnRuns[column + 1];
    // The last run that starts at or before the row; every column's first run starts at 0.
    const uint16_t *run = std::upper_bound(first, last, row) - 1;
    return (int(utcRunValues[run - utcRunRows]) - 126) * 0.125;
}

double lookup(double latitude, double longitude)
{
    return cellOffset(cellIndex(latitude, longitude));
}

} // namespace qx::utcoffset
