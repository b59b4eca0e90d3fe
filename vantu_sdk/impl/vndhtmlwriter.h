#pragma once

#include "foundation/string.h"

#include <cstdint>

namespace qx::vantu_sdk {

class Input;
class Node;
class Output;

// HTML documentation of node types: one type's header, help, inputs (arranged as its layout
// prescribes) and outputs, as a standalone page or as a fragment for the scene's help page,
// which writes the style sheet and the hidden symbols once. Keeps no state; the fixed texts
// are built on first use.
class VndHtmlWriter {
public:
    // With standalone, a complete page carrying the style sheet and the symbols; otherwise
    // the node's block, whose header has the type name as its id.
    static String nodeHtml(const Node &node, bool standalone);
    // The row of an input and, one level deeper each, the rows of its members.
    static String attrTableRow(const Input &input, unsigned long long depth);
    static String attrTableRow(const Output &output);
    // The column headings of the inputs table ("Input" in the first column), or of an
    // outputs table ("Output") for false.
    static String attrTableHeader(bool inputs);

    // "\n<style ...>...</style>\n".
    static String cssBlock();
    // Hidden symbol definitions for pages showing documentation: the product logo
    // (vantu-logo-svg), the icon of types without one (vantu-missing-mat-svg) and the up
    // arrow (vantu-up-arrow-svg).
    static String defineLogoSvg();
    static String defineMissingIconSvg();
    static String defineUpArrowSvg();

    // The text with "&", "<", ">", tabs and double quotes as entities ("&nbsp;" for a tab);
    // single quotes and line breaks stay.
    static String escapeHtml(const String &text);
};

} // namespace qx::vantu_sdk
