#pragma once

#include <string>

namespace qx::test {

// Scene text of a chain of colour transforms: tex0 holds the colour (0.25, 0.5, 0.75), each
// later texN reads tex(N-1) through its "map" connection, so that evaluating the last is one
// call deeper per node.
inline std::string rgbXformChainText(int length)
{
    std::string text = "rgbXform tex0:\n  .map = rgba(0.25 0.5 0.75 1);\n";
    for (int i = 1; i < length; ++i)
        text += "rgbXform tex" + std::to_string(i) + ":\n  .map |= tex" + std::to_string(i - 1) +
                ".outColor;\n";
    return text;
}

} // namespace qx::test
