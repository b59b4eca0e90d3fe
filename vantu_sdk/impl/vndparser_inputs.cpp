// The "inputs" of node definitions and the completion of input metadata.

#include "vantu_sdk/impl/vndparser.h"

#include "foundation/logging.h"
#include "foundation/number.h"
#include "vantu_sdk/impl/attrdata.h"
#include "vantu_sdk/impl/attrinfo.h"
#include "vantu_sdk/impl/input.h"
#include "vantu_sdk/impl/node.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace qx::vantu_sdk::impl {

namespace {

using json = VndParser::json;

// Steps whose magnitude is below this count as not given.
constexpr double s_noStep = 1e-12;

// A step that divides the soft range into about a hundred editor increments.
double tableStep(double range)
{
    struct Row {
        double range;
        double step;
    };
    // The rows must stay in rising order, since the first one wide enough wins: a range of 5
    // passes 1.0 and stops at 25.0, giving 0.1. Above the last row the step is one percent, so
    // 200000 gives 2000. A range of zero gives 0.0001.
    static const Row rows[] = {{0.01, 0.0001}, {0.1, 0.001},     {1.0, 0.01},
                               {25.0, 0.1},    {250.0, 1.0},     {500.0, 5.0},
                               {1000.0, 10.0}, {10000.0, 100.0}, {100000.0, 1000.0}};
    for (const Row &row : rows)
        if (range <= row.range)
            return row.step;
    return range * 0.01;
}

// A limit cell of that type holding value, whatever the cell held before.
template <class T> void setLimit(AttrData &cell, AttrType type, T value)
{
    // The old content is released before the cell is overwritten, since a cell can own memory such
    // as a text.
    cell.free();
    cell = AttrData::make(type);
    cell.store(value);
}

// Widens the hard range over [lo, hi], gives unset soft limits the hard ones and keeps the
// soft range inside the hard one. T is the cells' value type, type their AttrType.
template <class T> void completeLimits(AttrInfo &info, AttrType type, T lo, T hi)
{
    // The order of the steps matters: the hard limits are filled in, then widened to hold the
    // value, and only then used for the soft ones. An Int of 5 without limits gets hard limits 0
    // and 1, the upper one grows to 5, and the soft range becomes 0 to 5.
    AttrData &hardMin = info.cellHardMin();
    AttrData &hardMax = info.cellHardMax();
    AttrData &softMin = info.cellSoftMin();
    AttrData &softMax = info.cellSoftMax();
    // A limit of another type than the value's counts as not given. It gets 0 here, and the upper
    // one gets 1 below.
    if (hardMin.type != type)
        setLimit(hardMin, type, T(0));
    if (hardMax.type != type)
        setLimit(hardMax, type, T(1));
    // The value wins over a limit: a minimum of 2 with a value of 1 drops to 1.
    if (hardMin.as<T>() > lo)
        hardMin.store(lo);
    if (hardMax.as<T>() < hi)
        hardMax.store(hi);
    // A soft minimum of -10 under a hard one of 0 is raised to 0.
    if (softMin.type != type || softMin.as<T>() < hardMin.as<T>())
        setLimit(softMin, type, hardMin.as<T>());
    if (softMax.type != type || softMax.as<T>() > hardMax.as<T>())
        setLimit(softMax, type, hardMax.as<T>());
}

double softRange(const AttrInfo &info, double (*read)(const AttrData &))
{
    // Both ends are double before they are subtracted, so unsigned limits cannot wrap round. The
    // reader passed in turns a cell of the caller's type into that double.
    return std::fabs(read(info.cellSoftMax()) - read(info.cellSoftMin()));
}

// Serves Int and UInt. The step comes out at 1 or more, whether it was given or worked out from
// the soft range.
template <class T> void completeInteger(AttrInfo &info, AttrType type)
{
    const T value = info.cellValue().as<T>();
    completeLimits<T>(info, type, value, value);
    const double step = info.step();
    if (std::fabs(step) >= s_noStep) {
        // A given step of 0.5 or -2 becomes 1, while 2.5 is kept.
        info.setStep(step >= 1.0 ? step : 1.0);
    } else {
        const double range =
            softRange(info, [](const AttrData &cell) { return double(cell.as<T>()); });
        // Uses the soft range that completeLimits has just settled, so it has to come after it. A
        // range of 5 gives 0.1 in the table, raised to 1 here; a range of 400 gives 5.
        info.setStep(std::max(tableStep(range), 1.0));
    }
}

// One pair of limits serves all components of a value. A Vec3 of -2, 0.5 and 3 without limits gets
// the hard and soft range -2 to 3, which is 5 wide and so leads to a step of 0.1.
void completeReal(AttrInfo &info)
{
    const AttrData &value = info.cellValue();
    // One component is the fallback for types that attrTypeComponents does not count; the two
    // matrix types are given their counts here.
    uint64_t count = 1;
    if (value.type == AttrType::Mat3)
        count = 9;
    else if (value.type == AttrType::Mat4)
        count = 16;
    else if (attrTypeComponents(value.type) > 0)
        count = uint64_t(attrTypeComponents(value.type));
    // Sixteen is the count of Mat4, the largest used here. A type with more components would need
    // a larger array, as the copy below is not bounded by it.
    double components[16];
    std::memcpy(components, value.payload, sizeof(double) * count);
    const auto [lo, hi] = std::minmax_element(components, components + count);
    completeLimits<double>(info, AttrType::Real, *lo, *hi);
    // Unlike for integers, a given step is kept as it is, even a negative one or one below 1.
    if (std::fabs(info.step()) < s_noStep)
        info.setStep(
            tableStep(softRange(info, [](const AttrData &cell) { return cell.as<double>(); })));
}

// The input's value from its completed default, through the setter of the default's type.
void setFromDefault(Input *input, const AttrInfo &info)
{
    switch (info.cellValue().type) {
// Makes a case for each type in QX_INPUT_VALUE_SETTERS: the default is read into a T and passed to
// the input's setter of that name. Types outside the list leave the input alone.
#define QX_SET_FROM_DEFAULT(name, T)                                                               \
    case AttrType::name: {                                                                         \
        T value{};                                                                                 \
        info.value(value);                                                                         \
        input->set##name(value);                                                                   \
        break;                                                                                     \
    }
        QX_INPUT_VALUE_SETTERS(QX_SET_FROM_DEFAULT)
#undef QX_SET_FROM_DEFAULT
    default: break;
    }
}

// The value cell of new metadata: the type's neutral value (identity rotations and matrices,
// opaque black).
AttrData initialCell(AttrType type)
{
    AttrData cell = AttrData::make(type);
    const double one = 1.0;
    switch (type) {
    case AttrType::Quat:
    case AttrType::Rgba:
        // The offset of three doubles leads to the fourth component, giving 0, 0, 0, 1 on a cell
        // that starts out as zeros.
        std::memcpy(cell.payload + 3 * sizeof(double), &one, sizeof(double));
        break;
    case AttrType::Mat3:
        // In a 3 by 3 matrix the diagonal lies at elements 0, 4 and 8, hence the stride of 4.
        for (int i = 0; i < 3; ++i)
            std::memcpy(cell.payload + 4 * i * sizeof(double), &one, sizeof(double));
        break;
    case AttrType::Mat4:
        // Here the diagonal lies at elements 0, 5, 10 and 15.
        for (int i = 0; i < 4; ++i)
            std::memcpy(cell.payload + 5 * i * sizeof(double), &one, sizeof(double));
        break;
    default: break;
    }
    return cell;
}

// Allocates metadata that the callers hand on with setInfo; nothing here deletes it.
AttrInfo *freshInfo(const AttrData &value)
{
    AttrInfo *info = new AttrInfo();
    info->cellValue() = value;
    return info;
}

// The default of an array lists no elements, only the type they are to have.
AttrInfo *freshArrayInfo(AttrType elemType)
{
    AttrData cell = AttrData::make(AttrType::Array);
    ChildrenPayload children{};
    children.elemType = elemType;
    cell.store(children);
    return freshInfo(cell);
}

// As with arrays, the default is empty but records the element type, which bufferInput also needs
// for the input's own value.
AttrInfo *freshBufferInfo(DataType elemType)
{
    AttrData cell = AttrData::make(AttrType::Buffer);
    BufferPayload buffer{};
    buffer.type = elemType;
    cell.store(buffer);
    return freshInfo(cell);
}

// Null in, null out. The cast relies on the metadata being an AttrInfo, as the objects made above
// are.
AttrInfo *infoOf(const interfaces::IInput *input)
{
    return input ? static_cast<AttrInfo *>(input->info()) : nullptr;
}

Input *implInput(interfaces::IInput *input)
{
    return static_cast<Input *>(input);
}

// The declared type of an input definition.
struct Declared {
    AttrType attrType = AttrType::Null;
    DataType dataType = DataType::Null;
    bool array = false;
    // Set only together with array, for an array whose elements are objects. attributeInput then
    // works on its first element.
    bool objectArray = false;
    bool buffer = false;
};

// A base name found in s_attrTypeMap is accepted plain or with brackets, as a single value or an
// array. Another name passes only with brackets and as a data type, which makes a buffer. A name
// known as both becomes an array, since the attribute types are tested first.
bool resolveType(const String &type, Declared &declared)
{
    String base = type;
    bool bracketed = false;
    if (type.endsWith(String("[]"))) {
        bracketed = true;
        // Only the last pair of brackets goes, so "x[][]" leaves "x[]" as the base name to be
        // looked up.
        base = type.substring(0, type.length() - 2);
    }
    declared.attrType = VndParser::getAttrType(base);
    declared.dataType = VndParser::getDataType(base);
    if (VndParser::s_attrTypeMap.contains(base)) {
        declared.array = bracketed;
        declared.objectArray = bracketed && declared.attrType == AttrType::Object;
        return true;
    }
    declared.buffer = bracketed && VndParser::isDataType(base);
    return declared.buffer;
}

// Limit keys and the cells and directions they fill.
struct LimitKey {
    const char *key;
    // A pointer to the accessor, so that one loop in applyInputKey can serve all eight keys.
    AttrData &(AttrInfo::*cell)();
    // Zero takes the number as given. The 'ex' keys pass 1 for a lower limit and -1 for an upper
    // one, which tells parseNumber the way into the range.
    int direction;
};

const LimitKey s_limitKeys[] = {
    {"min", &AttrInfo::cellHardMin, 0},  {"minex", &AttrInfo::cellHardMin, 1},
    {"max", &AttrInfo::cellHardMax, 0},  {"maxex", &AttrInfo::cellHardMax, -1},
    {"smin", &AttrInfo::cellSoftMin, 0}, {"sminex", &AttrInfo::cellSoftMin, 1},
    {"smax", &AttrInfo::cellSoftMax, 0}, {"smaxex", &AttrInfo::cellSoftMax, -1},
};

// One key of an input definition applied to the input's metadata.
bool applyInputKey(Input *input, AttrInfo &info, const std::string &key, const json &value,
                   void *library)
{
    // The input's path is spelt out only for a message: most keys are applied without one.
    const char *k = key.c_str();
    // parseInput has used 'type' already, and keys starting with $ are accepted without effect.
    if (key == "type" || key.starts_with("$"))
        return true;
    if (key == "accepts") {
        // Only an input of node type, or an array of nodes, can list what it accepts.
        if (!input->isNode() && !input->isArray(AttrType::Node)) {
            VndParser::error("element 'accepts' not supported on '%s' of type %s",
                             input->path().buf(), input->typeString().buf());
            return false;
        }
        if (!VndParser::parseAccepts(input, value)) {
            VndParser::error("Failed to parse 'accepts' element");
            return false;
        }
        return true;
    }
    if (key == "value") {
        if (!VndParser::parseValue(input, value)) {
            VndParser::error("failed to parse 'value' input element");
            return false;
        }
        return true;
    }
    if (key == "enum") {
        if (!VndParser::parseEnum(input, value, library)) {
            VndParser::error("Failed to parse 'enum' element");
            return false;
        }
        return true;
    }
    for (const LimitKey &limit : s_limitKeys) {
        if (key != limit.key)
            continue;
        // Calls the accessor from the table on this input's metadata, which gives the cell itself
        // to write to.
        AttrData &cell = (info.*limit.cell)();
        AttrType limitType = cell.type;
        // setAttrDataType reports its own failure.
        if (!VndParser::setAttrDataType(info.cellValue(), limitType, String(k)))
            return false;
        // The call above settles the type a limit must have for this input's value. A cell of
        // another type is remade before the number is parsed into it, and one that fits is reused.
        if (limitType != cell.type) {
            cell.free();
            cell = AttrData::make(limitType);
        }
        if (!VndParser::parseNumber(cell, value, limit.direction)) {
            VndParser::error("failed to parse %s.%s, expected number, found %s",
                             input->path().buf(), k, VndParser::kindName(value));
            return false;
        }
        return true;
    }
    if (key == "prec" || key == "step") {
        if (!value.is_number()) {
            VndParser::error("failed to parse %s.%s, expected number, found %s",
                             input->path().buf(), k, VndParser::kindName(value));
            return false;
        }
        if (key == "prec")
            // A negative precision means none rather than wrapping to a huge count.
            info.setPrecision(saturatingCast<uint64_t>(value.get<double>()));
        else
            info.setStep(value.get<double>());
        return true;
    }
    if (key == "rt") {
        if (!value.is_boolean()) {
            VndParser::error("failed to parse %s.%s, expected bool, found %s", input->path().buf(),
                             k, VndParser::kindName(value));
            return false;
        }
        info.setRealtime(value.get<bool>());
        return true;
    }
    if (VndParser::isTextKey(key))
        return VndParser::parseTextKey(info, key, value, [input] { return input->path(); });
    // Nested inputs go through the same code as those of a node, with this input as their
    // container, as deep as the document nests them.
    if (key == "inputs") {
        if (!value.is_object()) {
            VndParser::error("failed to parse %s.%s", input->path().buf(), k);
            return false;
        }
        if (!VndParser::parseInputs(input, value, library)) {
            VndParser::error("failed to parse %s.inputs", input->path().buf());
            return false;
        }
        return true;
    }
    // An unknown key is only a warning, so a document with extra keys still loads.
    logWarning("unrecognized element at %s: %s", input->path().buf(), k);
    return true;
}

// Finds or creates the input of an attribute type; null after logging when the declaration
// contradicts an existing input or the input cannot be made.
Input *attributeInput(interfaces::IInputContainer *container, const String &name,
                      const Declared &declared)
{
    // Asked with the Null type so that an input of a different type is found too and can be
    // refused below.
    interfaces::IInput *existing =
        container->hasInput(name, AttrType::Null) ? container->input(name) : nullptr;
    if (existing) {
        // Stays false when an object array is declared but the existing input is none, which leads
        // to the error below.
        bool sameKind = false;
        if (!declared.objectArray) {
            sameKind = declared.array ? existing->isArray(declared.attrType)
                                      : existing->type() == declared.attrType;
        } else if (existing->isObjectArray()) {
            // An array of objects is defined through its template, the first element; an
            // array that lost its elements gets a new template below.
            existing = existing->inputCount() > 0 ? existing->input(uint64_t(0)) : nullptr;
            sameKind = existing && existing->isObject();
        }
        // Here existing is null when there was no such input or an object array has lost its
        // elements. Neither contradicts the declaration, so creation goes ahead.
        if (existing && !sameKind) {
            VndParser::error("attempting to redefine %s %s to %s", existing->typeString().buf(),
                             existing->path().buf(), attrTypeName(declared.attrType));
            return nullptr;
        }
        // Handing back the existing input is what lets inheritDefinitions apply several
        // definitions to it one after the other.
        if (existing)
            return implInput(existing);
    }

    interfaces::IInput *created = declared.array ? container->createArray(name, declared.attrType)
                                                 : container->createInput(name, declared.attrType);
    if (!created) {
        VndParser::error("failed to create '%s' input '%s'", attrTypeName(declared.attrType),
                         name.buf());
        return nullptr;
    }
    if (declared.objectArray) {
        // The array and its template element have metadata of their own: the array's names the
        // element type, and the element's is set further down.
        created->setInfo(freshArrayInfo(AttrType::Object));
        interfaces::IInput *element = created->appendElement();
        if (!element) {
            VndParser::error("failed to create '%s' input '%s'", attrTypeName(AttrType::Object),
                             created->path().buf());
            return nullptr;
        }
        // From here on the template stands for the input, so the keys of the definition, nested
        // 'inputs' included, go to it and not to the array.
        created = element;
    }
    if (declared.array && !declared.objectArray)
        created->setInfo(freshArrayInfo(declared.attrType));
    else
        created->setInfo(freshInfo(initialCell(declared.attrType)));
    return implInput(created);
}

// Finds or creates a buffer input; null after logging on a contradiction or failure.
Input *bufferInput(interfaces::IInputContainer *container, const String &name, DataType type)
{
    if (container->hasInput(name, AttrType::Null)) {
        interfaces::IInput *existing = container->input(name);
        // Null matches a buffer of whatever element type; the element type itself is compared
        // below.
        if (!existing->isBuffer(DataType::Null)) {
            VndParser::error("attempting to redefine %s %s to %s[]", existing->typeString().buf(),
                             existing->path().buf(), typeName(type));
            return nullptr;
        }
        const DataType held = existing->bufferType();
        if (held != DataType::Null && held != type) {
            VndParser::error("attempting to redefine %s[] %s to %s[]", typeName(held),
                             existing->path().buf(), typeName(type));
            return nullptr;
        }
        return implInput(existing);
    }
    interfaces::IInput *created = container->createInput(name, AttrType::Buffer);
    if (!created) {
        VndParser::error("failed to create '%s[]' input '%s'", typeName(type), name.buf());
        return nullptr;
    }
    // An empty buffer of that element type. Set as a whole cell: setBuffer with an empty view
    // would leave the element type unset.
    AttrInfo *info = freshBufferInfo(type);
    implInput(created)->replaceValue(info->cellValue());
    created->setInfo(info);
    return implInput(created);
}

// Takes one definition through to a finished input: the checks, finding or creating the input,
// applying the keys, completing the metadata. The container is a node or, for nested inputs,
// another input.
bool parseInput(interfaces::IInputContainer *container, const std::string &key,
                const json &definition, void *library)
{
    const String name(key.data(), key.size());
    if (!definition.is_object()) {
        VndParser::error("jsonInput must be an an object");
        return false;
    }
    if (!VndParser::isIdentifier(name)) {
        VndParser::error("string '%s' is not a valid Input name", name.buf());
        return false;
    }
    const json &typeValue = VndParser::member(definition, "type");
    // The type is required in each definition, even one that only changes an input taken from a
    // base, and it has to agree with the input that exists.
    if (!typeValue.is_string()) {
        VndParser::error("jsonInput missing 'type' attribute");
        return false;
    }
    const String type = VndParser::toString(typeValue);
    Declared declared;
    if (!resolveType(type, declared)) {
        VndParser::error("invalid type '%s' specified for input '%s'", type.buf(), name.buf());
        return false;
    }
    Input *input = declared.buffer ? bufferInput(container, name, declared.dataType)
                                   : attributeInput(container, name, declared);
    if (!input)
        return false;
    // Fetched once and passed by reference to the keys, which change it in place. An input without
    // metadata cannot be defined further.
    AttrInfo *info = infoOf(input);
    if (!info) {
        VndParser::error("failed to get attr info for %s", name.buf());
        return false;
    }
    // Keys come in byte order, so limits such as "max" and "min" are applied before "value". That
    // is why checkInputInfo completes the ranges only after the loop.
    for (const auto &[key, value] : definition.items())
        if (!applyInputKey(input, *info, key, value, library))
            return false;
    if (!VndParser::checkInputInfo(input)) {
        VndParser::error("Failed to check InputInfo for '%s'", input->path().buf());
        return false;
    }
    return true;
}

} // namespace

