#include "vantu_sdk/impl/vsxblocks.h"

#include "foundation/logging.h"
#include "foundation/time.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/ioutput.h"

#include <cstring>

namespace qx::vantu_sdk::impl {

namespace {

// The reserved bytes of every record, made once: the header's block is the largest and the
// commands use its first bytes.
const ds::Vector<uint8_t> &reservedBytes()
{
    static const ds::Vector<uint8_t> s_bytes = [] {
        ds::Vector<uint8_t> bytes;
        bytes.reserve(VsxFileBlock::s_reservedSize);
        for (uint64_t i = 0; i < VsxFileBlock::s_reservedSize; ++i)
            bytes.push_back(0xFF);
        return bytes;
    }();
    return s_bytes;
}

void logWriteFailure(File file, const char *what, const char *label)
{
    logError("Failed to write %s: %s (file offset %llu, %s).", what, label,
             static_cast<unsigned long long>(file.position()), file.error().buf());
}

void logReadFailure(File file, const char *what, const char *label)
{
    logError("Failed to read %s: %s (pos: %llu, err: %s).", what, label,
             static_cast<unsigned long long>(file.position()), file.error().buf());
}

bool writeCommand(File file, VsxCommand command, const char *label)
{
    return writeVsxField(file, static_cast<uint32_t>(command), label);
}

} // namespace

String appendElementPath(const String &path)
{
    const char *text = path.buf();
    const char *bracket = std::strrchr(text, '[');
    if (!bracket)
        return path;
    return String(text, uint64_t(bracket - text) + 1) + String("*]");
}

String cutAtZero(const String &text)
{
    if (std::strlen(text.buf()) == text.length())
        return text;
    return String(text.buf());
}

bool writeVsxField(File file, uint8_t value, const char *label)
{
    if (file.write(value))
        return true;
    logWriteFailure(file, "value", label);
    return false;
}

bool writeVsxField(File file, uint32_t value, const char *label)
{
    if (file.write(value))
        return true;
    logWriteFailure(file, "value", label);
    return false;
}

bool writeVsxField(File file, const String &value, const char *label)
{
    if (file.write(value))
        return true;
    logWriteFailure(file, "value", label);
    return false;
}

bool writeVsxReserved(File file, uint64_t size, const char *label)
{
    if (size <= reservedBytes().count && file.write(reservedBytes().data, size, Compression::None))
        return true;
    logWriteFailure(file, "buffer", label);
    return false;
}

bool readVsxField(File file, uint32_t &value, const char *label)
{
    if (file.read(value))
        return true;
    logReadFailure(file, "value", label);
    return false;
}

bool readVsxField(File file, uint64_t &value, const char *label)
{
    if (file.read(value))
        return true;
    logReadFailure(file, "value", label);
    return false;
}

bool readVsxField(File file, String &value, const char *label)
{
    String text;
    if (!file.read(text)) {
        logReadFailure(file, "value", label);
        return false;
    }
    value = cutAtZero(text);
    return true;
}

bool readVsxReserved(File file, uint64_t size, const char *label)
{
    // Read and ignored: the bytes only have to be there. Every command has a block, so the
    // space they are read into is made once per thread rather than copied for each.
    thread_local ds::Vector<uint8_t> bytes(reservedBytes());
    bytes.count = size <= bytes.capacity ? size : bytes.capacity;
    if (bytes.count == size && file.read(bytes, Compression::None))
        return true;
    logReadFailure(file, "buffer", label);
    return false;
}

VsxFileBlock::VsxFileBlock()
    : version(s_vsxVersion), time(sys::impl::Time::_strftime("%FT%T%z", sys::Time::now().local()))
{
}

bool VsxFileBlock::write(File file) const
{
    if (!file.write(version)) {
        logWriteFailure(file, "value", "file.version");
        return false;
    }
    return writeVsxField(file, time, "file.time") &&
           writeVsxReserved(file, s_reservedSize, "file.reserved");
}

bool VsxFileBlock::read(File file)
{
    uint64_t newVersion = 0;
    String newTime;
    if (!readVsxField(file, newVersion, "file.version") ||
        !readVsxField(file, newTime, "file.time") ||
        !readVsxReserved(file, s_reservedSize, "file.reserved"))
        return false;
    version = newVersion;
    time = newTime;
    return true;
}

VsxCreateNodeBlock::VsxCreateNodeBlock(const interfaces::INode *node)
    : type(node ? node->type() : String("")), name(node ? node->name() : String(""))
{
}

bool VsxCreateNodeBlock::write(File file) const
{
    return writeCommand(file, VsxCommand::Create, "create.command") &&
           writeVsxField(file, type, "create.type") && writeVsxField(file, name, "create.name") &&
           writeVsxReserved(file, s_reservedSize, "create.reserved");
}

bool VsxCreateNodeBlock::read(File file)
{
    return readVsxField(file, type, "create.type") && readVsxField(file, name, "create.name") &&
           readVsxReserved(file, s_reservedSize, "create.reserved");
}

VsxAssignBlock::VsxAssignBlock(const interfaces::IInput *input)
    : type(input ? input->type() : AttrType::Null), path(input ? input->path() : String(""))
{
    if (input && input->isArrayElement(AttrType::Node))
        path = appendElementPath(path);
}

bool VsxAssignBlock::write(File file) const
{
    return writeCommand(file, VsxCommand::Assign, "assign.command") &&
           writeVsxField(file, static_cast<uint32_t>(type), "assign.type") &&
           writeVsxField(file, path, "assign.path") &&
           writeVsxReserved(file, s_reservedSize, "assign.reserved");
}

bool VsxAssignBlock::read(File file)
{
    uint32_t code = 0;
    if (!readVsxField(file, code, "assign.type"))
        return false;
    type = static_cast<AttrType>(code);
    return readVsxField(file, path, "assign.path") &&
           readVsxReserved(file, s_reservedSize, "assign.reserved");
}

VsxConnectBlock::VsxConnectBlock(const interfaces::IInput *source)
    : input(source ? source->path() : String("")),
      output(source && source->output() ? source->output()->path() : String(""))
{
}

bool VsxConnectBlock::write(File file) const
{
    return writeCommand(file, VsxCommand::Connect, "connect.command") &&
           writeVsxField(file, input, "connect.input") &&
           writeVsxField(file, output, "connect.output") &&
           writeVsxReserved(file, s_reservedSize, "connect.reserved");
}

bool VsxConnectBlock::read(File file)
{
    return readVsxField(file, input, "connect.input") &&
           readVsxField(file, output, "connect.output") &&
           readVsxReserved(file, s_reservedSize, "connect.reserved");
}

} // namespace qx::vantu_sdk::impl
