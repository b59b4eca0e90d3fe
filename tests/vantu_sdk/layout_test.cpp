/*
 * Builds small layout trees with impl::Layout and reads them back, partly through the Layout
 * handle. An item is created with one reference that belongs to the caller; each test hands the
 * item to a handle and then gives that reference up, so the handle keeps the tree alive. The tests
 * cover how a label is chosen, how children are added and indexed, and which item type an input
 * turns into.
 */
#include "vantu_sdk/layout.h"

#include "scenedouble.h"
#include "testsupport.h"
#include "vantu_sdk/impl/attrinfo.h"
#include "vantu_sdk/impl/layout.h"

#include <gtest/gtest.h>

using namespace qx::vantu_sdk;
using namespace qx::vantu_sdk::test;
using qx::String;
using Labels = qx::ds::HashMap<String, String>;

namespace {

Labels labels(std::initializer_list<std::pair<const char *, const char *>> entries)
{
    Labels map;
    for (const auto &[language, label] : entries)
        map.set(String(language), String(label));
    return map;
}

TEST(Layout, ItemsCarryAnEnglishLabel)
{
    struct Case {
        const char *name;
        Labels labels;
        const char *english;
    };
    // The English label is the given one when it has text. Otherwise it is made from the name by
    // splitting at capitals and raising the first letter: baseColor gives Base Color. A Spanish
    // label alone does not replace it, so radius stays Radius.
    const Case cases[] = {
        {"layout", Labels(), "Layout"},
        {"baseColor", labels({{"en", ""}}), "Base Color"}, // an empty label counts as none
        {"radius", labels({{"es", "Radio"}}), "Radius"},
        {"radius", labels({{"en", "Size"}}), "Size"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Layout item(impl::Layout::createItem(LayoutType::Layout, String(c.name), c.labels,
                                             AttrType::Null, AttrType::Null));
        item->decRef(); // createItem's reference; the handle keeps the item
        EXPECT_EQ(text(item.label(String("en"))), c.english);
        EXPECT_EQ(text(item->name()), c.name);
        EXPECT_TRUE(item->expand());
        EXPECT_EQ(item->numLayouts(), 0u);
    }
    const Layout none;
    EXPECT_TRUE(none.label(String("en")).isEmpty());
}

TEST(Layout, BuildsATreeOfHeadersAndSeparators)
{
    impl::Layout *root = impl::Layout::createItem(LayoutType::Layout, String("layout"), Labels(),
                                                  AttrType::Null, AttrType::Null);
    impl::Layout *header =
        root->addHeader(String("Transform"), labels({{"en", "Transform"}, {"es", "Transformar"}}));
    header->setExpand(false);
    impl::Layout *separator = header->addSeparator();
    root->addSeparator();

    // The handle has to take its own reference before root gives up the creator's, or the tree
    // would lose its last one. The header and separator pointers own nothing and stay usable while
    // the handle keeps the tree.
    Layout handle(root);
    root->decRef();
    ASSERT_EQ(handle->numLayouts(), 2u);
    EXPECT_TRUE(handle->isLayout());
    EXPECT_EQ(handle->layout(0), header);
    // The tree has children 0 and 1, so index 2 is one past the end and answers null.
    EXPECT_EQ(handle->layout(2), nullptr);

    EXPECT_TRUE(header->isHeader());
    EXPECT_FALSE(header->expand());
    EXPECT_EQ(text(header->label(String("es"))), "Transformar");
    // There is no French label, so the answer falls back to Transform, which is both the item's
    // name and its English label.
    EXPECT_EQ(text(header->label(String("fr"))), "Transform");
    ASSERT_EQ(header->numLayouts(), 1u);

    EXPECT_TRUE(separator->isSeparator());
    EXPECT_FALSE(separator->isInvalid());
    // A separator's name is an empty string but not a null one, and with no name to build from its
    // label is empty too.
    EXPECT_TRUE(separator->name().isEmpty());
    EXPECT_FALSE(separator->name().isNull());
    EXPECT_TRUE(separator->label(String("en")).isEmpty());
    EXPECT_EQ(separator->attrType(), AttrType::Null);
    EXPECT_EQ(separator->arrayType(), AttrType::Null);
    EXPECT_TRUE(handle->layout(1)->isSeparator());
}

TEST(Layout, InputItemsFollowTheInputsKind)
{
    NodePtr node = makeNode(nullptr, "mesh", "mesh");
    auto withInfo = [](interfaces::IInput *input) {
        input->setInfo(new impl::AttrInfo());
        return input;
    };
    interfaces::IInput *radius = withInfo(node->createInput(String("radius"), AttrType::Real));
    interfaces::IInput *frame = withInfo(node->createInput(String("frame"), AttrType::Object));
    interfaces::IInput *steps = withInfo(node->createArray(String("steps"), AttrType::Object));
    interfaces::IInput *names = withInfo(node->createArray(String("names"), AttrType::String));
    // This input gets no AttrInfo, so that addInput can be seen to refuse it below.
    interfaces::IInput *bare = node->createInput(String("bare"), AttrType::Real);
    static_cast<impl::AttrInfo *>(radius->info())->labels().set(String("es"), String("Radio"));

    Layout root(impl::Layout::createItem(LayoutType::Layout, String("layout"), Labels(),
                                         AttrType::Null, AttrType::Null));
    root->decRef();
    auto *tree = static_cast<impl::Layout *>(root.get());
    EXPECT_EQ(tree->addInput(nullptr), nullptr);
    EXPECT_EQ(tree->addInput(bare), nullptr);
    EXPECT_EQ(root->numLayouts(), 0u);

    struct Case {
        interfaces::IInput *input;
        LayoutType type;
        AttrType attrType, arrayType;
        const char *english;
    };
    // An array of objects gets a layout type of its own, while an array of strings is an ordinary
    // Input. Both report Array as attrType and their element type as arrayType; for the other two
    // arrayType is Null.
    const Case cases[] = {
        {radius, LayoutType::Input, AttrType::Real, AttrType::Null, "Radius"},
        {frame, LayoutType::Object, AttrType::Object, AttrType::Null, "Frame"},
        {steps, LayoutType::ObjectArray, AttrType::Array, AttrType::Object, "Steps"},
        {names, LayoutType::Input, AttrType::Array, AttrType::String, "Names"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.english);
        const impl::Layout *item = tree->addInput(c.input);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->type(), c.type);
        EXPECT_EQ(item->name(), c.input->name());
        EXPECT_EQ(item->attrType(), c.attrType);
        EXPECT_EQ(item->arrayType(), c.arrayType);
        EXPECT_EQ(text(item->label(String("en"))), c.english);
    }
    // The item keeps the labels the input had when it was added.
    static_cast<impl::AttrInfo *>(radius->info())->labels().set(String("es"), String("Otro"));
    // The radius input was the first case, so it is item 0.
    EXPECT_EQ(text(root->layout(0)->label(String("es"))), "Radio");
    EXPECT_EQ(root->numLayouts(), 4u);
}

} // namespace
