#include "vantu_sdk/imageio.h"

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

TEST(NodeLibraryTest, TheImageLibrarySetsUpTheSharedImageCacheWhenItLoads)
{
    using namespace qx::vantu_sdk::imageio;
    const bool loadedBefore = libraryLoaded();
    EXPECT_TRUE(libInit());
    if (!loadedBefore) {
        EXPECT_FALSE(libraryLoaded()) << "the node library loads the image library only on use";
    }
    ASSERT_NE(library(), nullptr);
    OIIO::ImageCache *cache = OIIO::ImageCache::create(true);
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(intAttribute(cache, "max_memory_MB"), 4096);
    EXPECT_EQ(intAttribute(cache, "max_errors_per_file"), 1);
    EXPECT_TRUE(libFree());
}

} // namespace
