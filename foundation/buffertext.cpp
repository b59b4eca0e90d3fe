#include "foundation/buffertext.h"

#include "foundation/number.h"

#include <cstring>

namespace qx {

namespace {

template <class T> T load(const uint8_t *component)
{
    T value;
    std::memcpy(&value, component, sizeof(T));
    return value;
}

} // namespace

String componentText(DataType elemType, const uint8_t *component)
{
    switch (elemType) {
    case DataType::Bool: return String(component[0] ? "true" : "false");
    case DataType::Char: return String(int32_t(load<int8_t>(component)));
    case DataType::Byte: return String(uint32_t(component[0]));
    case DataType::Int16: return String(int32_t(load<int16_t>(component)));
    case DataType::Int32: return String(load<int32_t>(component));
    case DataType::Int64: return String(load<int64_t>(component));
    case DataType::UInt16: return String(uint32_t(load<uint16_t>(component)));
    case DataType::UInt32: return String(load<uint32_t>(component));
    case DataType::UInt64: return String(load<uint64_t>(component));
    case DataType::Float: return formatDouble(double(load<float>(component)), 6);
    case DataType::Double: return formatDouble(load<double>(component), 12);
    default: return String();
    }
}

const uint8_t *packedItems(const BufRef &view, uint64_t itemSize, ds::Vector<uint8_t> &scratch)
{
    const uint8_t *first = view.ptr + view.offset;
    if (view.stride == itemSize)
        return first;
    scratch.reserve(0);
    scratch.reserve(view.count * itemSize);
    scratch.count = view.count * itemSize;
    for (uint64_t i = 0; i < view.count; ++i)
        std::memcpy(scratch.data + i * itemSize, first + i * view.stride, itemSize);
    return scratch.data;
}

} // namespace qx
