#include "vantu_sdk/enumitem.h"

#include "testsupport.h"
#include "vantu_sdk/impl/enumitem.h"

#include <gtest/gtest.h>

using namespace qx::vantu_sdk;
using namespace qx::vantu_sdk::test;
using qx::String;

namespace {

TEST(EnumItem, KeepsItsValuesAndLocalisedTexts)
{
    EnumItem item(new impl::EnumItem(-1, 0.5, String("half")));
    EXPECT_EQ(item->index(), -1); // not in a list
    EXPECT_FALSE(item->isValid());
    EXPECT_EQ(item->intValue(), -1);
    EXPECT_EQ(item->realValue(), 0.5);
    EXPECT_EQ(text(item->strValue()), "half");
    EXPECT_EQ(text(item.label(String("en"))), "");

    auto *record = static_cast<impl::EnumItem *>(item.get());
    record->labels().set(String("en"), String("Half"));
    record->labels().set(String("de"), String("Halb"));
    record->helps().set(String("de"), String("Die Hälfte"));
    EXPECT_EQ(text(item.label(String("de"))), "Halb");
    EXPECT_EQ(text(item.label(String("fr"))), "Half");
    EXPECT_EQ(text(item.help(String("de"))), "Die Hälfte");
    EXPECT_EQ(text(item.help(String("en"))), "");
}

TEST(EnumItem, EmptyHandleAnswersEmptyTexts)
{
    const EnumItem none;
    EXPECT_FALSE(none);
    EXPECT_TRUE(none.label(String("en")).isEmpty());
    EXPECT_TRUE(none.help(String("en")).isEmpty());
}

} // namespace
