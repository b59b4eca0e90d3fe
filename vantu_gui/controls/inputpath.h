#pragma once

#include "foundation/path.h"
#include "foundation/string.h"
#include "vantu_sdk/node.h"

class QWidget;

namespace qx::gui::util {

// Asks for the file of an input path node: filters from the node's "ext" choices, starting in
// the folder last used for nodes of its type, else at the node's own file. Remembers folder
// and filter per node type after an accepted choice. An empty path when the node is no input
// path or the dialog was cancelled; the node itself is not changed.
fs::Path browseInputPath(const vantu_sdk::Node &node, QWidget *parent);

// The colour space in which a file texture's pixels are read: its "colorSpace" value when the
// colour configuration knows it, "auto" resolved from the file name, else "sRGB" for PNG, JPG,
// TGA and BMP files and "linear" for the rest. "linear" for any other node.
String getFileTextureColorSpace(const vantu_sdk::Node &node);

} // namespace qx::gui::util
