/*
 * Checks JSON values against the type they are meant for and stores them in typed cells, next to
 * the name lookups and small JSON accessors this needs. A cell must have its type before it is
 * filled: parseValue switches on the type for defaults, while for limits setAttrDataType picks the
 * type and parseNumber then fits the number to it. A false result means the value was not
 * accepted; some functions log the reason through error and others leave that to the caller. The
 * only shared state is the name tables and a constant null value, none of which changes once
 * built.
 */
#include "vantu_sdk/impl/vndparser.h"

#include "foundation/logging.h"
#include "foundation/number.h"
#include "vantu_sdk/impl/attrdata.h"
#include "vantu_sdk/impl/attrinfo.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace qx::vantu_sdk::impl {

namespace {

// 1/255, the factor that takes a 0-255 channel to 0-1: 51 becomes about 0.2.
constexpr double s_inv255 = 0.00392156862745098;

// Inverts s_attrTypeInfos into a lookup by document name. The row index is cast to the enum, so
// the rows must stay in the order of the AttrType values.
ds::HashMap<String, AttrType> makeAttrTypeMap()
{
    ds::HashMap<String, AttrType> map;
    for (uint32_t code = 0; code < AttrTypeCount; ++code)
        map.set(String(s_attrTypeInfos[code].docName), static_cast<AttrType>(code));
    return map;
}

// Documents name 46 element types: the scalar ones have one component.
ds::HashMap<String, DataType> makeBufferTypeMap(bool scalar)
{
    ds::HashMap<String, DataType> map;
    for (uint32_t code = 0; code < DataTypeCount; ++code) {
        const DataType type = static_cast<DataType>(code);
        // Types without a document name are skipped. The others pass for exactly one value of
        // scalar, so the two maps built from this function never share a type.
        if (s_dataTypeInfos[code].docName && (typeElemCount(type) == 1) == scalar)
            map.set(String(s_dataTypeInfos[code].docName), type);
    }
    return map;
}

bool isLimitKey(const String &key)
{
    static const char *const keys[] = {"min",  "minex",  "max",  "maxex",
                                       "smin", "sminex", "smax", "smaxex"};
    for (const char *limit : keys)
        if (key == String(limit))
            return true;
    return false;
}

// Returns a malloc'ed copy, terminator included, that the caller owns. Empty text gives a null
// pointer and allocates nothing, so readers of a string cell must expect null.
char *heapCopy(const String &text)
{
    if (text.isEmpty())
        return nullptr;
    char *copy = static_cast<char *>(std::malloc(text.length() + 1));
    std::memcpy(copy, text.buf(), text.length() + 1);
    return copy;
}

// Fills a vector, position, quaternion or colour cell from one number or from an object with
// r/g/b/a or x/y/z/w members. For an Rgba cell, 255, 51, 0, 255 is stored as about 1, 0.2, 0, 1.
bool parseVector(AttrData &cell, const String &path, const VndParser::json &value)
{
    double c[4] = {0.0, 0.0, 0.0, 0.0};
    if (value.is_number()) {
        // One number stands for every component: 0.5 on a Vec3 gives 0.5, 0.5, 0.5.
        c[0] = c[1] = c[2] = c[3] = value.get<double>();
    } else if (value.is_object()) {
        // The first component selects the naming: without a numeric "r" or "x" the object is
        // rejected, even if it has the others. Later components may be missing and take their
        // fallback.
        if (VndParser::parseNumber<double>(value, "r", c[0], 0.0)) {
            VndParser::parseNumber<double>(value, "g", c[1], 0.0);
            VndParser::parseNumber<double>(value, "b", c[2], 0.0);
            VndParser::parseNumber<double>(value, "a", c[3], 1.0);
        } else if (VndParser::parseNumber<double>(value, "x", c[0], 0.0)) {
            VndParser::parseNumber<double>(value, "y", c[1], 0.0);
            VndParser::parseNumber<double>(value, "z", c[2], 0.0);
            VndParser::parseNumber<double>(value, "w", c[3], 0.0);
        } else {
            VndParser::error("expected vector at %s, found %s", path.buf(),
                             VndParser::kindName(value));
            return false;
        }
    } else {
        VndParser::error("expected vector at %s, found %s", path.buf(), VndParser::kindName(value));
        return false;
    }
    // Colours may be written in 0-255; then every channel, alpha included, is scaled.
    if (cell.type == AttrType::Rgba && (c[0] > 1.0 || c[1] > 1.0 || c[2] > 1.0 || c[3] > 1.0))
        for (double &channel : c)
            channel *= s_inv255;
    // Reached only once the value is accepted, so a rejected value leaves the cell as it was.
    cell.zero();
    // Four components are always prepared, but only as many as the type has are copied.
    std::memcpy(cell.payload, c, sizeof(double) * attrTypeComponents(cell.type));
    return true;
}

} // namespace