// Stops at the first input that fails; nothing here removes those parsed before it.
template <class Container>
bool VndParser::parseInputs(Container *container, const json &inputs, void *library)
{
    if (!inputs.is_object()) {
        error("jsonInputs must be an object");
        return false;
    }
    // The JSON object keeps its members in byte order of their names, the order in which the
    // inputs are created.
    for (const auto &[name, definition] : inputs.items())
        if (!parseInput(container, name, definition, library))
            return false;
    return true;
}

// The template's body is in a source file, not a header, so a container type used elsewhere needs
// its own instantiation here.
template bool VndParser::parseInputs<Node>(Node *container, const json &inputs, void *library);
template bool VndParser::parseInputs<Input>(Input *container, const json &inputs, void *library);

bool VndParser::parseAccepts(Input *input, const json &value)
{
    const String path = input->path();
    if (!value.is_array()) {
        error("expected array at %s.accepts, found %s", path.buf(), kindName(value));
        return false;
    }
    // The metadata must exist, as the result of infoOf is used untested here; parseInput sees to
    // that before it applies a key.
    StringVector accepted = infoOf(input)->accepted();
    // "accepts" replaces the list an earlier definition gave.
    while (!accepted.isEmpty())
        accepted.extract(accepted.count() - 1);
    uint64_t index = 0;
    for (const json &element : value) {
        if (!element.is_string()) {
            error("expected string at %s.accepts[%s], found %s", path.buf(), String(index).buf(),
                  kindName(element));
            return false;
        }
        accepted.push_back(toString(element));
        ++index;
    }
    return true;
}

