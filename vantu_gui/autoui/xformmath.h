#pragma once

#include "vantu_sdk/valuetypes.h"

// Transforms as the transform widgets show them: rotation angles (radians, about X, then Y,
// then Z) and one scale factor per axis row, plus a translation row for 4 x 4 matrices.
// Matrices act on row vectors; a point is scaled, then rotated about X, Y and Z, then moved.
namespace qx::gui {

// Splits m so that composeXform gives m back for any matrix made of an orthogonal block and
// scales; a mirrored matrix gets one negative factor. False, with the outputs untouched, when
// the determinant's magnitude is below 1e-12 (or NaN).
bool decompose(vantu_sdk::Mat3d m, vantu_sdk::Vec3d &rotation, vantu_sdk::Vec3d &scale);
// The same on the upper 3 x 3 block; a homogeneous weight other than 1 is divided out of the
// block and the translation.
bool decompose(vantu_sdk::Mat4d m, vantu_sdk::Pos3d &position, vantu_sdk::Vec3d &rotation,
               vantu_sdk::Vec3d &scale);

vantu_sdk::Mat3d composeXform(const vantu_sdk::Vec3d &rotation, const vantu_sdk::Vec3d &scale);
vantu_sdk::Mat4d composeXform(const vantu_sdk::Pos3d &position, const vantu_sdk::Vec3d &rotation,
                              const vantu_sdk::Vec3d &scale);

double determinant(const vantu_sdk::Mat3d &m);
double determinant(const vantu_sdk::Mat4d &m);

} // namespace qx::gui
