#include "vantu_sdk/impl/vsawriter.h"

#include "foundation/bufref.h"
#include "foundation/datatype.h"
#include "foundation/file.h"
#include "foundation/logging.h"
#include "foundation/stringio.h"
#include "foundation/stringvector.h"
#include "foundation/time.h"
#include "vantu_sdk/impl/node.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/ioutput.h"
#include "vantu_sdk/valuetypes.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace qx::vantu_sdk::impl {

using interfaces::IInput;
using interfaces::INode;
using interfaces::IOutput;

namespace {

// Both sinks take text and buffer bodies; only the file can fail.
bool emit(File &file, const String &text)
{
    return file.write(text);
}

bool emit(StringIO &io, const String &text)
{
    io.write(text);
    return true;
}

// The buffer's text form: a hexadecimal zlib block for one-byte components, else the
// components as numbers separated by single spaces.
bool emitBuffer(File &file, const BufRef &view)
{
    return file.write(view);
}

bool emitBuffer(StringIO &io, const BufRef &view)
{
    io.write(StringIO(view, false));
    return true;
}

// The sink of a node's inputs: the node's header goes out before the first of them, so that
// a node with nothing to write can still become the one line "type name;" while the text of
// its buffers goes straight to the file.
template <class Sink> struct NodeBody {
    Sink &sink;
    String header;
    bool started = false;

    bool start()
    {
        if (started)
            return true;
        started = true;
        return emit(sink, header + String(":\n"));
    }
};

template <class Sink> bool emit(NodeBody<Sink> &body, const String &text)
{
    return body.start() && emit(body.sink, text);
}

template <class Sink> bool emitBuffer(NodeBody<Sink> &body, const BufRef &view)
{
    return body.start() && emitBuffer(body.sink, view);
}

// What one writeInput call did.
struct Written {
    bool ok = true;
    bool any = false;
};

template <class Sink> void line(Sink &sink, Written &written, const String &text)
{
    written.any = true;
    if (!emit(sink, text + String("\n")))
        written.ok = false;
}

// Vectors, points, quaternions, colours and matrices differ when any component differs by
// 1e-12 or more.
template <class T> bool componentsDiffer(const T &a, const T &b)
{
    static_assert(sizeof(T) % sizeof(double) == 0);
    constexpr size_t count = sizeof(T) / sizeof(double);
    double x[count];
    double y[count];
    std::memcpy(x, &a, sizeof(T));
    std::memcpy(y, &b, sizeof(T));
    for (size_t i = 0; i < count; ++i)
        if (!(std::fabs(x[i] - y[i]) < 1e-12))
            return true;
    return false;
}

template <class T> bool valueDiffers(const IInput *input, bool &differs)
{
    T value{};
    if (!input->get(value, false, nullptr))
        return false;
    T fallback{};
    input->defaultVal(fallback);
    if constexpr (std::is_arithmetic_v<T>)
        differs = value != fallback;
    else if constexpr (std::is_same_v<T, String>)
        // An unset default is the empty text, as the binary writer takes it: an empty text
        // otherwise went into text files only, and the hash of what was read depended on the
        // form.
        differs = std::strcmp(value.buf(), fallback.buf()) != 0;
    else
        differs = componentsDiffer(value, fallback);
    return true;
}

// Whether the input's value line is to be written when defaults are left out.
bool differsFromDefault(const IInput *input)
{
    bool differs = false;
    switch (input->type()) {
    case AttrType::Bool: return valueDiffers<bool>(input, differs) && differs;
    case AttrType::Int: return valueDiffers<long long>(input, differs) && differs;
    case AttrType::UInt: return valueDiffers<unsigned long long>(input, differs) && differs;
    case AttrType::Real: return valueDiffers<double>(input, differs) && differs;
    case AttrType::Vec2: return valueDiffers<Vec2d>(input, differs) && differs;
    case AttrType::Vec3: return valueDiffers<Vec3d>(input, differs) && differs;
    case AttrType::Vec4: return valueDiffers<Vec4d>(input, differs) && differs;
    case AttrType::Pos2: return valueDiffers<Pos2d>(input, differs) && differs;
    case AttrType::Pos3: return valueDiffers<Pos3d>(input, differs) && differs;
    case AttrType::Quat: return valueDiffers<Quatd>(input, differs) && differs;
    case AttrType::Rgba: return valueDiffers<Rgbad>(input, differs) && differs;
    case AttrType::Mat3: return valueDiffers<Mat3d>(input, differs) && differs;
    case AttrType::Mat4: return valueDiffers<Mat4d>(input, differs) && differs;
    case AttrType::String: return valueDiffers<String>(input, differs) && differs;
    case AttrType::Node: {
        INodePtr node = nullptr;
        return input->get(node, false, nullptr) && node != nullptr;
    }
    case AttrType::Buffer: {
        BufRef view;
        return input->get(view, false, nullptr) && view.count > 0;
    }
    default: return false;
    }
}

// The value as scene text. Non-finite reals get texts that read back as numbers: a text
// starting with a letter would be taken for a node name.
String valueText(const IInput *input)
{
    if (input->type() == AttrType::Real) {
        double value = 0.0;
        if (input->get(value, false, nullptr) && !std::isfinite(value)) {
            if (std::isnan(value))
                return String("-nanf");
            return String(value > 0 ? "1e999f" : "-1e999f");
        }
    }
    return input->valueToString();
}

String columns(const char *format, const String &path, const String &text)
{
    return String::format(format, path.buf(), text.buf());
}

template <class Sink>
void writeInputTo(Sink &sink, const IInput *input, bool writeDefaults, Written &written)
{
    const uint64_t childCount = input->inputCount();
    // Every element of an array of objects must appear in the file, or the array would read
    // back shorter: each element's first plain member is written whatever its value.
    if (!writeDefaults && input->isArray(AttrType::Object) && childCount >= 2) {
        for (uint64_t i = 0; i < childCount; ++i) {
            const IInput *element = input->input(i);
            if (!element)
                continue;
            for (uint64_t j = 0; j < element->inputCount(); ++j) {
                const IInput *member = element->input(j);
                if (member && !member->isArray(AttrType::Null) && !member->isObject()) {
                    writeInputTo(sink, member, true, written);
                    break;
                }
            }
        }
    }
    if (input->isArray(AttrType::Null) || input->isObject()) {
        for (uint64_t i = 0; i < childCount; ++i)
            if (const IInput *child = input->input(i))
                writeInputTo(sink, child, writeDefaults, written);
        return;
    }

    const IOutput *output = input->output();
    const bool linked = output && output->node() && !VsaWriter::isInternal(output->node());
    const bool assigned = writeDefaults || differsFromDefault(input);
    // Inputs join their paths when asked: most hold their defaults and write nothing.
    if (!assigned && !linked)
        return;
    const String fullPath = input->path();
    const char *dot = std::strchr(fullPath.buf(), '.');
    const String path = String("  ") + String(dot ? dot : "");

    if (assigned) {
        if (input->type() == AttrType::Buffer) {
            BufRef view;
            if (input->get(view, false, nullptr) && view.count > 0) {
                const String header = String::format("%-26s = %s[%llu]{", path.buf(),
                                                     String(typeName(view.type)).toLower().buf(),
                                                     static_cast<unsigned long long>(view.count));
                written.any = true;
                if (!emit(sink, header) || !emitBuffer(sink, view) || !emit(sink, String("};\n")))
                    written.ok = false;
            }
        } else if (input->isArrayElement(AttrType::Node)) {
            // Elements are written as appends, so an array with empty slots reads back
            // without them.
            INodePtr node = nullptr;
            if (input->get(node, false, nullptr) && node) {
                const char *bracket = std::strrchr(path.buf(), '[');
                const uint64_t cut = bracket ? uint64_t(bracket - path.buf()) + 1 : path.length();
                const String append = path.substring(0, cut) + String("*]");
                line(sink, written, columns("%-26s = %s;", append, valueText(input)));
            }
        } else {
            line(sink, written, columns("%-26s = %s;", path, valueText(input)));
        }
    }

    if (linked)
        line(sink, written, columns("%-25s |= %s;", path, output->path()));
}

// A node block: "type name:", its input lines and an empty line; "type name;" when it has
// nothing to write.
template <class Sink> bool writeNodeTo(Sink &sink, const INode *node, bool writeDefaults)
{
    NodeBody<Sink> body{sink, String::format("%s %s", node->type().buf(), node->name().buf())};
    Written written;
    for (uint64_t i = 0; i < node->inputCount(); ++i)
        if (const IInput *input = node->input(i))
            writeInputTo(body, input, writeDefaults, written);
    if (!written.any)
        return emit(sink, body.header + String(";\n"));
    return written.ok && emit(sink, String("\n"));
}

} // namespace

