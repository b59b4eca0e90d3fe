#include "foundation/topomap.h"

#include "foundation/string.h"

#include <gtest/gtest.h>

using qx::String;
using qx::ds::TopoMap;
using qx::ds::Vector;

namespace {

std::string joined(const Vector<String> &keys)
{
    std::string out;
    for (const String &key : keys)
        out += key.buf();
    return out;
}

TEST(TopoMap, OrdersEveryKeyAfterItsDependencies)
{
    TopoMap<String> map;
    map.addEdge(String("c"), String("b"));
    map.addEdge(String("b"), String("a"));
    Vector<String> out;
    EXPECT_TRUE(map.order(out));
    EXPECT_EQ(joined(out), "abc");
    for (const auto &node : map.nodes)
        EXPECT_EQ(node.state, 0);
}

TEST(TopoMap, IndependentKeysKeepInsertionOrder)
{
    TopoMap<String> map;
    map.addEdge(String("z"), String("z"));
    map.addEdge(String("y"), String("x"));
    map.addEdge(String("w"), String("x"));
    Vector<String> out;
    EXPECT_TRUE(map.order(out));
    EXPECT_EQ(joined(out), "zxyw");
}

TEST(TopoMap, ReportsCyclesAndResetsStates)
{
    TopoMap<String> map;
    map.addEdge(String("a"), String("b"));
    map.addEdge(String("b"), String("a"));
    Vector<String> out;
    EXPECT_FALSE(map.order(out));
    for (const auto &node : map.nodes)
        EXPECT_EQ(node.state, 0);
}

TEST(TopoMap, SelfEdgeAddsTheNodeOnceWithoutAnEdge)
{
    TopoMap<String> map;
    map.addEdge(String("x"), String("x"));
    map.addEdge(String("x"), String("x"));
    ASSERT_EQ(map.nodes.count, 1u);
    EXPECT_EQ(map.nodes[0].edges.count, 0u);
    map.addEdge(String("x"), String("y"));
    map.addEdge(String("x"), String("y"));
    EXPECT_EQ(map.find(String("x"))->edges.count, 1u);
    EXPECT_EQ(map.find(String("missing")), nullptr);
}

} // namespace
