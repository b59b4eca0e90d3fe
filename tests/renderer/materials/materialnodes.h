/*
 * Builds nodes in one scene and wires them by input name, with every lookup going through a single
 * checked helper. Failures are recorded as non-fatal expectations labelled with the type or input
 * concerned, so the calling test carries on after one.
 */
#pragma once

// Shared by the material tests: a scene with the built-in node definitions in which material
// nodes are made and their inputs set.

#include "support/logcapture.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/node.h"
#include "vantu_sdk/output.h"
#include "vantu_sdk/scene.h"
#include "vantu_sdk/valuetypes.h"

#include <gtest/gtest.h>

namespace qx::vantu::test {

class MaterialNodes {
public:
    MaterialNodes()
    {
        // Lives until the constructor returns, so it spans the loading of the definitions but
        // nothing a test does later.
        qx::test::LogCapture quiet;
        EXPECT_TRUE(scene.loadDefs(String()));
    }

    // The type doubles as the node's name, so two nodes of one type are requested under the same
    // name.
    vantu_sdk::Node create(const char *type)
    {
        vantu_sdk::Node node = scene.createNode(String(type), String(type), String());
        EXPECT_TRUE(bool(node)) << type;
        return node;
    }

    static vantu_sdk::Input input(const vantu_sdk::Node &node, const char *name)
    {
        const vantu_sdk::Input found = node[String(name)];
        EXPECT_TRUE(bool(found)) << name;
        return found;
    }

    // T is deduced from the argument: 40.0 is passed on as a double, 40 as an int.
    template <class T> static void set(const vantu_sdk::Node &node, const char *name, const T &value)
    {
        const vantu_sdk::Input found = input(node, name);
        // A missing input has already been reported by the lookup; this only avoids dereferencing
        // it.
        if (found)
            EXPECT_TRUE(found->set(value)) << name;
    }

    // Alpha is fixed at 1, so 0.2, 0.4, 0.6 is set as {0.2, 0.4, 0.6, 1.0}.
    static void setColour(const vantu_sdk::Node &node, const char *name, double r, double g,
                          double b)
    {
        set(node, name, vantu_sdk::Rgbad{r, g, b, 1.0});
    }

    // Feeds the input from an output of another node.
    static void connect(const vantu_sdk::Node &node, const char *name,
                        const vantu_sdk::Node &source, const char *output)
    {
        vantu_sdk::Input target = input(node, name);
        EXPECT_TRUE(target.connect(source.output(String(output)))) << name << " <- " << output;
    }

    vantu_sdk::Scene scene;
};

} // namespace qx::vantu::test
