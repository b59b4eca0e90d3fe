#include "nodes/utility/utcoffset.h"

#include "foundation/compression.h"
#include "foundation/vector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <thread>
#include <vector>

namespace {

constexpr int64_t Rows = 3298;
constexpr int64_t Cells = 4500 * Rows;

TEST(UtcOffset, KnownPlacesReadTheirStandardOffset)
{
    struct Case {
        double latitude, longitude, hours;
    };
    const Case cases[] = {
        {41.3870165, 2.170094, 1},  // Barcelona
        {40.41539, -3.707425, 1},   // Madrid
        {44.9778, -93.265, -6},     // Minneapolis
        {51.5074, -0.1278, 0},      // London, standard time although it keeps summer time
        {40.7128, -74.006, -5},     // New York
        {35.6762, 139.6503, 9},     // Tokyo
        {28.6139, 77.209, 5.5},     // New Delhi
        {27.7172, 85.324, 5.75},    // Kathmandu
        {-34.9285, 138.6007, 9.5},  // Adelaide, southern summer time left out
        {47.5615, -52.7126, -3.5},  // St. John's
        {0, -30, -2},               // open Atlantic: nautical zone
        {-43.95, -176.55, 12.75},   // Chatham Islands, west of the raster's first column
        {-21.14, -175.2, 13},       // Tonga, likewise
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.latitude << ", " << c.longitude);
        EXPECT_EQ(qx::utcoffset::lookup(c.latitude, c.longitude), c.hours);
    }
}

TEST(UtcOffset, RowsAndColumnsOfTheGrid)
{
    using qx::utcoffset::cellIndex;
    // Poles: the first and last row of the same column, never the next column.
    EXPECT_EQ(cellIndex(-90, 0) % Rows, 0);
    EXPECT_EQ(cellIndex(90, 0) % Rows, Rows - 1);
    EXPECT_EQ(cellIndex(90, 0) / Rows, cellIndex(0, 0) / Rows);
    EXPECT_EQ(cellIndex(95, 10), cellIndex(90, 10));
    EXPECT_EQ(cellIndex(-1000, 10), cellIndex(-90, 10));
    EXPECT_EQ(cellIndex(0, 0) % Rows, 1649);

    // The antimeridian from both sides, and a place stored a turn further east.
    EXPECT_EQ(cellIndex(0, -180) / Rows, 4351);
    EXPECT_EQ(cellIndex(0, 180) / Rows, 4351);
    EXPECT_EQ(cellIndex(0, -170) / Rows, 4476);
    EXPECT_EQ(cellIndex(0, 190) / Rows, 4476);
    EXPECT_EQ(cellIndex(0, -168.08443) / Rows, 0);
}

TEST(UtcOffset, CoordinatesOutsideTheWorldNeverLeaveTheRaster)
{
    using qx::utcoffset::cellIndex;
    const double huge = std::numeric_limits<double>::max();
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(cellIndex(0, huge), Cells - 1);
    EXPECT_EQ(cellIndex(0, inf), Cells - 1);
    EXPECT_EQ(cellIndex(0, -huge), 0);
    EXPECT_EQ(cellIndex(0, -inf), 0);
    EXPECT_EQ(cellIndex(inf, 0), cellIndex(90, 0));
    EXPECT_EQ(cellIndex(-inf, 0), cellIndex(-90, 0));
    EXPECT_EQ(cellIndex(nan, 0), -1);
    EXPECT_EQ(cellIndex(0, nan), -1);

    EXPECT_EQ(qx::utcoffset::lookup(nan, 2.17), 0.0);
    EXPECT_EQ(qx::utcoffset::lookup(41.39, nan), 0.0);
    for (double longitude : {huge, -huge, 1e12, -1e12}) {
        const double hours = qx::utcoffset::lookup(0, longitude);
        EXPECT_GE(hours, -12.0);
        EXPECT_LE(hours, 14.0);
    }
}

// Several first lookups of the process at once all read the same offset (run under
// ThreadSanitizer too).
TEST(UtcOffset, FirstLookupsFromSeveralThreads)
{
    std::vector<double> results(8, 0.0);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&results, i] { results[i] = qx::utcoffset::lookup(27.7172, 85.324); });
    for (std::thread &thread : threads)
        thread.join();
    for (double hours : results)
        EXPECT_EQ(hours, 5.75);
}

// The tables the program holds give every cell of the committed raster, and nothing past it.
TEST(UtcOffset, EveryCellReadsTheCommittedRaster)
{
    std::ifstream file(VANTU_UTC_RASTER, std::ios::binary);
    const std::vector<char> stream((std::istreambuf_iterator<char>(file)),
                                   std::istreambuf_iterator<char>());
    ASSERT_FALSE(stream.empty());
    const qx::ds::Vector<uint8_t> cells = qx::decompress(
        reinterpret_cast<const uint8_t *>(stream.data()), stream.size(), false, uint64_t(Cells));
    ASSERT_EQ(int64_t(cells.size()), Cells);
    int64_t mismatches = 0, firstMismatch = -1;
    for (int64_t i = 0; i < Cells; ++i)
        if (qx::utcoffset::cellOffset(i) != (int(cells[uint64_t(i)]) - 126) * 0.125 &&
            mismatches++ == 0)
            firstMismatch = i;
    EXPECT_EQ(mismatches, 0) << "first at cell " << firstMismatch;
    EXPECT_EQ(qx::utcoffset::cellOffset(-1), 0.0);
    EXPECT_EQ(qx::utcoffset::cellOffset(Cells), 0.0);
}

} // namespace
