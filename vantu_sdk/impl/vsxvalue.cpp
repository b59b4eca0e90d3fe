#include "vantu_sdk/impl/vsxvalue.h"

#include "foundation/blockalloc.h"
#include "foundation/compression.h"
#include "foundation/logging.h"
#include "foundation/vector.h"
#include "vantu_sdk/impl/attrdata.h"
#include "vantu_sdk/impl/vsxblocks.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace qx::vantu_sdk::impl {

namespace {

bool writeFailed(File file, const String &label)
{
    logError("Failed to write value for %s (offset: %llu, error: %s).", label.buf(),
             static_cast<unsigned long long>(file.position()), file.error().buf());
    return false;
}

template <class T> bool writeDoubles(File file, const T &value, const String &path)
{
    constexpr uint64_t count = sizeof(T) / sizeof(double);
    static_assert(sizeof(T) == count * sizeof(double));
    double components[count];
    std::memcpy(components, &value, sizeof(T));
    for (double component : components)
        if (!file.write(component))
            return writeFailed(file, path);
    return true;
}

void logReadFailure(File file, const String &label, const char *error)
{
    logError("Failed to read value: %s (pos: %llu, err: %s).", label.buf(),
             static_cast<unsigned long long>(file.position()), error);
}

bool readFailed(File file, const String &label)
{
    logReadFailure(file, label, file.error().buf());
    return false;
}

uint64_t bytesLeft(File file)
{
    const uint64_t position = uint64_t(file.position());
    return file.size() > position ? file.size() - position : 0;
}

template <class T> bool readDoubles(File file, const String &label, AttrData &value)
{
    T components;
    if (!file.read(components))
        return readFailed(file, label);
    value.store(components);
    return true;
}

// The frame of a compressed block: ".1." raw length "." packed length ".". Read here rather
// than through the file's block reader so that the lengths can be checked against the
// buffer before anything is allocated or inflated.
bool readBlockFrame(File file, uint64_t &rawSize, uint64_t &packedSize)
{
    uint8_t marker[3] = {};
    uint8_t dot1 = 0;
    uint8_t dot2 = 0;
    return file.read(marker[0]) && file.read(marker[1]) && file.read(marker[2]) &&
           marker[0] == '.' && marker[1] == '1' && marker[2] == '.' && file.read(rawSize) &&
           file.read(dot1) && dot1 == '.' && file.read(packedSize) && file.read(dot2) &&
           dot2 == '.';
}

// Allocates a C-heap block of size bytes; logs and gives null when there is no memory.
uint8_t *allocateBlock(File file, const String &label, uint64_t size)
{
    auto *block = static_cast<uint8_t *>(qx::allocateBlock(size));
    if (!block)
        logReadFailure(file, label, "Out of memory.");
    return block;
}

// The items of a one-byte buffer stored as a compressed block, inflated into a new block of
// size bytes. The block must hold exactly size bytes: a shorter one would leave items unset,
// a longer one belongs to no buffer of this count.
uint8_t *readCompressedItems(File file, const String &label, uint64_t size)
{
    uint64_t rawSize = 0;
    uint64_t packedSize = 0;
    if (!readBlockFrame(file, rawSize, packedSize)) {
        logReadFailure(file, label, "Failed to read un/compressed length.");
        return nullptr;
    }
    if (rawSize != size || packedSize == 0 || rawSize > maxInflatedSize(packedSize)) {
        const String error = String::format(
            "Compressed block of %llu bytes (%llu packed) does not hold the buffer's %llu bytes.",
            static_cast<unsigned long long>(rawSize), static_cast<unsigned long long>(packedSize),
            static_cast<unsigned long long>(size));
        logReadFailure(file, label, error.buf());
        return nullptr;
    }
    if (packedSize > bytesLeft(file)) {
        logReadFailure(file, label, "Failed to read compressed buffer.");
        return nullptr;
    }
    ds::Vector<uint8_t> packed;
    try {
        packed.reserve(packedSize);
    } catch (const std::bad_alloc &) {
        logReadFailure(file, label, "Out of memory.");
        return nullptr;
    }
    packed.count = packedSize;
    if (!file.read(packed, Compression::None)) {
        readFailed(file, label);
        return nullptr;
    }
    const ds::Vector<uint8_t> items = decompress(packed.data, packed.count, false, size);
    if (items.count != size) {
        const String error = String::format(
            "Failed to decompress data (compressed size: %llu, decompressed size: %llu).",
            static_cast<unsigned long long>(packedSize), static_cast<unsigned long long>(size));
        logReadFailure(file, label, error.buf());
        return nullptr;
    }
    uint8_t *block = allocateBlock(file, label, size);
    if (block)
        std::memcpy(block, items.data, size);
    return block;
}

// Packed items read as they are (one-byte components) or component by component.
uint8_t *readPlainItems(File file, const String &label, DataType type, uint64_t count,
                        uint64_t size)
{
    if (size > bytesLeft(file)) {
        logReadFailure(file, label, "Attempted to read beyond file size.");
        return nullptr;
    }
    uint8_t *block = allocateBlock(file, label, size);
    if (!block)
        return nullptr;
    BufRef view;
    view.ptr = block;
    view.type = type;
    view.count = count;
    if (!file.read(view)) {
        readFailed(file, label);
        std::free(block);
        return nullptr;
    }
    return block;
}

bool readBuffer(File file, const String &path, AttrData &value)
{
    uint32_t typeCode = 0;
    uint64_t count = 0;
    uint32_t stride = 0;
    uint32_t offset = 0;
    if (!file.read(typeCode))
        return readFailed(file, path + String(".type"));
    if (!file.read(count))
        return readFailed(file, path + String(".count"));
    if (!file.read(stride))
        return readFailed(file, path + String(".stride"));
    if (!file.read(offset))
        return readFailed(file, path + String(".offset"));

    // Stride and offset described the writer's view; the items in the file are packed.
    const DataType type = static_cast<DataType>(typeCode);
    BufferPayload buffer{};
    buffer.type = type;
    uint64_t size = 0;
    const String label = path + String(".buf");
    if (__builtin_mul_overflow(count, typeSize(type), &size)) {
        logReadFailure(file, label, "Buffer size overflows.");
        return false;
    }
    if (size > 0) {
        uint8_t first = 0;
        const bool compressed = typeElemSize(type) == 1 && file.peek(first) &&
                                first == static_cast<uint8_t>('.');
        buffer.data = compressed ? readCompressedItems(file, label, size)
                                 : readPlainItems(file, label, type, count, size);
        if (!buffer.data)
            return false;
        buffer.count = count;
        buffer.size = size;
    }
    value.store(buffer);
    return true;
}

String typedLabel(const String &path, AttrType type)
{
    return path + String::format(" (%s)", attrTypeName(type));
}

bool readValue(File file, AttrType type, const String &path, AttrData &value, String &nodeName)
{
    switch (type) {
    case AttrType::Bool: {
        bool flag = false;
        if (!file.read(flag))
            return readFailed(file, typedLabel(path, type));
        value.store<uint8_t>(flag ? 1 : 0);
        return true;
    }
    case AttrType::Int: {
        int64_t number = 0;
        if (!file.read(number))
            return readFailed(file, typedLabel(path, type));
        value.store(number);
        return true;
    }
    case AttrType::UInt: {
        uint64_t number = 0;
        if (!file.read(number))
            return readFailed(file, typedLabel(path, type));
        value.store(number);
        return true;
    }
    case AttrType::Real: {
        double number = 0;
        if (!file.read(number))
            return readFailed(file, typedLabel(path, type));
        value.store(number);
        return true;
    }
    case AttrType::Vec2: return readDoubles<Vec2d>(file, typedLabel(path, type), value);
    case AttrType::Vec3: return readDoubles<Vec3d>(file, typedLabel(path, type), value);
    case AttrType::Vec4: return readDoubles<Vec4d>(file, typedLabel(path, type), value);
    case AttrType::Pos2: return readDoubles<Pos2d>(file, typedLabel(path, type), value);
    case AttrType::Pos3: return readDoubles<Pos3d>(file, typedLabel(path, type), value);
    case AttrType::Quat: return readDoubles<Quatd>(file, typedLabel(path, type), value);
    case AttrType::Rgba: return readDoubles<Rgbad>(file, typedLabel(path, type), value);
    case AttrType::Mat3: return readDoubles<Mat3d>(file, typedLabel(path, type), value);
    case AttrType::Mat4: return readDoubles<Mat4d>(file, typedLabel(path, type), value);
    case AttrType::String:
    case AttrType::Node: {
        String text;
        if (!file.read(text))
            return readFailed(file, typedLabel(path, type));
        text = cutAtZero(text);
        if (type == AttrType::Node) {
            nodeName = text;
        } else if (!text.isEmpty()) {
            char *copy = strdup(text.buf());
            if (!copy) {
                logReadFailure(file, typedLabel(path, type), "Out of memory.");
                return false;
            }
            value.store(copy);
        }
        return true;
    }
    case AttrType::Buffer: return readBuffer(file, path, value);
    default: return true;
    }
}

} // namespace

