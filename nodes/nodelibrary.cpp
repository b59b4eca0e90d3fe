// The hooks of the program's own node library. The scene's library loader finds them, like
// every procedure of the built-in node types, by symbol name in the running program.

#include "nodes/utility/hitdata.h"
#include "renderer/scene/uvsources.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/nodeprocs.h"

#include <cstdint>
#include <mutex>

namespace {

std::mutex s_libMutex;
int32_t s_libRefcount = 0;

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
    return true;
}

bool libFree()
{
    return true;
}
}
