// The "outputs" of node definitions.

#include "vantu_sdk/impl/vndparser.h"

#include "foundation/logging.h"
#include "vantu_sdk/impl/attrdata.h"
#include "vantu_sdk/impl/attrinfo.h"
#include "vantu_sdk/impl/node.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/ioutput.h"

#include <nlohmann/json.hpp>

namespace qx::vantu_sdk::impl {

namespace {

using json = VndParser::json;

// Keeps the document's English label, else gives the title-cased name.
void completeEnglishLabel(AttrInfo &info, const String &name)
{
    const String english("en");
    // This runs after each member of a definition, so it must leave an "en" label that is already
    // there alone; without the check the title-cased name would replace the document's label.
    if (!info.labels().contains(english))
        info.labels().set(english, name.titleCased());
}

bool applyOutputKey(interfaces::IOutput *output, AttrInfo &info, const std::string &key,
                    const json &value)
{
    // The output's path is spelt out only where a value or a message needs it.
    const char *k = key.c_str();
    // "type" was already read by parseOutput before the members are walked; the other keys here
    // are accepted without effect, so they don't reach the warning below.
    if (key == "type" || key == "count" || key.ends_with("$"))
        return true;
    if (key == "value") {
        // The text is read as the type the default cell already has. For a redeclared output that
        // is the first declaration's type, even if this definition's "type" differs.
        AttrData cell = AttrData::make(info.cellValue().type);
        const String path = output->path();
        if (!VndParser::parseValue(cell, path, value)) {
            VndParser::error("failed to parse value for '%s'", path.buf());
            VndParser::error("failed to parse 'value' output element");
            return false;
        }
        switch (cell.type) {
        case AttrType::Null:
        case AttrType::Mat3:
        case AttrType::Mat4:
        case AttrType::Node:
        case AttrType::Buffer:
        case AttrType::Array:
        case AttrType::Object: return true; // only warned: the default stays
        default: break;
        }
        AttrData &defaultCell = info.cellValue();
        // The old default must be released before the assignment overwrites it. The local cell is
        // not freed afterwards, since both would then refer to the same text.
        defaultCell.free();
        defaultCell = cell; // the cell's text, if any, now belongs to the metadata
        return true;
    }
    if (VndParser::isTextKey(key))
        return VndParser::parseTextKey(info, key, value, [output] { return output->path(); });
    // An unknown key is only logged, so it doesn't stop the rest of the document from loading.
    logWarning("unrecognized element at %s: %s", output->path().buf(), k);
    return true;
}

bool parseOutput(interfaces::INode *node, const std::string &key, const json &definition)
{
    const String name(key.data(), key.size());
    if (!definition.is_object()) {
        VndParser::error("jsonOutput must be an an object");
        return false;
    }
    const json &typeValue = VndParser::member(definition, "type");
    if (!typeValue.is_string()) {
        VndParser::error("jsonOutput missing 'type' attribute");
        return false;
    }
    if (!VndParser::isIdentifier(name)) {
        VndParser::error("string '%s' is not a valid Input name", name.buf());
        return false;
    }
    const String type = VndParser::toString(typeValue);
    AttrType attrType = AttrType::Null;
    DataType dataType = DataType::Null;
    // The suffix is tested before the type map: "float[]" has 7 characters, so the first 5,
    // "float", are looked up as the element type.
    if (type.endsWith(String("[]"))) {
        const String base = type.substring(0, type.length() - 2);
        if (!VndParser::isDataType(base)) {
            VndParser::error("invalid type '%s' specified for output '%s'", type.buf(), name.buf());
            return false;
        }
        attrType = AttrType::Buffer;
        dataType = VndParser::getDataType(base);
    } else if (VndParser::s_attrTypeMap.contains(type)) {
        attrType = VndParser::getAttrType(type);
    } else {
        VndParser::error("invalid type '%s' specified for output '%s'", type.buf(), name.buf());
        return false;
    }

    // A redeclared output keeps the type of its first declaration.
    interfaces::IOutput *output =
        node->hasOutput(name, AttrType::Null) ? node->output(name) : nullptr;
    // A redeclaration reuses the output and its metadata, but its own "type" has still passed the
    // checks above, so an invalid one fails even though it would not be used.
    if (!output) {
        // A buffer also needs its element type, which is passed through the implementation class;
        // the cast requires node to be a Node.
        output = attrType == AttrType::Buffer
                     ? static_cast<Node *>(node)->createOutput(name, dataType)
                     : node->createOutput(name, attrType);
        if (!output) {
            VndParser::error("failed to create '%s' output for '%s'", attrTypeName(attrType),
                             name.buf());
            return false;
        }
        auto *info = new AttrInfo();
        // The default cell gets its type here, before any "value" is parsed, because
        // applyOutputKey takes the type to parse from this cell.
        info->cellValue() = AttrData::make(output->type());
        output->setInfo(info);
    }
    auto *info = static_cast<AttrInfo *>(output->info());
    if (!info) {
        VndParser::error("failed to get attr info for '%s'", name.buf());
        return false;
    }
    for (const auto &[member, value] : definition.items()) {
        if (!applyOutputKey(output, *info, member, value))
            return false;
        // The required "type" member guarantees at least one pass, so an output with no other
        // member still gets its English label.
        completeEnglishLabel(*info, output->name());
    }
    return true;
}

} // namespace

// Stops at the first output that fails and undoes nothing: if "b" of "a", "b" and "c" is invalid,
// "a" stays on the node and "c" is not read. An empty object succeeds.
bool VndParser::parseOutputs(interfaces::INode *node, const json &outputs)
{
    if (!outputs.is_object()) {
        error("jsonOutputs must be an object");
        return false;
    }
    // The JSON object keeps its members in byte order of their names.
    for (const auto &[name, definition] : outputs.items())
        if (!parseOutput(node, name, definition))
            return false;
    return true;
}

} // namespace qx::vantu_sdk::impl
