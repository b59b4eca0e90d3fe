#pragma once

#include "foundation/file.h"
#include "foundation/string.h"
#include "foundation/vector.h"
#include "vantu_sdk/attrtype.h"

#include <cstdint>

namespace qx::vantu_sdk::interfaces {
class IInput;
class INode;
} // namespace qx::vantu_sdk::interfaces

namespace qx::vantu_sdk::impl {

// Codes that introduce the commands of a binary scene file. Remove and Skip are never
// written; readers accept them.
enum class VsxCommand : uint32_t { Create = 1, Assign = 2, Connect = 3, Remove = 4, Skip = 255 };

// The revision that writes binary scene files.
inline constexpr uint64_t s_vsxVersion = 20210319;
// Every command ends its fields with this many reserved bytes.
inline constexpr uint64_t s_vsxCommandReservedSize = 32;

// Reads of the records below log a failed field as "Failed to read value: %s (pos: %llu,
// err: %s)." or, for the reserved block, "Failed to read buffer: ..." with the field's label
// ("create.type", "assign.reserved") and return false at the first failure. Writes log a
// failed field as "Failed to write value: %s (file offset %llu)." or "Failed to write
// buffer: ..." with the same labels and return false. Texts read are cut at their first zero
// byte.

// Header of a binary scene file, after the three bytes "VSX" that the scene writes itself:
// the version, the local time of writing and 256 reserved bytes.
struct VsxFileBlock {
    static constexpr uint64_t s_reservedSize = 256;

    // The current version and the local time now ("2021-03-19T14:05:09+0100").
    VsxFileBlock();

    bool write(File file) const;
    // Labels "file.version", "file.time", "file.reserved".
    bool read(File file);

    uint64_t version;
    String time;
};

// The create command: a node's type and name.
struct VsxCreateNodeBlock {
    static constexpr uint64_t s_reservedSize = s_vsxCommandReservedSize;

    // Two empty texts for a null node.
    explicit VsxCreateNodeBlock(const interfaces::INode *node = nullptr);

    // Writes the command code too.
    bool write(File file) const;
    // The fields after the command code.
    bool read(File file);

    String type;
    String name;
};

// The assign command without its value: the value's type and the input path. An element of
// a node array is addressed by "[*]" so that a reader appends the elements in file order.
struct VsxAssignBlock {
    static constexpr uint64_t s_reservedSize = s_vsxCommandReservedSize;

    // Null and an empty path for a null input.
    explicit VsxAssignBlock(const interfaces::IInput *input = nullptr);

    // Writes the command code too.
    bool write(File file) const;
    // The fields after the command code.
    bool read(File file);

    AttrType type;
    String path;
};

// The connect command: the connected input's path and the path of its output.
struct VsxConnectBlock {
    static constexpr uint64_t s_reservedSize = s_vsxCommandReservedSize;

    // The input's path (an element of a node array keeps its index) and the path of the
    // output it is connected to, empty when it is not; both empty for a null input.
    explicit VsxConnectBlock(const interfaces::IInput *input = nullptr);

    // Writes the command code too.
    bool write(File file) const;
    // The fields after the command code.
    bool read(File file);

    String input;
    String output;
};

// "n.lights[*]" for "n.lights[3]": everything up to the last "[" kept; a path without one
// is returned unchanged.
String appendElementPath(const String &path);

// The text a file's string field holds, cut at its first zero byte.
String cutAtZero(const String &text);

// Field writes and reads with the messages above; label names the field.
bool writeVsxField(File file, uint8_t value, const char *label);
bool writeVsxField(File file, uint32_t value, const char *label);
bool writeVsxField(File file, const String &value, const char *label);
bool writeVsxReserved(File file, uint64_t size, const char *label);
bool readVsxField(File file, uint32_t &value, const char *label);
bool readVsxField(File file, uint64_t &value, const char *label);
bool readVsxField(File file, String &value, const char *label);
bool readVsxReserved(File file, uint64_t size, const char *label);

} // namespace qx::vantu_sdk::impl
