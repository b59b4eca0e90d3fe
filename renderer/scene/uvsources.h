#pragma once

#include "foundation/hashmap.h"
#include "vantu_sdk/node.h"
#include "vantu_sdk/nodevector.h"
#include "vantu_sdk/scene.h"

#include <cstdint>

namespace qx::vantu_sdk {

// The UV channel that a "uvCoord" input reads: 0 to 15 for output uv0 ... uv15 of the
// "defaultUVs" node, -1 for none (not connected), -2 for a "namedUV" node.
using UVIndex = int64_t;
constexpr UVIndex UVIndexNone = -1;
constexpr UVIndex UVIndexNamed = -2;

// The channel map of a "namedUV" node: transform node -> UV channel (0 to 15) that the bound
// name occupies under that transform.
using NamedUVChannelMap = ds::HashMap<const interfaces::INode *, uint64_t>;
// Reaches the channel map in a "namedUV" node's data record; the node library that owns the
// record provides it (the renderer does not link the node library). Null when the node has
// no record.
using NamedUVChannelsOf = NamedUVChannelMap *(*)(interfaces::INode *namedUV);

// The accessor that render threads use to read channel maps (tangents of named channels). The
// program that links the node library sets it once before rendering, for example with
// [](INode *n) { return qx::nodes::namedUVChannels(n->data()); }; null (the default) leaves
// named channels on channel 0.
void setNamedUVChannelsOf(NamedUVChannelsOf channelsOf);
NamedUVChannelsOf namedUVChannelsOf();

// The node whose "uvCoord" input decides which UV channel the texture reads (the texture
// itself or the UV transform feeding it), reached through "map", "vec2", "vec3" and "vec4"
// connections of nodes without "uvCoord"; index tells which channel that input reads now.
// An empty node (index -1) when the texture has no such source.
Node findUvSource(Node texture, UVIndex &index);

// Rebuilds the named-UV bindings of the dirty transforms among nodes: every texture that a
// transform binds to a channel name through its "channels" input reads, through a "namedUV"
// node, the channel that its children's "channels" list at that name; the node's channel map
// gets one entry per transform. Does nothing when the scene has no "defaultUVs" node.
void connectNamedUVs(Scene scene, NodeVector nodes, NamedUVChannelsOf channelsOf);

} // namespace qx::vantu_sdk
