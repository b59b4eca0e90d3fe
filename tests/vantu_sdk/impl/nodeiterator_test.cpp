#include "vantu_sdk/impl/nodeiterator.h"

#include "scenedouble.h"
#include "support/logcapture.h"
#include "foundation/topomap.h"
#include "vantu_sdk/impl/node.h"
#include "vantu_sdk/interfaces/ioutput.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace qx::vantu_sdk::test {
namespace {

using impl::NodeIterator;
using impl::topoSortNodes;
using interfaces::IInput;
using interfaces::INode;
using interfaces::IOutput;

std::string names(const ds::Vector<INode *> &nodes)
{
    std::string out;
    for (const INode *node : nodes)
        out += (out.empty() ? "" : " ") + str(node->name());
    return out;
}

// Walks an iterator from first to the end.
std::string walk(interfaces::INodeIterator &iterator)
{
    std::string out;
    for (INode *node = iterator.first(); node; node = iterator.next())
        out += (out.empty() ? "" : " ") + str(node->name());
    return out;
}

ds::Vector<INode *> listOf(std::initializer_list<INode *> nodes)
{
    ds::Vector<INode *> list;
    for (INode *node : nodes)
        list.push_back(node);
    return list;
}

StringVector typesOf(std::initializer_list<const char *> types)
{
    StringVector list;
    for (const char *type : types)
        list.push_back(String(type));
    return list;
}

// a reads b through a Node input, b reads c through a connection.
class DependencyOrderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        a->createInput(String("link"), AttrType::Node)->setNode(b.get());
        b->createInput(String("in"), AttrType::Real)
            ->connect(c->createOutput(String("out"), AttrType::Real));
    }

    SceneDouble scene;
    NodePtr a = makeNode(&scene, "mesh", "a");
    NodePtr b = makeNode(&scene, "material", "b");
    NodePtr c = makeNode(&scene, "texture", "c");
};

TEST_F(DependencyOrderTest, SortsNodesAfterWhatTheyRead)
{
    NodePtr alone = makeNode(&scene, "mesh", "alone");
    struct Case {
        std::vector<INode *> list;
        std::vector<const char *> types;
        const char *sorted;
    };
    const Case cases[] = {
        {{alone.get()}, {}, "alone"},
        {{a.get()}, {}, "c b a"},
        {{a.get()}, {"mesh"}, "a"},
        {{a.get(), alone.get(), c.get()}, {}, "c b a alone"},
        {{c.get(), b.get()}, {"texture", "material"}, "c b"},
        {{b.get()}, {"mesh"}, ""},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.sorted);
        ds::Vector<INode *> list;
        for (INode *node : test.list)
            list.push_back(node);
        StringVector types;
        for (const char *type : test.types)
            types.push_back(String(type));
        EXPECT_EQ(names(topoSortNodes(list, types)), test.sorted);
    }

    // Through an iterator over the list: the sort brings in what a reads unless keepAll is
    // false; unsorted keeps the list as given.
    NodeIterator keepAll(listOf({a.get()}), true, true);
    EXPECT_EQ(walk(keepAll), "c b a");
    NodeIterator listedOnly(listOf({a.get()}), true, false);
    EXPECT_EQ(walk(listedOnly), "a");
    NodeIterator asGiven(listOf({a.get(), c.get(), b.get()}), false, false);
    EXPECT_EQ(walk(asGiven), "a c b");
    NodeIterator ofTypes(listOf({a.get(), c.get(), b.get()}), typesOf({"texture", "mesh"}), false);
    EXPECT_EQ(walk(ofTypes), "a c");
    NodeIterator sortedOfTypes(listOf({a.get()}), typesOf({}), true);
    EXPECT_EQ(walk(sortedOfTypes), "c b a");
}

TEST_F(DependencyOrderTest, ACycleKeepsTheGivenOrder)
{
    // A node reading itself is no cycle. Detached inputs bypass the setter's checks.
    IInput *self = c->createInput(String("self"), AttrType::Node);
    static_cast<impl::Input *>(self)->setNodeTree(nullptr);
    ASSERT_TRUE(self->setNode(c.get()));
    static_cast<impl::Input *>(self)->setNodeTree(c.get());
    qx::test::LogCapture log;
    EXPECT_EQ(names(topoSortNodes(listOf({a.get()}), StringVector())), "c b a");
    EXPECT_TRUE(log.entries().empty());

    // c reads a.
    IInput *back = c->createInput(String("back"), AttrType::Node);
    static_cast<impl::Input *>(back)->setNodeTree(nullptr);
    ASSERT_TRUE(back->setNode(a.get()));
    static_cast<impl::Input *>(back)->setNodeTree(c.get());
    EXPECT_EQ(names(topoSortNodes(listOf({b.get(), a.get()}), StringVector())), "b a");
    EXPECT_EQ(names(topoSortNodes(listOf({c.get(), b.get(), a.get()}), typesOf({"mesh"}))), "a");
    EXPECT_EQ(
        log.texts(LogType::Error),
        (std::vector<std::string>{"Dependency cycle detected, failure to link nodes may occur.",
                                  "Dependency cycle detected, failure to link nodes may occur."}));
    back->setNode(nullptr);
    self->setNode(nullptr);
}

