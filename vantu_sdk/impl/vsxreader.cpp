#include "vantu_sdk/impl/vsxreader.h"

#include "foundation/logging.h"
#include "vantu_sdk/impl/attrdata.h"
#include "vantu_sdk/impl/attrmapping.h"
#include "vantu_sdk/impl/input.h"
#include "vantu_sdk/impl/node.h"
#include "vantu_sdk/impl/vsaparser.h"
#include "vantu_sdk/impl/vsxblocks.h"
#include "vantu_sdk/impl/vsxvalue.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/ioutput.h"
#include "vantu_sdk/interfaces/iscene.h"
#include "vantu_sdk/node.h"
#include "vantu_sdk/output.h"

#include <cstring>
#include <vector>

namespace qx::vantu_sdk::impl {

namespace {

using interfaces::IInput;
using interfaces::INode;
using interfaces::IOutput;
using interfaces::IScene;
using Tokens = ds::Vector<PathParser::Token>;

// Connections read, input path to output path, applied after the last command.
using ConnectionTable = ds::HashMap<String, String>;

unsigned long long position(File file)
{
    return static_cast<unsigned long long>(file.position());
}

// Owns the value cell of one assign until the command is done.
struct CellGuard {
    AttrData &cell;
    ~CellGuard() { cell.free(); }
};

// The type a path step is created with and, for an array, its element type: what the
// following steps need it to be.
struct StepTypes {
    AttrType type = AttrType::Null;
    AttrType elemType = AttrType::Null;
};

StepTypes stepTypes(const Tokens &tokens, uint64_t index, AttrType valueType)
{
    const uint64_t last = tokens.count - 1;
    if (index >= last)
        return {valueType, AttrType::Null};
    const PathParser::Token &next = tokens[index + 1];
    if (next.isName())
        return {index + 1 == last ? AttrType::Object : AttrType::Null, AttrType::Null};
    if (index + 1 == last)
        return {AttrType::Array, valueType};
    const PathParser::Token &afterNext = tokens[index + 2];
    if (!afterNext.isName())
        return {AttrType::Array, AttrType::Array};
    return {AttrType::Array, index + 2 == last ? AttrType::Object : AttrType::Null};
}

// An input of that name on a node or an object, whatever its type; else a new one.
IInput *findOrCreate(interfaces::IInputContainer *container, const String &name,
                     const StepTypes &types)
{
    if (container->hasInput(name, AttrType::Null))
        return container->input(name);
    if (types.type == AttrType::Array)
        return container->createArray(name, types.elemType);
    return container->createInput(name, types.type);
}

// Array and Object values carry no bytes; an untyped parent becomes one by taking such a
// value.
bool giveStructure(IInput *input, AttrType type, AttrType elemType)
{
    AttrData cell = AttrData::make(type);
    if (type == AttrType::Array) {
        ChildrenPayload children{};
        children.elemType = elemType;
        cell.store(children);
    }
    return static_cast<Input *>(input)->set(cell);
}

bool parseCreate(File file, IScene *scene)
{
    VsxCreateNodeBlock block;
    if (!block.read(file))
        return false;
    INode *node = scene->findNode(block.name);
    if (!node) {
        if (!scene->findDef(block.type))
            logWarning("Node type missing for '%s': an ad hoc '%s' type will be created.",
                       block.name.buf(), block.type.buf());
        node = scene->createNode(block.type, block.name, String(""));
        if (!node) {
            logError("Failed to create node '%s' of type '%s'.", block.name.buf(),
                     block.type.buf());
            return false;
        }
    }
    if (node->type() != block.type)
        logWarning("Node type mismatch for '%s': expected '%s', found '%s'.", block.name.buf(),
                   block.type.buf(), node->type().buf());
    return true;
}

bool parseConnect(File file, ConnectionTable &connections)
{
    VsxConnectBlock block;
    if (!block.read(file))
        return false;
    connections.set(block.input, block.output);
    return true;
}

bool parseRemove(File file, IScene *scene)
{
    String name;
    if (!readVsxField(file, name, "remove.name") ||
        !readVsxReserved(file, s_vsxCommandReservedSize, "remove.reserved"))
        return false;
    if (!scene->findNode(name))
        logError("Failed to find node '%s' for removal from scene.", name.buf());
    return scene->removeNode(name);
}

// All the references are looked up first, so that one walk checks them for cycles together
// (a walk for each would make reading grow with the square of the scene); the messages come in
// the order of the references as before.
void applyReferences(IScene *scene, const VsxReferenceTable &references)
{
    // The handle keeps the node alive should a node procedure run by an earlier reference
    // remove it.
    struct Found {
        IInput *input;
        const String *name;
        vantu_sdk::Node node;
    };
    std::vector<Found> found;
    found.reserve(references.size());
    ds::Vector<Node::Link> links;
    links.reserve(references.size());
    references.forEach([&](IInput *const &, const VsxReference &reference) {
        IInput *input = reference.input.get();
        INode *node = scene->findNode(reference.name);
        found.push_back(Found{input, &reference.name, vantu_sdk::Node(node)});
        if (node)
            links.push_back(Node::Link{input->node(), node});
    });
    const Node::LinkBatch batch(links);
    for (const Found &reference : found) {
        if (!reference.node)
            logWarning("Failed to find node '%s', referenced by '%s'.", reference.name->buf(),
                       reference.input->path().buf());
        else if (!static_cast<Input *>(reference.input)->setNode(reference.node.get(), !batch.trusted()))
            logWarning("Failed to set node reference on '%s' to '%s'.",
                       reference.input->path().buf(), reference.name->buf());
    }
}

// The node name before the first "." of a path and the attribute name after its last one;
// both empty for a path without ".".
void splitPath(const String &path, String &nodeName, String &attrName)
{
    const char *text = path.buf();
    const char *first = std::strchr(text, '.');
    if (!first) {
        nodeName = attrName = String("");
        return;
    }
    const char *last = std::strrchr(text, '.');
    nodeName = String(text, uint64_t(first - text));
    attrName = String(last + 1);
}

// path with the text after its last "." replaced by name.
String renamed(const String &path, const String &name)
{
    const char *text = path.buf();
    const char *last = std::strrchr(text, '.');
    const uint64_t kept = last ? uint64_t(last - text) + 1 : 0;
    return String(text, kept) + name;
}

// As the references: every connection is resolved first, keeping the warning of one that
// cannot be, then one walk checks them all for cycles, then they are made in order.
void applyConnections(IScene *scene, const ConnectionTable &connections)
{
    struct Resolved {
        vantu_sdk::Input input;
        vantu_sdk::Output output;
        String warning;
    };
    std::vector<Resolved> resolved;
    resolved.reserve(connections.size());
    ds::Vector<Node::Link> links;
    connections.forEach([&](const String &inputPath, const String &outputPath) {
        Resolved &entry = resolved.emplace_back();
        String inputNodeName;
        String inputName;
        String outputNodeName;
        String outputName;
        splitPath(inputPath, inputNodeName, inputName);
        splitPath(outputPath, outputNodeName, outputName);
        INode *inputNode = scene->findNode(inputNodeName);
        if (!inputNode) {
            entry.warning = String::format("Failed to find '%s' for connecting '%s'.",
                                           inputPath.buf(), outputPath.buf());
            return;
        }
        INode *outputNode = scene->findNode(outputNodeName);
        if (!outputNode) {
            entry.warning = String::format("Failed to find '%s' for connecting '%s'.",
                                           outputPath.buf(), inputPath.buf());
            return;
        }
        const String newInputPath =
            renamed(inputPath, updateInputName(inputNode->type(), inputName));
        IInput *input = inputNode->findInput(newInputPath);
        if (!input) {
            entry.warning = String::format("Failed to find '%s' for connecting '%s'.",
                                           newInputPath.buf(), outputPath.buf());
            return;
        }
        const String newOutputPath =
            renamed(outputPath, updateOutputName(outputNode->type(), outputName));
        IOutput *output = outputNode->findOutput(newOutputPath);
        if (!output) {
            entry.warning = String::format("Failed to find '%s' for connecting '%s'.",
                                           newOutputPath.buf(), newInputPath.buf());
            return;
        }
        entry.input = vantu_sdk::Input(input);
        entry.output = vantu_sdk::Output(output);
        links.push_back(Node::Link{inputNode, outputNode});
    });
    const Node::LinkBatch batch(links);
    for (const Resolved &entry : resolved) {
        if (!entry.input)
            logWarning("%s", entry.warning.buf());
        else if (!static_cast<Input *>(entry.input.get())->connect(entry.output.get(),
                                                                   !batch.trusted()))
            logWarning("Failed to connect '%s' to '%s'.", entry.input->path().buf(),
                       entry.output->path().buf());
    }
}

} // namespace

bool setData(File file, vantu_sdk::Input input, AttrData &value)
{
    if (!input) {
        logError("Cannot set %s on null input (near file offset %llu).",
                 value.valueToString().buf(), position(file));
        return false;
    }
    // An untyped input takes any value; a typed one what an output of the value's type could
    // feed it.
    if (input->type() != AttrType::Null && !canFeed(value.type, input->type())) {
        logError("Attempting to change %s from %s to %s.", input->path().buf(),
                 attrTypeName(input->type()), attrTypeName(value.type));
        return false;
    }
    // The input converts and copies, or keeps a buffer's block; the cell stays the caller's.
    // A file's values are stored as they stand, as the text reader stores them: the node's
    // Changed procedure would rewrite them in the order of the commands (a camera's resolution
    // turned its preset into "custom", a sky's latitude its city).
    auto *owner = static_cast<Node *>(input->node());
    const bool muting = owner && !owner->muted();
    if (muting)
        owner->setMuted(true);
    const bool taken = static_cast<Input *>(input.get())->take(value);
    if (muting)
        owner->setMuted(false);
    if (taken && owner)
        owner->setDirty(true);
    if (!taken) {
        logError("Failed to set data of type %s on %s (near file offset %llu).",
                 attrTypeName(value.type), input->path().buf(), position(file));
        return false;
    }
    return true;
}

vantu_sdk::Input createInput(File file, vantu_sdk::Input parent, AttrData &value,
                             const Tokens &tokens, uint64_t index)
{
    // One step at a time rather than by recursion, so that the walk's depth costs no stack.
    for (; parent && index < tokens.count; ++index) {
        const PathParser::Token &step = tokens[index];
        const StepTypes types = stepTypes(tokens, index, value.type);
        if (parent->type() == AttrType::Null) {
            if (step.isName())
                giveStructure(parent.get(), AttrType::Object, AttrType::Null);
            else
                giveStructure(parent.get(), AttrType::Array, types.type);
        } else if (parent->type() == AttrType::Array && parent->arrayType() != types.type) {
            logError("Expected %s for %s, found %s.", attrTypeName(types.type),
                     parent->path().buf(), attrTypeName(parent->arrayType()));
            return vantu_sdk::Input();
        }

        const String name = updateInputName(parent->name(), step.text);
        IInput *input = nullptr;
        if (parent->hasInput(name, AttrType::Null)) {
            input = parent->input(name);
        } else if (parent->type() == AttrType::Array) {
            const uint64_t count = parent->inputCount();
            const uint64_t element = step.index >= 0 ? uint64_t(step.index) : count;
            // Indices come from the file: an absurd one must not append millions of elements.
            if (element > count && element - count > Input::s_maxElementGrowth) {
                logError("Invalid input array index: %s (array '%s' has %llu elements).",
                         step.text.buf(), parent->path().buf(),
                         static_cast<unsigned long long>(count));
                return vantu_sdk::Input();
            }
            while (parent->inputCount() <= element)
                if (!parent->appendElement())
                    return vantu_sdk::Input();
            input = parent->input(element);
        } else {
            input = findOrCreate(parent.get(), name, types);
        }

        if (index + 1 == tokens.count) {
            vantu_sdk::Input last(input);
            return setData(file, last, value) ? last : vantu_sdk::Input();
        }
        parent = vantu_sdk::Input(input);
    }
    return vantu_sdk::Input();
}

bool parseAssign(File file, IScene *scene, VsxReferenceTable &references)
{
    VsxAssignBlock block;
    if (!block.read(file))
        return false;
    if (block.type == AttrType::Null || block.type == AttrType::Array ||
        block.type == AttrType::Object)
        return true;

    Tokens tokens = PathParser::parsePath(block.path);
    const String nodeName = tokens.empty() ? String("") : tokens.extract(0).text;
    INode *node = scene->findNode(nodeName);
    if (!node) {
        logError("Failed to find node '%s'.", nodeName.buf());
        return false;
    }

    AttrData value = AttrData::make(AttrType::Null);
    CellGuard guard{value};
    String referenced;
    if (!readVsxValue(file, block.type, block.path, value, referenced))
        return false;

    // A type this reader does not know, a path naming only a node or starting with an index,
    // and a path nested deeper than text scenes may nest (inputs that deep could not be
    // walked later) have no input to land on.
    vantu_sdk::Input last;
    if (isValidAttrType(block.type) && !tokens.empty() && tokens[0].isName() &&
        tokens.count <= VsaParser::s_maxPathDepth) {
        const StepTypes types = stepTypes(tokens, 0, block.type);
        const String name = updateInputName(node->type(), tokens[0].text);
        vantu_sdk::Input first(findOrCreate(node, name, types));
        if (tokens.count == 1)
            last = setData(file, first, value) ? first : vantu_sdk::Input();
        else if (first)
            last = createInput(file, first, value, tokens, 1);
    }
    if (!last) {
        logError("Failed to find or create '%s' as %s (this likely means the type has been "
                 "changed in the node definition).",
                 block.path.buf(), attrTypeName(block.type));
        return true;
    }
    if (block.type == AttrType::Node && !referenced.isEmpty())
        references.set(last.get(), VsxReference{last, referenced});
    return true;
}

bool parseVsxSection(IScene *scene, File file)
{
    VsxReferenceTable references;
    ConnectionTable connections;
    while (uint64_t(file.position()) < file.size()) {
        uint32_t code = 0;
        if (!readVsxField(file, code, "VSX command"))
            return false;
        switch (static_cast<VsxCommand>(code)) {
        case VsxCommand::Skip: break;
        case VsxCommand::Create:
            if (!parseCreate(file, scene)) {
                logError("Failed to parse VSX create node command.");
                return false;
            }
            break;
        case VsxCommand::Assign:
            if (!parseAssign(file, scene, references)) {
                logError("Failed to parse VSX assign command.");
                return false;
            }
            break;
        case VsxCommand::Connect:
            if (!parseConnect(file, connections)) {
                logError("Failed to parse VSX connect command.");
                return false;
            }
            break;
        case VsxCommand::Remove:
            if (!parseRemove(file, scene)) {
                logError("Failed to parse VSX remove node command.");
                return false;
            }
            break;
        default:
            logError("Unrecognized VSX command '%llu' near file offset %llu.",
                     static_cast<unsigned long long>(code), position(file));
            return false;
        }
    }
    applyReferences(scene, references);
    applyConnections(scene, connections);
    return true;
}

} // namespace qx::vantu_sdk::impl
