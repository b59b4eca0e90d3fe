#pragma once

#include "foundation/path.h"
#include "foundation/string.h"
#include "foundation/vector.h"
#include "nodes/nodeinfo.h"
#include "vantu_sdk/valuetypes.h"

#include <cstdint>

namespace qx::nodes {

// Most rows a spectral table read from a file or pasted text may hold; measured tables hold
// a few hundred.
inline constexpr uint64_t s_maxSpectralRows = 100000;
// Largest spectral file that is read at all.
inline constexpr int64_t s_maxSpectralFileBytes = 16 * 1024 * 1024;

// The file that a path node names, resolved on the file system; an empty path when pathNode
// is null or not of a type derived from "path".
fs::Path spectralFilePath(const INode *pathNode);

// The whole text of a file named by a resolved path. False when the file does not open or is
// larger than s_maxSpectralFileBytes.
bool readSpectralFile(const fs::Path &file, String &text);

// The text that a spectral node's "type" selects: for "path" the file that its path node names,
// for "data" its pasted text, trimmed.
struct SpectralText {
    // A file that exists, or pasted text that is not blank: its failure is worth a warning.
    bool named = false;
    // The text was read and is worth parsing.
    bool readable = false;
    fs::Path file;
    String text;
};
SpectralText selectSpectralText(const String &type, const INode *pathNode,
                                const InputEntry<AttrType::String> &data);

// Warns that a named text gave no table: "<node>: failed to load <kind> file: '<file stem>'."
// or "<node>: failed to load <kind> data."; nothing for a text that was not named.
void warnSpectralTextFailed(const INode *node, const String &type, const SpectralText &selected,
                            const char *kind);

// A table fit to hand on: at most s_maxSpectralRows rows, every number finite. Rows keep the
// order of the text, repeated wavelengths included: the spectra made from them read any order.
bool isSoundSpectralTable(const ds::Vector<vantu_sdk::Vec2d> &table);

} // namespace qx::nodes
