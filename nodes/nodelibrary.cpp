// The hooks of the program's own node library. The scene's library loader finds them, like
// every procedure of the built-in node types, by symbol name in the running program.

#include "nodes/utility/hitdata.h"
#include "renderer/scene/uvsources.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/nodeprocs.h"

#include <OpenImageIO/imagecache.h>

#include <cstdint>
#include <mutex>

namespace {

std::mutex s_libMutex;
int32_t s_libRefcount = 0;
// OpenImageIO's process-wide shared cache; every ImageBuf read from a file without a cache
// of its own goes through it, so its limits govern texture reads. Never released here.
OIIO::ImageCache *s_imageCache = nullptr;

// The renderer reads the channel maps of "namedUV" nodes, whose records this library owns.
qx::vantu_sdk::NamedUVChannelMap *channelsOfNamedUV(qx::vantu_sdk::interfaces::INode *namedUV)
{
    return namedUV ? qx::nodes::namedUVChannels(namedUV->data()) : nullptr;
}

} // namespace

extern "C" {

qx::vantu_sdk::LibraryHookFunction libInit, libFree;

bool libInit()
{
    std::lock_guard lock(s_libMutex);
    if (s_libRefcount++ != 0)
        return true;
    qx::vantu_sdk::setNamedUVChannelsOf(channelsOfNamedUV);
    s_imageCache = OIIO::ImageCache::create(true);
    if (s_imageCache) {
        s_imageCache->attribute("max_memory_MB", 4096);
        s_imageCache->attribute("max_errors_per_file", 1);
    }
    return true;
}

// The cache and its settings stay for the rest of the process, so a later libInit finds
// them as the first one left them.
bool libFree()
{
    return true;
}
}