// These tables are built during static initialization, whose order across source files C++ leaves
// open, so static initializers elsewhere must not look names up here.
const ds::HashMap<String, AttrType> VndParser::s_attrTypeMap = makeAttrTypeMap();
const ds::HashMap<String, DataType> VndParser::s_scalarBufferTypeMap = makeBufferTypeMap(true);
const ds::HashMap<String, DataType> VndParser::s_vectorBufferTypeMap = makeBufferTypeMap(false);

// An empty string and a value of another kind give the same result; callers that must tell them
// apart test is_string first, as parseStrings does.
String VndParser::toString(const json &value)
{
    if (!value.is_string())
        return String("");
    const std::string &text = value.get_ref<const std::string &>();
    return text.empty() ? String("") : String(text.data(), text.size());
}

bool VndParser::hasKey(const json &value, const char *key)
{
    if (!value.is_object())
        return false;
    const auto member = value.find(key);
    return member != value.end() && !member->is_null();
}

// The result refers into value or to one shared null, so it must not outlive value. Since a null
// is accepted as input, calls can be nested without checks in between.
const VndParser::json &VndParser::member(const json &value, const char *key)
{
    static const json s_null;
    if (!value.is_object())
        return s_null;
    const auto found = value.find(key);
    return found == value.end() ? s_null : *found;
}

bool VndParser::parseStrings(ds::HashMap<String, String> &map, const json &value)
{
    if (!value.is_object())
        return false;
    // The library iterates objects in key order, not document order: {"fr": 3, "en": "Colour"}
    // stores "en" before it fails on "fr".
    for (const auto &[key, text] : value.items()) {
        if (!text.is_string())
            return false;
        map.set(String(key.c_str()), toString(text));
    }
    return true;
}

bool VndParser::isDataType(const String &name)
{
    return s_scalarBufferTypeMap.contains(name) || s_vectorBufferTypeMap.contains(name);
}

AttrType VndParser::getAttrType(const String &name)
{
    const AttrType *type = s_attrTypeMap.tryGet(name);
    return type ? *type : AttrType::Null;
}

DataType VndParser::getDataType(const String &name)
{
    if (const DataType *type = s_scalarBufferTypeMap.tryGet(name))
        return *type;
    if (const DataType *type = s_vectorBufferTypeMap.tryGet(name))
        return *type;
    return DataType::Null;
}

// Explicit ranges keep the test independent of the locale and reject the bytes of non-ASCII
// letters. "_x1" passes; "1x" and the empty name do not.
bool VndParser::isIdentifier(const String &name)
{
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const char *text = name.buf();
    if (name.isEmpty() || (!letter(text[0]) && text[0] != '_'))
        return false;
    for (uint64_t i = 0; i < name.length(); ++i)
        if (!letter(text[i]) && !digit(text[i]) && text[i] != '_')
            return false;
    return true;
}

bool VndParser::isTextKey(const std::string &key)
{
    return key == "units" || key == "label" || key == "help";
}

// Call it only for keys that isTextKey accepts, because anything other than "units" and "label" is
// handled as "help". Labels and helps are added to the existing maps, which are not cleared first.
bool VndParser::parseTextKey(AttrInfo &info, const std::string &key, const json &value,
                             const std::function<String()> &path)
{
    if (key == "units") {
        if (!value.is_string()) {
            // The temporary from path() lives until the end of the full expression, so its buffer
            // stays valid during the call.
            error("expected string at %s.%s, found %s", path().buf(), key.c_str(), kindName(value));
            return false;
        }
        info.setUnits(toString(value));
        return true;
    }
    if (!parseStrings(key == "label" ? info.labels() : info.helps(), value)) {
        error("failed to parse %s.%s", path().buf(), key.c_str());
        return false;
    }
    return true;
}

const char *VndParser::kindName(const json &value)
{
    return value.type_name();
}

void VndParser::error(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const String message = String::formatv(format, args);
    va_end(args);
    // The finished message is passed as an argument, not as the format, so percent signs from a
    // document are not interpreted. The full stop is added here; callers leave it out.
    logError("VND: %s.", message.buf());
}

