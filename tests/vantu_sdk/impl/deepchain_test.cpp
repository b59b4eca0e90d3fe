// Scenes whose node graph is one long chain: transforms each the only child of the one before,
// and textures each feeding the next. Every pass over the graph runs on a thread with the
// default 8 MiB stack, which a walk taking one call (or a few) per level overflows long before
// the end of the chain.

#include "vantu_sdk/impl/scene.h"

#include "support/defaultstack.h"
#include "support/logcapture.h"
#include "support/scratchdir.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/inodeiterator.h"
#include "vantu_sdk/interfaces/ioutput.h"
#include "vantu_sdk/interfaces/ipath.h"
#include "vantu_sdk/interfaces/ipathiterator.h"
#include "vantu_sdk/scene.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace qx::vantu_sdk::test {
namespace {

using interfaces::IInput;
using interfaces::INode;

constexpr int Depth = 30000;
constexpr int Textures = 20000;

// The state's world holds chain0, each chainN holds chainN+1 alone, the last holds the sphere; each
// transform moves by 0.001 along x, so the sphere's place tells whether every level counted.
std::string chainText(int depth)
{
    std::string text = "global global:\n  .states[0] = state;\nstate state:\n"
                       "  .world = world;\nxform world:\n  .children[*] = chain0;\n";
    for (int i = 0; i < depth; ++i) {
        text += "xform chain" + std::to_string(i) + ":\n";
        text += "  .steps[0].xform = mat4(1 0 0 0 0 1 0 0 0 0 1 0 0.001 0 0 1);\n";
        text += "  .children[*] = " +
                (i + 1 < depth ? "chain" + std::to_string(i + 1) : std::string("ball")) + ";\n";
    }
    text += "sphere ball:\n  .radius = 0.5;\n";
    return text;
}

// tex0 feeds tex1, which feeds tex2, ...; the material of the world's only transform reads
// the last.
std::string textureChainText(int count)
{
    std::string text = "xform world:\n  .children[*] = holder;\nxform holder:\n"
                       "  .material = paint;\n  .children[*] = ball;\nsphere ball;\n"
                       "lambert paint:\n  .reflectance |= tex" +
                       std::to_string(count - 1) + ".outColor;\nrgbXform tex0;\n";
    for (int i = 1; i < count; ++i)
        text += "rgbXform tex" + std::to_string(i) + ":\n  .map |= tex" + std::to_string(i - 1) +
                ".outColor;\n";
    return text;
}

Scene parsed(const std::string &text)
{
    Scene scene;
    qx::test::LogCapture quiet;
    EXPECT_TRUE(scene->loadDefs(String()));
    scene->disableUndo();
    EXPECT_TRUE(scene->parse(String(text.c_str())));
    return scene;
}

template <class Iterator> uint64_t count(Iterator *listed)
{
    const uint64_t n = listed ? listed->count() : 0;
    if (listed)
        listed->decRef();
    return n;
}

// The path to the sphere: one, through the world and every transform, placed by all of them.
void expectSpherePath(const Scene &scene, int depth)
{
    interfaces::IPathIterator *paths = scene->paths(String("sphere"), true);
    ASSERT_NE(paths, nullptr);
    ASSERT_EQ(paths->count(), 1u);
    interfaces::IPath *path = paths->first();
    EXPECT_EQ(path->count(), uint64_t(depth) + 2);
    EXPECT_EQ(path->root(), scene->world(false));
    EXPECT_EQ(path->leaf(), scene->findNode(String("ball")));
    EXPECT_EQ(path->parent(0),
              scene->findNode(String(("chain" + std::to_string(depth - 1)).c_str())));
    EXPECT_NEAR(path->xform(0.0).m[12], 0.001 * depth, 1e-6 * depth);
    EXPECT_TRUE(path->visible());
    EXPECT_NE(path->hash(), 0u);
    const std::string text(path->path().buf());
    EXPECT_EQ(text.substr(0, 13), "world|chain0|");
    EXPECT_EQ(text.substr(text.size() - 5), "|ball");
    uint64_t walked = 0;
    for (INode *node = path->first(); node; node = path->next())
        ++walked;
    EXPECT_EQ(walked, uint64_t(depth) + 2);
    paths->decRef();
}

TEST(DeepChain, TransformChainOpensIteratesHashesCopiesWritesAndCloses)
{
    const std::string text = chainText(Depth);
    qx::test::ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(qx::test::onDefaultStack([&] {
        Scene scene = parsed(text);
        ASSERT_EQ(scene->nodeCount(), uint64_t(Depth) + 4);
        INode *world = scene->world(false);
        ASSERT_NE(world, nullptr);

        // Iteration: the dependency order and the hierarchy below the world.
        EXPECT_EQ(count(scene->nodes(String(), true)), scene->nodeCount());
        EXPECT_EQ(count(world->dependencies(false, true)), uint64_t(Depth) + 1);
        EXPECT_EQ(count(world->dependencies(true, false)), uint64_t(Depth) + 1);
        EXPECT_EQ(count(world->children(-1)), uint64_t(Depth) + 1);
        EXPECT_EQ(count(world->children(2)), 3u);
        EXPECT_EQ(count(scene->paths(String("xform"), false)), uint64_t(Depth));
        expectSpherePath(scene, Depth);

        // The dirty state: a change at the bottom reaches every level above. The core nodes
        // the hash makes come first, then every flag is cleared.
        EXPECT_NE(scene->hash(StringVector()), 0u);
        interfaces::INodeIterator *all = scene->nodes(String(), false);
        for (INode *node = all->first(); node; node = all->next())
            node->setDirty(false);
        all->decRef();
        // Before the scene knows its state, each level of the path is tested deeply.
        interfaces::IPathIterator *toSphere = scene->paths(String("sphere"), true);
        ASSERT_EQ(toSphere->count(), 1u);
        EXPECT_FALSE(toSphere->first()->dirty());
        toSphere->decRef();
        EXPECT_FALSE(scene->isDirty());
        scene->findNode(String("ball"))->input(String("radius"))->set(0.25);
        EXPECT_TRUE(scene->isDirty());
        // Known now: each level answers from its own flag, which the test spread.
        EXPECT_TRUE(world->dirty(false));
        EXPECT_TRUE(scene->findNode(String("chain1000"))->dirty(false));
        const uint64_t hash = scene->hash(StringVector());

        // The renderer's copy.
        {
            Scene copy(scene->clone());
            ASSERT_EQ(copy->nodeCount(), scene->nodeCount());
            EXPECT_EQ(copy->hash(StringVector()), hash);
            expectSpherePath(copy, Depth);
        }

        // Writing both formats and reading them back.
        for (const char *name : {"chain.vsa", "chain.vsx"}) {
            const String file(dir.path(name).c_str());
            {
                qx::test::LogCapture quiet;
                ASSERT_TRUE(scene->write(file)) << name;
            }
            Scene back;
            qx::test::LogCapture quiet;
            ASSERT_TRUE(back->loadDefs(String()));
            ASSERT_TRUE(back->read(file)) << name;
            EXPECT_EQ(back->nodeCount(), scene->nodeCount()) << name;
            EXPECT_EQ(back->hash(StringVector()), hash) << name;
        }

        // Destruction: the scene's own references go first, so that the world's release is
        // the one that ends the whole chain.
        INode *head = scene->findNode(String("chain0"));
        head->incRef();
        scene = Scene(nullptr);
        head->decRef();
    }));
}

TEST(DeepChain, TextureChainCopiesWithEveryConnection)
{
    const std::string text = textureChainText(Textures);
    ASSERT_TRUE(qx::test::onDefaultStack([&] {
        Scene scene = parsed(text);
        ASSERT_EQ(scene->nodeCount(), uint64_t(Textures) + 4);
        const uint64_t hash = scene->hash(StringVector());
        Scene copy(scene->clone());
        ASSERT_EQ(copy->nodeCount(), scene->nodeCount());
        EXPECT_EQ(copy->hash(StringVector()), hash);
        for (int i = 1; i < Textures; ++i) {
            const INode *texture = copy->findNode(String(("tex" + std::to_string(i)).c_str()));
            ASSERT_NE(texture, nullptr);
            const interfaces::IOutput *feeder = texture->input(String("map"))->output();
            ASSERT_NE(feeder, nullptr) << i;
            ASSERT_EQ(std::string(feeder->node()->name().buf()), "tex" + std::to_string(i - 1));
        }
        // A connection closing the chain into a ring is still refused in the copy.
        INode *first = copy->findNode(String("tex0"));
        INode *last = copy->findNode(String(("tex" + std::to_string(Textures - 1)).c_str()));
        qx::test::LogCapture quiet;
        EXPECT_FALSE(first->input(String("map"))->connect(last->output(String("outColor"))));
    }));
}

} // namespace
} // namespace qx::vantu_sdk::test
