#include "nodes/spectral/spectralfile.h"

#include "foundation/file.h"
#include "foundation/logging.h"
#include "vantu_sdk/interfaces/inode.h"

#include <cmath>

namespace qx::nodes {

fs::Path spectralFilePath(const INode *pathNode)
{
    if (!pathNode || !pathNode->isTypeOf(String("path")))
        return fs::Path();
    return fs::Path(pathNode->asPath(), true);
}

bool readSpectralFile(const fs::Path &file, String &text)
{
    // The size is checked before anything is read: the file comes from outside.
    if (file.size() < 0 || file.size() > s_maxSpectralFileBytes)
        return false;
    File handle;
    if (!handle.open(file.canonicalText(), File::Mode::Read, File::Format::Text))
        return false;
    text = handle.read();
    return true;
}

SpectralText selectSpectralText(const String &type, const INode *pathNode,
                                const InputEntry<AttrType::String> &data)
{
    SpectralText selected;
    if (type == String("path")) {
        selected.file = spectralFilePath(pathNode);
        selected.named = selected.file.isFile();
        selected.readable = selected.named && readSpectralFile(selected.file, selected.text);
    } else if (type == String("data")) {
        selected.text = data.current(nullptr).trim();
        selected.named = !selected.text.isEmpty();
        selected.readable = true;
    }
    return selected;
}

void warnSpectralTextFailed(const INode *node, const String &type, const SpectralText &selected,
                            const char *kind)
{
    if (!selected.named)
        return;
    if (type == String("path"))
        logWarning("%s: failed to load %s file: '%s'.", node->name().buf(), kind,
                   selected.file.stem().buf());
    else
        logWarning("%s: failed to load %s data.", node->name().buf(), kind);
}

bool isSoundSpectralTable(const ds::Vector<vantu_sdk::Vec2d> &table)
{
    if (table.count > s_maxSpectralRows)
        return false;
    for (uint64_t i = 0; i < table.count; ++i) {
        const vantu_sdk::Vec2d &row = table[i];
        if (!std::isfinite(row.x) || !std::isfinite(row.y))
            return false;
    }
    return true;
}

} // namespace qx::nodes
