/*
 * Holds the fallback SVG text that Node::svgIcon returns for a node without an icon, unless the
 * caller asks for an empty string.
 */
#include "vantu_sdk/impl/missingicon.h"

namespace qx::vantu_sdk::impl {

// A namespace-scope const is internal by default; the header's extern declaration makes this one
// visible to node.cpp, so the include must stay.
const String s_missingSvgIcon(
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"288\" height=\"288\" "
    "viewBox=\"0 0 288 288\">\n"
    "<path fill=\"#B6B6B6\" d=\"M72 108A72 72 0 0 1 216 108A72 72 0 0 1 194.9 158.9L162 180V204"
    "H126V166L169.5 133.5A36 36 0 0 0 180 108A36 36 0 0 0 108 108ZM124 240A20 20 0 1 0 164 240"
    "A20 20 0 1 0 124 240Z\"/>\n"
    "</svg>\n");

} // namespace qx::vantu_sdk::impl
