/*
 * Gives the environment tests their common inputs: a scene whose node definitions are loaded on
 * construction, helpers that create nodes and write their parameters, a colour conversion set to a
 * chosen wavelength offset, and normalised directions.
 */
#pragma once

#include "renderer/core/colorconversion.h"
#include "renderer/core/spectrum.h"
#include "support/logcapture.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/node.h"
#include "vantu_sdk/scene.h"
#include "vantu_sdk/valuetypes.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qx::vantu::test {

// A scene with the built-in node definitions in which the environment tests make their nodes.
class EnvironmentScene {
public:
    EnvironmentScene()
    {
        qx::test::LogCapture quiet;
        EXPECT_TRUE(scene.loadDefs(String()));
    }

    vantu_sdk::Node create(const char *type, const char *name)
    {
        vantu_sdk::Node node = scene.createNode(String(type), String(name), String());
        // A failed creation is recorded but does not stop the test, so the caller can still
        // receive a node that tests false.
        EXPECT_TRUE(bool(node)) << type;
        return node;
    }

    template <class T> static void set(const vantu_sdk::Node &node, const char *path, const T &value)
    {
        vantu_sdk::interfaces::IInput *input = node->parseInputPath(String(path));
        // A failed ASSERT leaves only this function: the calling test is marked as failed but runs
        // on.
        ASSERT_NE(input, nullptr) << path;
        EXPECT_TRUE(input->set(value)) << path;
    }

    vantu_sdk::Scene scene;
};

// A conversion tracing the wavelengths of offset u.
inline ColorConversion conversionAt(float u)
{
    ColorConversion conversion;
    conversion.updateWavelengths(u);
    return conversion;
}

inline double3 unit(double x, double y, double z)
{
    // The vector must not be zero: a length of 0 would make every component NaN.
    const double length = std::sqrt(x * x + y * y + z * z);
    return {x / length, y / length, z / length};
}

} // namespace qx::vantu::test
