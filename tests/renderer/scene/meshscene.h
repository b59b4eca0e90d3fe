/*
 * Wraps a scene whose definitions are loaded on construction, which create relies on, and moves
 * plain vectors in and out of node inputs named by a text path. Writing goes through at and
 * reports a path that does not resolve as a test failure, while buffer quietly returns an empty
 * vector, so tests can also check that a buffer is absent.
 */
#pragma once

// A scene with the built-in definitions and helpers to fill a "mesh" node's buffers, shared by
// the mesh tests.

#include "foundation/bufref.h"
#include "foundation/mathtypes.h"
#include "support/logcapture.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/node.h"
#include "vantu_sdk/scene.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qx::vantu::test {

using vantu_sdk::interfaces::IInput;
using vantu_sdk::interfaces::INode;

class MeshScene {
public:
    MeshScene()
    {
        qx::test::LogCapture quiet;
        EXPECT_TRUE(scene.loadDefs(String()));
    }

    vantu_sdk::Node create(const char *type, const char *name)
    {
        vantu_sdk::Node node = scene.createNode(String(type), String(name), String());
        EXPECT_TRUE(node.get()) << type;
        return node;
    }

    static IInput *at(const vantu_sdk::Node &node, const std::string &path)
    {
        IInput *input = node.get()->parseInputPath(String(path.c_str()));
        EXPECT_NE(input, nullptr) << path;
        return input;
    }

    // Stores count items of the type from a packed array of floats or unsigned ints.
    template <class T>
    static void setBuffer(const vantu_sdk::Node &node, const std::string &path, DataType type,
                          const std::vector<T> &values)
    {
        BufRef view;
        view.ptr = reinterpret_cast<uint8_t *>(const_cast<T *>(values.data()));
        view.type = type;
        // The count is in items, not scalars: 12 floats stored as Pos3f are 48 bytes at 12 each,
        // so 4 points. A remainder would be dropped.
        view.count = values.size() * sizeof(T) / typeSize(type);
        view.stride = typeSize(type);
        IInput *input = at(node, path);
        // ASSERT_TRUE returns from this helper only; the calling test carries on after the
        // failure.
        ASSERT_TRUE(input && input->setBuffer(view)) << path;
    }

    template <class T>
    static std::vector<T> buffer(const vantu_sdk::Node &node, const std::string &path)
    {
        BufRef view;
        IInput *input = node.get()->parseInputPath(String(path.c_str()));
        if (!input || !input->get(view, false, nullptr) || !view.ptr)
            return {};
        // Reads count items back to back without looking at the stride, so it suits packed
        // buffers. T must match the stored scalar type, as the bytes are reinterpreted and not
        // converted.
        const uint64_t bytes = view.count * typeSize(view.type);
        const T *items = reinterpret_cast<const T *>(view.ptr + view.offset);
        return std::vector<T>(items, items + bytes / sizeof(T));
    }

    static void setChannels(const vantu_sdk::Node &node, int count)
    {
        for (int i = 0; i < count; ++i) {
            IInput *input = at(node, "channels[" + std::to_string(i) + "]");
            ASSERT_TRUE(input && input->setString(String(("uv" + std::to_string(i)).c_str())));
        }
    }

    vantu_sdk::Scene scene;
};

} // namespace qx::vantu::test