// Each supported type checks the JSON kind before it touches the cell, so a mismatch logs an error
// and keeps the earlier content.
bool VndParser::parseValue(AttrData &cell, const String &path, const json &value)
{
    switch (cell.type) {
    case AttrType::Bool:
        if (!value.is_boolean()) {
            error("expected boolean at %s, found %s", path.buf(), kindName(value));
            return false;
        }
        cell.zero();
        cell.store<uint8_t>(value.get<bool>() ? 1 : 0);
        return true;
    case AttrType::Int:
        // The literal's form counts, not just its value: 3 is accepted, 3.0 is a floating-point
        // number and is refused.
        if (!value.is_number_integer()) {
            error("expected (u)int at %s, found %s", path.buf(), kindName(value));
            return false;
        }
        cell.zero();
        // An unsigned literal beyond the signed range keeps its sign: it saturates.
        if (value.is_number_unsigned() &&
            value.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
            cell.store(std::numeric_limits<int64_t>::max());
        else
            cell.store(value.get<int64_t>());
        return true;
    case AttrType::UInt:
        // The JSON parser marks integer literals without a minus sign as unsigned, so 5 passes and
        // -5 fails.
        if (!value.is_number_unsigned()) {
            error("expected uint at %s, found %s", path.buf(), kindName(value));
            return false;
        }
        cell.zero();
        cell.store(value.get<uint64_t>());
        return true;
    case AttrType::Real:
        if (!value.is_number()) {
            error("expected number at %s, found %s", path.buf(), kindName(value));
            return false;
        }
        cell.zero();
        cell.store(value.get<double>());
        return true;
    case AttrType::Vec2:
    case AttrType::Vec3:
    case AttrType::Vec4:
    case AttrType::Pos2:
    case AttrType::Pos3:
    case AttrType::Quat:
    case AttrType::Rgba: return parseVector(cell, path, value);
    case AttrType::String:
        if (!value.is_string()) {
            error("expected string at %s, found %s", path.buf(), kindName(value));
            return false;
        }
        // A definition applied over an earlier one replaces its text.
        cell.free();
        // The cell takes over the allocated copy, which is why the previous one is freed first.
        cell.store(heapCopy(toString(value)));
        return true;
    case AttrType::Null:
    case AttrType::Mat3:
    case AttrType::Mat4:
    case AttrType::Node:
    case AttrType::Buffer:
    case AttrType::Array:
    case AttrType::Object:
        logWarning("'value' element not supported for '%s' input type [%s]",
                   attrTypeName(cell.type), path.buf());
        // Counts as success so that the rest of the definition is still parsed; the cell is
        // unchanged.
        return true;
    }
    return true; // an invalid type stores nothing
}

// The cell's type must already be set, normally by setAttrDataType; direction 0 stores an
// inclusive limit. An exclusive minimum of 3 on an Int is stored as 4, an exclusive maximum of 10
// as 9.
bool VndParser::parseNumber(AttrData &cell, const json &value, int direction)
{
    if (!value.is_number())
        return false;
    const AttrGroup group = attrTypeGroup(cell.type);
    if (cell.type == AttrType::Bool || group == AttrGroup::Other) {
        error("cannot assign '%s' to '%s' input", "number", attrTypeName(cell.type));
        return false;
    }
    const double g = value.get<double>();
    if (cell.type == AttrType::UInt) {
        uint64_t v = saturatingCast<uint64_t>(std::round(g));
        // The bounds checks keep the step from wrapping: one below 0 would become the largest
        // unsigned value.
        if (direction > 0 && v != std::numeric_limits<uint64_t>::max())
            ++v;
        else if (direction < 0 && v != 0)
            --v;
        cell.store(v);
    } else if (cell.type == AttrType::Int) {
        int64_t v = saturatingCast<int64_t>(std::round(g));
        // Stepping past either end of a signed integer would be undefined behaviour, so a limit
        // already there stays.
        if (direction > 0 && v != std::numeric_limits<int64_t>::max())
            ++v;
        else if (direction < 0 && v != std::numeric_limits<int64_t>::min())
            --v;
        cell.store(v);
    } else {
        // Toward infinity rather than g +/- 1: for large g, g + 1 == g would leave the
        // exclusive limit inclusive.
        double v = g;
        // From 1.0 the step up gives about 1.0000000000000002, the next double.
        if (direction > 0)
            v = std::nextafter(g, std::numeric_limits<double>::infinity());
        else if (direction < 0)
            v = std::nextafter(g, -std::numeric_limits<double>::infinity());
        cell.store(v);
    }
    return true;
}

// Can be called for every key of a definition, since keys that are not limits return true with
// limitType untouched.
bool VndParser::setAttrDataType(const AttrData &valueCell, AttrType &limitType, const String &key)
{
    if (!isLimitKey(key))
        return true;
    switch (attrTypeGroup(valueCell.type)) {
    case AttrGroup::Scalar:
        if (valueCell.type == AttrType::Bool)
            break;
        // Scalars keep their own type, so integer limits are stored and stepped as integers.
        limitType = valueCell.type;
        return true;
    case AttrGroup::Vector:
    // A limit is a single number even for vectors and matrices, hence Real instead of the input's
    // type.
    case AttrGroup::Matrix: limitType = AttrType::Real; return true;
    case AttrGroup::Other: break;
    }
    error("Cannot set %s on input of type %s", key.buf(), attrTypeName(valueCell.type));
    return false;
}

template <>
bool VndParser::parseNumber<double>(const json &object, const char *key, double &out,
                                    double fallback)
{
    // Assigned before any check, so out is set even when the result is false; parseVector relies
    // on this for missing components.
    out = fallback;
    if (!object.is_object())
        return false;
    const auto member = object.find(key);
    if (member == object.end() || !member->is_number())
        return false;
    out = member->get<double>();
    return true;
}

} // namespace qx::vantu_sdk::impl