// The order as the general dependency map gives it: met in scanning order, then depth first
// in that order. The sort must keep it, the scene hash and the renderer's copy follow it.
ds::Vector<INode *> mapOrder(const ds::Vector<INode *> &nodes)
{
    ds::TopoMap<INode *> graph;
    std::function<void(INode *, const IInput *)> scan = [&](INode *owner, const IInput *input) {
        const auto link = [&](INode *node) {
            if (!graph.find(node)) {
                graph.addEdge(node, node);
                for (uint64_t i = 0; i < node->inputCount(); ++i)
                    scan(node, node->input(i));
            }
            graph.addEdge(owner, node);
        };
        if (input->type() == AttrType::Node) {
            INode *node = nullptr;
            if (input->get(node, false, nullptr) && node)
                link(node);
        }
        if (input->type() == AttrType::Array)
            for (uint64_t i = 0; i < input->inputCount(); ++i)
                scan(owner, input->input(i));
        if (input->output() && input->output()->node())
            link(input->output()->node());
    };
    for (INode *node : nodes) {
        if (graph.find(node))
            continue;
        graph.addEdge(node, node);
        for (uint64_t i = 0; i < node->inputCount(); ++i)
            scan(node, node->input(i));
    }
    ds::Vector<INode *> ordered;
    EXPECT_TRUE(graph.order(ordered));
    return ordered;
}

TEST(DependencySortTest, RandomGraphsKeepTheOrderOfTheDependencyMap)
{
    std::mt19937 random(20261219);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        SceneDouble scene;
        const int count = 2 + int(random() % 40);
        std::vector<NodePtr> nodes;
        std::vector<IOutput *> outputs;
        for (int i = 0; i < count; ++i) {
            nodes.push_back(makeNode(&scene, "mesh", ("n" + std::to_string(i)).c_str()));
            outputs.push_back(nodes.back()->createOutput(String("out"), AttrType::Real));
        }
        // Links only to lower numbers: no cycle, in any order of the inputs.
        for (int i = 1; i < count; ++i) {
            INode *node = nodes[i].get();
            IInput *items = node->createArray(String("items"), AttrType::Node);
            const int links = int(random() % 4);
            for (int k = 0; k < links; ++k) {
                const int to = int(random() % uint32_t(i));
                switch (random() % 3) {
                case 0:
                    node->createInput(String(("link" + std::to_string(k)).c_str()),
                                      AttrType::Node)
                        ->setNode(nodes[to].get());
                    break;
                case 1: items->appendElement()->setNode(nodes[to].get()); break;
                default:
                    node->createInput(String(("in" + std::to_string(k)).c_str()), AttrType::Real)
                        ->connect(outputs[to]);
                }
            }
        }
        ds::Vector<INode *> list;
        for (int i = 0; i < count; ++i)
            if (random() % 3 != 0)
                list.push_back(nodes[random() % uint32_t(count)].get());
        EXPECT_EQ(names(topoSortNodes(list, StringVector())), names(mapOrder(list)));
        // A node's sorted dependencies: the sorted list of what it reads.
        for (NodePtr &node : nodes) {
            interfaces::INodeIterator *sorted = node->dependencies(false, true);
            EXPECT_EQ(walk(*sorted),
                      names(topoSortNodes(impl::Node::gatherDependencies(node.get(), false),
                                          StringVector())));
            sorted->decRef();
        }
        for (NodePtr &node : nodes)
            for (uint64_t i = 0; i < node->inputCount(); ++i)
                if (node->input(i)->type() == AttrType::Node)
                    node->input(i)->setNode(nullptr);
        for (NodePtr &node : nodes)
            if (node->hasInput(String("items"), AttrType::Array)) {
                IInput *items = node->input(String("items"));
                for (uint64_t i = 0; i < items->inputCount(); ++i)
                    items->input(i)->setNode(nullptr);
            }
    }
}

TEST(NodeIteratorTest, CursorStartsOverAfterTheEndAndNodesAreHeld)
{
    SceneDouble scene;
    NodePtr x = makeNode(&scene, "box", "x");
    NodePtr y = makeNode(&scene, "box", "y");
    auto *iterator = new NodeIterator(listOf({x.get(), y.get()}), false, false);
    EXPECT_EQ(iterator->refCount(), 1);
    EXPECT_EQ(x->refCount(), 2);
    EXPECT_EQ(iterator->count(), 2u);
    EXPECT_TRUE(iterator->contains(y.get()));
    EXPECT_FALSE(iterator->contains(nullptr));
    EXPECT_EQ(iterator->next(), x.get()); // from the start state
    EXPECT_EQ(iterator->next(), y.get());
    EXPECT_EQ(iterator->next(), nullptr);
    EXPECT_EQ(iterator->next(), x.get());
    EXPECT_EQ(iterator->first(), x.get());
    iterator->decRef();
    EXPECT_EQ(x->refCount(), 1);

    NodeIterator empty(ds::Vector<INode *>(), false, false);
    EXPECT_EQ(empty.count(), 0u);
    EXPECT_EQ(empty.first(), nullptr);
    EXPECT_EQ(empty.next(), nullptr);
}

} // namespace
} // namespace qx::vantu_sdk::test
