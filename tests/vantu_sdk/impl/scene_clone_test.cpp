#include "vantu_sdk/impl/scene.h"

#include "scenetestsupport.h"
#include "support/logcapture.h"
#include "vantu_sdk/impl/input.h"
#include "vantu_sdk/impl/node.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/ioutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qx::vantu_sdk::test {
namespace {

using Strings = std::vector<std::string>;
using interfaces::IInput;
using interfaces::INode;

INode *refOf(const INode *node, const char *input)
{
    return static_cast<const impl::Input *>(node->input(String(input)))->value().as<INode *>();
}

Strings liveNames(const Scene &scene)
{
    Strings out;
    for (int64_t i = 0; i < int64_t(scene->nodeCount()); ++i)
        out.emplace_back(scene->findNode(i)->name().buf());
    return out;
}

class SceneClone : public ::testing::Test {
protected:
    void SetUp() override
    {
        qx::test::LogCapture quiet;
        ASSERT_TRUE(source->loadDefs(String()));
    }
    INode *make(const char *type, const char *name)
    {
        INode *node = source->createNode(String(type), String(name), String());
        EXPECT_NE(node, nullptr) << type;
        return node;
    }
    Scene cloned() const { return Scene(source->clone()); }

    Scene source;
};

TEST_F(SceneClone, EmptySceneKeepsDefinitionsAndFileInformation)
{
    static_cast<impl::Scene *>(source.get())->pushFileComment(String("first"));
    const Scene copy = cloned();
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), source.get());
    EXPECT_EQ(copy->nodeCount(), 0u);
    EXPECT_EQ(copy->defCount(), source->defCount());
    INode *boxDef = copy->findDef(String("box"));
    ASSERT_NE(boxDef, nullptr);
    EXPECT_NE(boxDef, source->findDef(String("box")));
    EXPECT_EQ(boxDef->scene(), copy.get());
    EXPECT_EQ(copy->fileVersion(), source->fileVersion());

    static_cast<impl::Scene *>(copy.get())->pushFileComment(String("only in the copy"));
    EXPECT_EQ(strings(source->fileComments()), Strings{"first"});
    EXPECT_EQ(strings(copy->fileComments()), (Strings{"first", "only in the copy"}));
}

// Every input's path, array elements and metadata included, is rebuilt from the names of the
// node it lands on, also when the copy shares the source's names.
TEST_F(SceneClone, InputPathsFollowTheNodeTheyLandOn)
{
    INode *group = make("xform", "grp");
    INode *child = make("xform", "kid");
    ASSERT_TRUE(group->input(String("children"))->appendElement()->setNode(child));
    ASSERT_NE(group->input(String("children"))->meta(String("note"), AttrType::String), nullptr);

    auto paths = [](INode *node) {
        Strings out;
        std::vector<const IInput *> open;
        for (uint64_t i = 0; i < node->inputCount(); ++i)
            open.push_back(node->input(i));
        if (const IInput *meta = node->meta())
            open.push_back(meta);
        while (!open.empty()) {
            const IInput *input = open.back();
            open.pop_back();
            out.push_back(std::string(input->path().buf()) + (input->isMeta() ? " meta" : ""));
            for (uint64_t i = 0; i < input->inputCount(); ++i)
                open.push_back(input->input(i));
        }
        return out;
    };
    const Strings original = paths(group);
    ASSERT_NE(std::find(original.begin(), original.end(), "grp.children[0]"), original.end());
    ASSERT_NE(std::find(original.begin(), original.end(), "grp._meta.children.note meta"),
              original.end());

    const Scene copy = cloned();
    EXPECT_EQ(paths(copy->findNode(String("grp"))), original);

    INode *renamed = static_cast<const impl::Node *>(group)->clone(source.get(), String("other"));
    Strings expected;
    for (const std::string &path : original)
        expected.push_back("other" + path.substr(3));
    EXPECT_EQ(paths(renamed), expected);
    renamed->decRef();
}

TEST_F(SceneClone, ReferencesAndConnectionsPointIntoTheCopy)
{
    // Created so that creation order differs from dependency order.
    INode *x = make("xform", "x");
    INode *op = make("scalarOp", "op");
    INode *mat = make("substrate", "mat");
    INode *number = make("number", "n");
    ASSERT_TRUE(x->input(String("material"))->setNode(mat));
    interfaces::IOutput *out = number->createOutput(String("out"), AttrType::Real);
    ASSERT_TRUE(op->input(String("valueA"))->connect(out));
    source->enableUndo();
    make("box", "box");
    ASSERT_TRUE(source->removeNode(String("box")));

    const Scene copy = cloned();
    INode *copyX = copy->findNode(String("x"));
    INode *copyMat = copy->findNode(String("mat"));
    INode *copyOp = copy->findNode(String("op"));
    INode *copyNumber = copy->findNode(String("n"));
    ASSERT_TRUE(copyX && copyMat && copyOp && copyNumber);
    EXPECT_NE(copyX, x);
    EXPECT_EQ(refOf(copyX, "material"), copyMat);
    const IInput *copyValue = copyOp->input(String("valueA"));
    ASSERT_TRUE(copyValue->connected());
    EXPECT_EQ(copyValue->output()->node(), copyNumber);
    EXPECT_EQ(copyValue->output()->name(), String("out"));

    const Strings order = liveNames(copy);
    auto position = [&](const char *name) {
        return std::find(order.begin(), order.end(), name) - order.begin();
    };
    EXPECT_LT(position("mat"), position("x"));
    EXPECT_LT(position("n"), position("op"));

    // The removed node is kept for undo in the copy too, and naming goes on from the source's.
    EXPECT_EQ(copy->findNode(String("box")), nullptr);
    INode *restored = copy->restoreNode(String("box"));
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->scene(), copy.get());
    EXPECT_EQ(copy->createNode(String("number"), String("n"), String())->name(), String("n0"));

    EXPECT_FALSE(copy->undoEnabled());
    EXPECT_FALSE(copy->canUndo());
    EXPECT_FALSE(copy->dirtyKnown());
    EXPECT_EQ(refOf(x, "material"), mat) << "the source is only read";

    // A copy not yet held by a handle survives being asked for its hash.
    interfaces::IScene *raw = source->clone();
    EXPECT_EQ(raw->hash(StringVector()), source->hash(StringVector()));
    Scene held(raw);
    EXPECT_EQ(held->nodeCount(), source->nodeCount());
    EXPECT_EQ(source->findNode(String("box")), nullptr);
}

} // namespace
} // namespace qx::vantu_sdk::test
