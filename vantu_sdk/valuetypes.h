#pragma once

#include "foundation/bufref.h"
#include "foundation/mathtypes.h"
#include "foundation/string.h"

namespace qx::vantu_sdk {

namespace interfaces {
class INode;
}

// The math value types of attributes, in double precision.
using Vec2d = math::VecT<2, double>;
using Vec3d = math::VecT<3, double>;
using Vec4d = math::VecT<4, double>;
using Pos2d = math::PosT<2, double>;
using Pos3d = math::PosT<3, double>;
using Quatd = math::QuatT<double>;
using Rgbad = math::RgbaT<double>;
using Mat3d = math::MatT<3, double>;
using Mat4d = math::MatT<4, double>;
// Spelled as one name so that the macro below can put const after it.
using INodePtr = interfaces::INode *;

// The sixteen value types through which attribute values are read and written, in the order
// of the typed getter and setter families: X(type, arg) for each.
#define QX_ATTR_VALUE_TYPES(X, arg)                                                                \
    X(bool, arg)                                                                                   \
    X(long long, arg)                                                                              \
    X(unsigned long long, arg)                                                                     \
    X(double, arg)                                                                                 \
    X(::qx::vantu_sdk::Vec2d, arg)                                                                 \
    X(::qx::vantu_sdk::Vec3d, arg)                                                                 \
    X(::qx::vantu_sdk::Vec4d, arg)                                                                 \
    X(::qx::vantu_sdk::Pos2d, arg)                                                                 \
    X(::qx::vantu_sdk::Pos3d, arg)                                                                 \
    X(::qx::vantu_sdk::Quatd, arg)                                                                 \
    X(::qx::vantu_sdk::Rgbad, arg)                                                                 \
    X(::qx::vantu_sdk::Mat3d, arg)                                                                 \
    X(::qx::vantu_sdk::Mat4d, arg)                                                                 \
    X(::qx::String, arg)                                                                           \
    X(::qx::vantu_sdk::INodePtr, arg)                                                              \
    X(::qx::BufRef, arg)

} // namespace qx::vantu_sdk
