#include "vantu_sdk/layout.h"

#include "testsupport.h"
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

    Layout handle(root);
    root->decRef();
    ASSERT_EQ(handle->numLayouts(), 2u);
    EXPECT_TRUE(handle->isLayout());
    EXPECT_EQ(handle->layout(0), header);
    EXPECT_EQ(handle->layout(2), nullptr);

    EXPECT_TRUE(header->isHeader());
    EXPECT_FALSE(header->expand());
    EXPECT_EQ(text(header->label(String("es"))), "Transformar");
    EXPECT_EQ(text(header->label(String("fr"))), "Transform");
    ASSERT_EQ(header->numLayouts(), 1u);

    EXPECT_TRUE(separator->isSeparator());
    EXPECT_FALSE(separator->isInvalid());
    EXPECT_TRUE(separator->name().isEmpty());
    EXPECT_FALSE(separator->name().isNull());
    EXPECT_TRUE(separator->label(String("en")).isEmpty());
    EXPECT_EQ(separator->attrType(), AttrType::Null);
    EXPECT_EQ(separator->arrayType(), AttrType::Null);
    EXPECT_TRUE(handle->layout(1)->isSeparator());
}

} // namespace