bool VndParser::parseValue(Input *input, const json &value)
{
    if (!input) {
        error("input null at parseValue");
        return false;
    }
    AttrInfo *info = infoOf(input);
    if (!info) {
        error("inputInfo is null for '%s'", input->path().buf());
        return false;
    }
    // Parsed into a separate cell, so that a failed parse leaves both the default and the input's
    // value as they were.
    AttrData cell = AttrData::make(info->cellValue().type);
    if (!parseValue(cell, input->path(), value)) {
        error("failed to parse value for '%s'", input->path().buf());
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
    AttrData &defaultCell = info->cellValue();
    // The old default is released first, then a copy is made, because the cell itself goes to the
    // input further down. Sharing it would give one text two owners.
    defaultCell.free();
    defaultCell.makeCopy(cell);
    // The parsed value may have another type than the input. That is only logged, and the input
    // changes its type with the value.
    if (cell.type != input->type() && input->type() != AttrType::Null)
        logWarning("Changing input %s from %s to %s.", input->path().buf(),
                   attrTypeName(input->type()), attrTypeName(cell.type));
    // The input takes the default's type and value as they stand; the cell's text, if any,
    // now belongs to the input.
    input->replaceValue(cell);
    // An input that belongs to no node has nothing to mark.
    if (input->node())
        input->node()->setDirty(true);
    return true;
}

// Runs after the keys of each definition, so it sees the value and limits as that definition
// leaves them, and it runs again when the next one is applied to the same input.
bool VndParser::checkInputInfo(Input *input)
{
    if (!input) {
        error("input is null");
        return false;
    }
    AttrInfo *info = infoOf(input);
    if (!info) {
        error("inputInfo is null");
        return false;
    }
    const AttrData &value = info->cellValue();
    switch (value.type) {
    case AttrType::Bool: input->setBool(value.as<uint8_t>() != 0); break;
    case AttrType::String: input->setString(value.text()); break;
    case AttrType::Int:
        // The limits are completed around the default before the input receives it, so the value
        // lies inside its hard range when it is set.
        completeInteger<int64_t>(*info, AttrType::Int);
        input->setInt(value.as<int64_t>());
        // Whole numbers have no decimals, so a 'prec' from the definition is overridden here.
        info->setPrecision(0);
        break;
    case AttrType::UInt:
        completeInteger<uint64_t>(*info, AttrType::UInt);
        input->setUInt(value.as<uint64_t>());
        info->setPrecision(0);
        break;
    case AttrType::Real:
    case AttrType::Vec2:
    case AttrType::Vec3:
    case AttrType::Vec4:
    case AttrType::Pos2:
    case AttrType::Pos3:
    case AttrType::Quat:
    case AttrType::Rgba:
    case AttrType::Mat3:
    case AttrType::Mat4:
        completeReal(*info);
        setFromDefault(input, *info);
        break;
    // Node, Array, Buffer and the other types not listed have no range to complete, and their
    // value is left as it is.
    default: break;
    }
    const String english("en");
    // Made from the input's name only where no English label exists, so one given by this or an
    // earlier definition stays.
    if (!info->labels().contains(english))
        info->labels().set(english, input->name().titleCased());
    if (input->isArray(AttrType::Node)) {
        StringVector accepted = info->accepted();
        if (!accepted.contains(String("node")))
            accepted.insert(0, String("node"));
    }
    return true;
}

} // namespace qx::vantu_sdk::impl
