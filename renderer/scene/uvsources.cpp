/*
 * Finds the input that decides which UV channel a texture reads, and rewires that input when a
 * transform binds the texture to a channel by name. The rewiring first strips the entries of dirty
 * transforms from the existing "namedUV" nodes, then gathers each transform's bindings and
 * compares them with the channel names of its children. Matches are collected while connections
 * change and written to the channel maps in a last pass. The registered accessor is shared state
 * for other callers; the rewiring uses the one passed to it.
 */
#include "renderer/scene/uvsources.h"

#include "foundation/logging.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/ioutput.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace qx::vantu_sdk {

using interfaces::IInput;
using interfaces::INode;
using interfaces::IOutput;

namespace {

// Bounds both the parsed output names and the channel names read per child. The clamping warning
// spells the number out in its text, so the two have to change together.
constexpr uint64_t MaxChannels = 16;
// Connections cannot form cycles, but a walk over scene data is bounded all the same.
constexpr int MaxWalk = 10000;

// Order matters: the walk follows the first of these inputs that is connected and ignores the
// rest, so a connected "map" wins over "vec2".
const char *const s_textureInputs[] = {"map", "vec2", "vec3", "vec4"};

bool hasUvCoord(const INode *node)
{
    return node && node->hasInput(String("uvCoord"), AttrType::Null);
}

const IInput *inputOf(const INode *node, const char *name)
{
    return node && node->hasInput(String(name), AttrType::Null) ? node->input(String(name))
                                                                : nullptr;
}

INode *connectedNode(const IInput *input)
{
    IOutput *output = input && input->connected() ? input->output() : nullptr;
    return output ? output->node() : nullptr;
}

// The node that the walk from a texture through its map and vector inputs reaches.
INode *nextTextureNode(INode *node)
{
    // Stops at the first node with "uvCoord", at a dead end or at the step limit. In the last two
    // cases the returned node may lack "uvCoord", so the caller has to test for it again.
    for (int step = 0; node && !hasUvCoord(node) && step < MaxWalk; ++step) {
        INode *next = nullptr;
        for (const char *name : s_textureInputs) {
            next = connectedNode(inputOf(node, name));
            if (next)
                break;
        }
        if (!next)
            break;
        node = next;
    }
    return node;
}

// The channel of a "defaultUVs" output name "uv0" ... "uv15", or -1.
UVIndex channelOfOutput(const String &name)
{
    const char *text = name.buf();
    // A bare "uv" is rejected here because strtol would turn the empty rest into 0 and pass it off
    // as channel 0.
    if (std::strncmp(text, "uv", 2) != 0 || !text[2])
        return UVIndexNone;
    char *end = nullptr;
    const long value = std::strtol(text + 2, &end, 10);
    // The whole rest must be a number in range: "uv7" gives 7, while "uv16" and "uv3x" give -1.
    return *end == '\0' && value >= 0 && value < long(MaxChannels) ? UVIndex(value) : UVIndexNone;
}

String readString(const IInput *input, bool eval)
{
    String text;
    if (!input || !input->get(text, eval, nullptr))
        return String();
    return text;
}

// The string array of a child's "channels", or null when the child has none.
const IInput *channelNames(const INode *child)
{
    const IInput *channels = inputOf(child, "channels");
    return channels && channels->type() == AttrType::Array &&
                   channels->arrayType() == AttrType::String
               ? channels
               : nullptr;
}

// One texture bound by a transform: the channel name, the node whose "uvCoord" decides the
// channel, and the channel that input reads, kept up to date as it is rewired.
struct Binding {
    String name;
    Node source;
    UVIndex index = UVIndexNone;
};

// A binding whose name was found in a child's list, kept until all rewiring is done.
struct Match {
    Node transform;
    Node source;
    uint64_t channel = 0;
};

std::atomic<NamedUVChannelsOf> s_channelsOf{nullptr};

} // namespace

void setNamedUVChannelsOf(NamedUVChannelsOf channelsOf)
{
    // Release pairs with the acquire in the getter, so a thread that sees the new accessor also
    // sees what was written before it was set.
    s_channelsOf.store(channelsOf, std::memory_order_release);
}

NamedUVChannelsOf namedUVChannelsOf()
{
    return s_channelsOf.load(std::memory_order_acquire);
}

Node findUvSource(Node texture, UVIndex &index)
{
    index = UVIndexNone;
    INode *node = nextTextureNode(texture.get());
    if (!hasUvCoord(node))
        return Node();
    for (int step = 0; step < MaxWalk; ++step) {
        const IInput *uvCoord = inputOf(node, "uvCoord");
        IOutput *output = uvCoord && uvCoord->connected() ? uvCoord->output() : nullptr;
        INode *from = output ? output->node() : nullptr;
        // Nothing feeds this input, so the node itself is the source, with the index still at -1.
        if (!from)
            return Node(node);
        if (from->isTypeOf(String("defaultUVs"))) {
            index = channelOfOutput(output->name());
            return Node(node);
        }
        if (from->isTypeOf(String("namedUV"))) {
            index = UVIndexNamed;
            return Node(node);
        }
        // A feeding node with its own "uvCoord" is a UV transform and the walk goes on through it.
        // Any other kind leaves the channel undecided, so there is no source.
        if (!hasUvCoord(from))
            return Node();
        node = from;
    }
    return Node();
}

