#pragma once

#include "foundation/string.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/path.h"
#include "vantu_sdk/valuetypes.h"

namespace qx::vantu_sdk {

// The film size used when the sensor's aspect differs from the output's, by film-fit mode
// ("vertical", "fill", "overscan"; anything else fits horizontally), in the unit of size.
// horizontal tells whether the fit kept the width.
Vec2d fitFilmToResolution(bool &horizontal, const String &filmFit, Vec2d size, Vec2d resolution,
                          double pixelAspect);
Vec2d fitFilmToResolution(const String &filmFit, Vec2d size, Vec2d resolution, double pixelAspect);

// Pans the camera at the leaf of cameraPath sideways and up or down by delta, a movement in
// fractions of the image's width and height: moves the translation of the transform directly
// above the camera (its first motion step), refreshes that matrix's metadata and returns the
// new matrix. A pan that cannot be computed (no lens focal length, a transform axis of length
// zero, a delta that is not a number) leaves the transform as it is and returns its matrix.
Mat4d panCamera(const Path &cameraPath, Vec2d delta);

// The inverse by cofactors; a determinant below 1e-12 in magnitude has the reciprocal 1e12.
Mat4d invertMatrix(const Mat4d &m);

// Writes the "pos", "rot" and "sca" metadata of the matrix input xform from matrix; the
// input's own value is left alone.
void updateXform(const Input &xform, const Mat4d &matrix);

} // namespace qx::vantu_sdk
