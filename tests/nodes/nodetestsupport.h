#pragma once

#include "foundation/bufref.h"
#include "foundation/string.h"
#include "nodes/nodeinfo.h"
#include "support/scratchdir.h"
#include "vantu_sdk/scene.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qx::nodes::test {

// A scene with the built-in definitions, whose procedures are those this program exports.
class NodeScene {
public:
    NodeScene() { EXPECT_TRUE(m_scene.loadDefs(String(""))); }

    // The node lives as long as the scene.
    INode *create(const char *type, const char *name)
    {
        INode *node = m_scene.createNode(String(type), String(name), String("")).get();
        EXPECT_NE(node, nullptr) << type;
        return node;
    }

    // An "inputPath" node naming the file.
    INode *pathNode(const std::string &file, const char *name = "file")
    {
        INode *node = create("inputPath", name);
        node->setPath(String(file.c_str()));
        return node;
    }

    // A prepared node of a spectral type whose "type", "data" and "path" inputs are set.
    INode *spectral(const char *nodeType, const char *name, const char *type,
                    const std::string &data, INode *path)
    {
        INode *node = create(nodeType, name);
        EXPECT_TRUE(node->findInput(String("type"))->set(type));
        EXPECT_TRUE(node->findInput(String("data"))->set(data.c_str()));
        if (path) {
            EXPECT_TRUE(node->findInput(String("path"))->set(path));
        }
        EXPECT_TRUE(node->nodePrep());
        return node;
    }

private:
    vantu_sdk::Scene m_scene;
};

// Hands a procedure an output and a data record directly, as the output's eval does.
class TestCtx : public EvalCtx {
public:
    TestCtx(IOutput *output, void *data)
    {
        m_output = output;
        m_data = data;
    }
};

inline IInput *input(INode *node, const char *name)
{
    return node->findInput(String(name));
}

inline IOutput *output(INode *node, const char *name)
{
    return node->output(String(name));
}

template <class T> T eval(INode *node, const char *name)
{
    T value{};
    EXPECT_TRUE(output(node, name)->eval(value, nullptr)) << name;
    return value;
}

// The pairs of a vec2d buffer output, checked to be handed out as the renderer reads them.
inline std::vector<Vec2d> pairs(INode *node, const char *name)
{
    const BufRef buffer = eval<BufRef>(node, name);
    EXPECT_EQ(buffer.type, DataType::Vec2d);
    EXPECT_EQ(buffer.stride, 16u);
    EXPECT_EQ(buffer.offset, 0u);
    std::vector<Vec2d> out;
    for (uint64_t i = 0; i < buffer.count; ++i)
        out.push_back(buffer.as<Vec2d>()[i]);
    return out;
}

// The scene a text describes, read from a text file and from the binary file that the first
// reading was saved as: with the procedures bound, as the program reads files.
struct BothForms {
    vantu_sdk::Scene text;
    vantu_sdk::Scene binary;
};
inline BothForms readBothForms(const std::string &sceneText)
{
    qx::test::ScratchDir dir;
    dir.put("scene.vsa", sceneText);
    BothForms forms;
    EXPECT_TRUE(forms.text->loadDefs(String("")));
    EXPECT_TRUE(forms.text->read(String(dir.path("scene.vsa").c_str())));
    EXPECT_TRUE(forms.text->write(String(dir.path("scene.vsx").c_str())));
    EXPECT_TRUE(forms.binary->loadDefs(String("")));
    EXPECT_TRUE(forms.binary->read(String(dir.path("scene.vsx").c_str())));
    return forms;
}

} // namespace qx::nodes::test