void connectNamedUVs(Scene scene, NodeVector nodes, NamedUVChannelsOf channelsOf)
{
    if (!scene.get() || !scene.findNode(String("defaultUVs")).get())
        return;

    std::vector<Node> transforms;
    for (const Node &node : nodes) {
        INode *n = node.get();
        if (n && n->dirty(true) && n->isTypeOf(String("xform")))
            transforms.push_back(node);
    }

    // Old bindings of the dirty transforms go; a namedUV node left without entries goes too.
    for (const Node &named : scene.nodes(String("namedUV"), false)) {
        NamedUVChannelMap *map = channelsOf ? channelsOf(named.get()) : nullptr;
        if (!map)
            continue;
        for (const Node &transform : transforms) {
            map->remove(transform.get());
            if (map->empty()) {
                // The map belongs to the removed node, so the loop must not touch it for the
                // remaining transforms.
                scene.removeNode(named.get()->name());
                break;
            }
        }
    }

    std::vector<Match> matches;
    for (const Node &transform : transforms) {
        INode *xform = transform.get();
        const IInput *children = inputOf(xform, "children");
        if (!children || children->inputCount() == 0)
            continue;
        std::vector<Binding> bindings;
        if (const IInput *channels = inputOf(xform, "channels")) {
            for (uint64_t i = 0; i < channels->inputCount(); ++i) {
                const IInput *element = channels->input(i);
                INodePtr texture = nullptr;
                const IInput *textureInput = element ? element->input(String("texture")) : nullptr;
                if (!textureInput || textureInput->type() != AttrType::Node ||
                    !textureInput->get(texture, false, nullptr))
                    continue;
                Binding binding;
                // Looked up per transform, after earlier transforms were rewired, so a texture
                // they share already reports -2 here and keeps its "namedUV" node.
                binding.source = findUvSource(Node(texture), binding.index);
                if (!binding.source.get())
                    continue;
                binding.name = readString(element->input(String("channel")), true);
                bindings.push_back(binding);
            }
        }
        if (bindings.empty())
            continue;
        for (uint64_t c = 0; c < children->inputCount(); ++c) {
            const IInput *slot = children->input(c);
            INodePtr child = nullptr;
            if (!slot || slot->type() != AttrType::Node || !slot->get(child, false, nullptr))
                continue;
            const IInput *names = channelNames(child);
            if (!names)
                continue;
            uint64_t count = names->inputCount();
            if (count > MaxChannels) {
                logWarning("Too many UV channels on '%s', clamping to maximum of 16.",
                           child->name().buf());
                count = MaxChannels;
            }
            for (Binding &binding : bindings) {
                for (uint64_t k = 0; k < count; ++k) {
                    if (readString(names->input(k), true) != binding.name)
                        continue;
                    matches.push_back({transform, binding.source, k});
                    // The position in the child's list is the channel. With the list "base",
                    // "detail" and a binding to "detail", k is 1; a texture reading uv0 has index
                    // 0, so it gets a "namedUV" node. An unconnected input, at -1, differs from
                    // every k and is rewired too.
                    if (binding.index != UVIndexNamed && binding.index != UVIndex(k)) {
                        Node named = scene.createNode(String("namedUV"), String(), String());
                        IInput *uvCoord = binding.source.get()->input(String("uvCoord"));
                        IOutput *uv = named.get() ? named.get()->output(String("uv")) : nullptr;
                        if (uvCoord && uv)
                            uvCoord->connect(uv);
                        // Further children that list the name at the same position then need no
                        // second node.
                        binding.index = UVIndex(k);
                    }
                    break;
                }
            }
        }
    }

    // Runs after all rewiring because a later transform can change a source matched earlier. If
    // the first transform matches uv0 at channel 0, nothing is rewired; if the second then needs
    // channel 1, a "namedUV" node appears, and its map needs both entries.
    for (const Match &match : matches) {
        const IInput *uvCoord = inputOf(match.source.get(), "uvCoord");
        INode *from = connectedNode(uvCoord);
        // A source still connected straight to the matching default output has no map to fill.
        if (!from || !from->isTypeOf(String("namedUV")))
            continue;
        if (NamedUVChannelMap *map = channelsOf ? channelsOf(from) : nullptr)
            map->set(match.transform.get(), match.channel);
    }
}

} // namespace qx::vantu_sdk
