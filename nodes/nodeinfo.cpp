#include "nodes/nodeinfo.h"

#include "foundation/logging.h"

namespace qx::nodes {

namespace detail {

// The entry names come from the binding lists, but they are still passed as arguments, never
// as the format itself.
void logInitFailed(const String &entryName)
{
    logInfo("nodeInit() failed for %s", entryName.buf());
}

void logPrepFailed(const String &entryName)
{
    logInfo("nodePrep() failed for %s", entryName.buf());
}

void logNullNodeInInit()
{
    logError("Null node passed to initNodeInfo.");
}

void logNullNodeInPrep()
{
    logError("Null node passed to getNodeInfo.");
}

void logNullDataInPrep()
{
    logError("Null data passed to getNodeInfo.");
}

void logNullInputInPrep(const String &entryName)
{
    logError("Cannot prep '%s' due to null input.", entryName.buf());
}

void logInputNotFound(const String &entryName, const INode *node)
{
    logError("Input '%s' not found on node '%s'.", entryName.buf(), node->name().buf());
}

void logInputType(const IInput *input)
{
    logError("Wrong type for '%s': %s.", input->path().buf(), input->typeString().buf());
}

void logOutputNotFound(const String &entryName, const INode *node)
{
    logError("Output '%s' not found on node '%s'.", entryName.buf(), node->name().buf());
}

IOutput *findOutput(INode *node, const String &name)
{
    return node->hasOutput(name, AttrType::Null) ? node->output(name) : nullptr;
}

} // namespace detail

BufRef vec2dBuffer(const ds::Vector<Vec2d> &table)
{
    BufRef buffer;
    buffer.ptr = reinterpret_cast<uint8_t *>(table.data);
    buffer.type = DataType::Vec2d;
    buffer.count = table.count;
    buffer.stride = sizeof(Vec2d);
    buffer.offset = 0;
    return buffer;
}

bool writeBufferOutput(const IOutput *asked, const OutputEntry &entry,
                       const ds::Vector<Vec2d> &table, void *result)
{
    if (asked != entry.output)
        return false;
    *static_cast<BufRef *>(result) = vec2dBuffer(table);
    return true;
}

bool writeColorOutput(const IOutput *asked, const OutputEntry &color, const OutputEntry &min,
                      const OutputEntry &max, const OutputEntry &average, const Rgbad &c,
                      void *result)
{
    if (asked == color.output) {
        *static_cast<Rgbad *>(result) = c;
        return true;
    }
    double &value = *static_cast<double *>(result);
    if (asked == min.output) {
        value = c.r < c.g ? (c.r < c.b ? c.r : c.b) : (c.g < c.b ? c.g : c.b);
        return true;
    }
    if (asked == max.output) {
        value = c.r > c.g ? (c.r > c.b ? c.r : c.b) : (c.g > c.b ? c.g : c.b);
        return true;
    }
    if (asked == average.output) {
        value = (c.r + c.g + c.b) * 0.3333333333333333;
        return true;
    }
    return false;
}

} // namespace qx::nodes