bool writeVsxValue(File file, bool value, const String &path)
{
    return file.write(uint8_t(value ? 1 : 0)) || writeFailed(file, path);
}

bool writeVsxValue(File file, long long value, const String &path)
{
    return file.write(static_cast<uint64_t>(value)) || writeFailed(file, path);
}

bool writeVsxValue(File file, unsigned long long value, const String &path)
{
    return file.write(static_cast<uint64_t>(value)) || writeFailed(file, path);
}

bool writeVsxValue(File file, double value, const String &path)
{
    return file.write(value) || writeFailed(file, path);
}

bool writeVsxValue(File file, const Vec2d &value, const String &path)
{
    return writeDoubles(file, value, path);
}
bool writeVsxValue(File file, const Vec3d &value, const String &path)
{
    return writeDoubles(file, value, path);
}
bool writeVsxValue(File file, const Vec4d &value, const String &path)
{
    return writeDoubles(file, value, path);
}
bool writeVsxValue(File file, const Pos2d &value, const String &path)
{
    return writeDoubles(file, value, path);
}
bool writeVsxValue(File file, const Pos3d &value, const String &path)
{
    return writeDoubles(file, value, path);
}
bool writeVsxValue(File file, const Quatd &value, const String &path)
{
    return writeDoubles(file, value, path);
}
bool writeVsxValue(File file, const Rgbad &value, const String &path)
{
    return writeDoubles(file, value, path);
}
bool writeVsxValue(File file, const Mat3d &value, const String &path)
{
    return writeDoubles(file, value, path);
}
bool writeVsxValue(File file, const Mat4d &value, const String &path)
{
    return writeDoubles(file, value, path);
}

bool writeVsxValue(File file, const String &value, const String &path)
{
    return file.write(value) || writeFailed(file, path);
}

bool writeVsxValue(File file, const BufRef &value, const String &path)
{
    if (!file.write(static_cast<uint32_t>(value.type)))
        return writeFailed(file, path + String(".type"));
    if (!file.write(value.count))
        return writeFailed(file, path + String(".count"));
    if (!file.write(static_cast<uint32_t>(value.stride)))
        return writeFailed(file, path + String(".stride"));
    if (!file.write(static_cast<uint32_t>(value.offset)))
        return writeFailed(file, path + String(".offset"));
    if (value.count == 0 || !value.ptr || typeSize(value.type) == 0)
        return true;
    return file.write(value) || writeFailed(file, path);
}

bool readVsxValue(File file, AttrType type, const String &path, AttrData &value, String &nodeName)
{
    value = AttrData::make(type);
    nodeName = String("");
    if (readValue(file, type, path, value, nodeName))
        return true;
    value = AttrData::make(AttrType::Null);
    return false;
}

} // namespace qx::vantu_sdk::impl
