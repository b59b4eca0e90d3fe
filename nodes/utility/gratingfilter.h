#pragma once

#include "vantu_sdk/nodeprocs.h"

#include <cstdint>

// Procedures of the "gratingFilter" lens filter: Prep draws a square RGB image of straight
// lines (parallel, 4-, 6- or 8-point star, or random lines) and Eval lends it on "outBuffer".
extern "C" {
qx::vantu_sdk::NodeInitFunction gratingFilterInit;
qx::vantu_sdk::NodePrepFunction gratingFilterPrep;
qx::vantu_sdk::NodeEvalFunction gratingFilterEval;
qx::vantu_sdk::NodeFreeFunction gratingFilterFree;
}

namespace qx::nodes {

// One pixel of the grating image: red, green, blue.
struct Rgb8 {
    uint8_t r = 0, g = 0, b = 0;
};

// The grating image, pixels row by row; empty: no data, 0 x 0.
class GratingImage {
public:
    GratingImage() = default;
    GratingImage(const GratingImage &) = delete;
    GratingImage &operator=(const GratingImage &) = delete;
    ~GratingImage() { release(); }

    // width x height white pixels; false (and empty) when the pixel count does not fit in 32
    // bits or memory runs out.
    bool create(uint64_t width, uint64_t height);
    void release();
    void plot(float x, float y, Rgb8 colour);

    Rgb8 *data = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t count = 0;
};

namespace gratingFilters {
// Bresenham line between whole-number float coordinates; points outside are skipped.
void line(GratingImage &image, float x0, float y0, float x1, float y1, Rgb8 colour);
// The thin line repeated with shifts of up to (thickness - 1) / 2 pixels across it.
void line(GratingImage &image, float x0, float y0, float x1, float y1, float thickness,
          Rgb8 colour);
} // namespace gratingFilters

} // namespace qx::nodes
