#pragma once

#include "foundation/string.h"

#include <QIcon>

namespace qx::vantu_sdk {
class Node;
}

namespace qx::gui {

// The icons of node types and named resources, each made once and kept for the run. Icons are
// handed out by value (a copy shares its engine): a reference into the cache would dangle once
// a later lookup grows it.
class IconManager {
public:
    // The icon embedded under name, else the resource ":/res/<name>.svg", else
    // ":/res/grey/<name>.svg", else the embedded "missing" icon.
    static QIcon findIcon(const String &name);
    // The icon of the node's type, drawn from the node's own SVG text; the first lookup of a
    // name, by node or by name, decides its icon for the run.
    static QIcon findIcon(const vantu_sdk::Node &node);
};

} // namespace qx::gui
