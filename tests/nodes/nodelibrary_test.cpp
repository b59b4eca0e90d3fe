#include <OpenImageIO/imagecache.h>

#include "vantu_sdk/nodeprocs.h"

#include <gtest/gtest.h>

extern "C" qx::vantu_sdk::LibraryHookFunction libInit, libFree;

namespace {

int intAttribute(OIIO::ImageCache *cache, const char *name)
{
    int value = -1;
    EXPECT_TRUE(cache->getattribute(name, value)) << name;
    return value;
}

TEST(NodeLibraryTest, FirstLibInitAloneConfiguresTheSharedImageCache)
{
    OIIO::ImageCache *cache = OIIO::ImageCache::create(true);
    ASSERT_NE(cache, nullptr);
    EXPECT_TRUE(libInit());
    EXPECT_EQ(intAttribute(cache, "max_memory_MB"), 4096);
    EXPECT_EQ(intAttribute(cache, "max_errors_per_file"), 1);

    // Neither a later libInit nor one after libFree sets the cache up again.
    cache->attribute("max_memory_MB", 512);
    cache->attribute("max_errors_per_file", 5);
    EXPECT_TRUE(libInit());
    EXPECT_TRUE(libFree());
    EXPECT_TRUE(libInit());
    EXPECT_EQ(intAttribute(cache, "max_memory_MB"), 512);
    EXPECT_EQ(intAttribute(cache, "max_errors_per_file"), 5);

    cache->attribute("max_memory_MB", 4096);
    cache->attribute("max_errors_per_file", 1);
}

} // namespace