bool VsaWriter::isInternal(const INode *node)
{
    return isInternalNode(node);
}

template <class Sink> bool VsaWriter::writeNode(Sink &sink, const INode *node, bool writeDefaults)
{
    if (!node)
        return false;
    return writeNodeTo(sink, node, writeDefaults);
}

template <class Sink>
bool VsaWriter::writeInput(Sink &sink, const IInput *input, bool writeDefaults)
{
    if (!input)
        return false;
    Written written;
    writeInputTo(sink, input, writeDefaults, written);
    return written.ok;
}

bool VsaWriter::writeHeader(File &file)
{
    const sys::Time now = sys::Time::now();
    return file.printLn("# vantu scene") &&
           file.printLn("# version: %llu", static_cast<unsigned long long>(s_version)) &&
           file.printLn("# time: %s", sys::impl::Time::_strftime("%FT%T%z", now.local()).buf()) &&
           file.printLn("%s", "");
}

bool VsaWriter::writeFile(const String &path, const ds::Vector<const INode *> &nodes,
                          bool writeDefaults)
{
    File file;
    if (!file.open(path, File::Mode::Write, File::Format::Text)) {
        logError("Failed to open scene file for writing: %s (%s).", path.buf(), file.error().buf());
        return false;
    }
    bool ok = writeHeader(file);
    for (const INode *node : nodes) {
        if (!ok)
            break;
        if (node && !isInternal(node))
            ok = writeNode(file, node, writeDefaults);
    }
    // Most of the text is still in the file's buffers: a full disk often shows only when
    // they are written out on closing.
    String error = file.error();
    if (!file.close()) {
        ok = false;
        if (error.isEmpty())
            error = file.error();
    }
    if (!ok)
        logError("Failed to write scene file: %s (%s).", path.buf(), error.buf());
    return ok;
}

template bool VsaWriter::writeNode<File>(File &, const INode *, bool);
template bool VsaWriter::writeNode<StringIO>(StringIO &, const INode *, bool);
template bool VsaWriter::writeInput<File>(File &, const IInput *, bool);
template bool VsaWriter::writeInput<StringIO>(StringIO &, const IInput *, bool);

} // namespace qx::vantu_sdk::impl
