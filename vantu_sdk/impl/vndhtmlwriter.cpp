/*
 * Renders a node type as HTML documentation: a header with icon, flags and bases, the help text,
 * then tables of inputs and outputs. nodeHtml gathers all of it in one StringIO; input rows follow
 * the node's layout tree when it has one and the plain list of inputs when it does not. Rows come
 * from bracketed templates that fill completes, with texts escaped before markup is added around
 * them. Class names and symbol ids tie the rows to the style sheet and the hidden SVG symbols,
 * which a standalone page carries itself and a fragment expects from the page around it.
 */
#include "vantu_sdk/impl/vndhtmlwriter.h"

#include "foundation/file.h"
#include "foundation/logging.h"
#include "foundation/path.h"
#include "foundation/stringio.h"
#include "foundation/stringvector.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/interfaces/iattrinfo.h"
#include "vantu_sdk/interfaces/ienumitem.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/ilayout.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/ioutput.h"
#include "vantu_sdk/node.h"
#include "vantu_sdk/output.h"

#include <cstring>
#include <initializer_list>

namespace qx::vantu_sdk {

using interfaces::IInput;
using interfaces::ILayout;
using interfaces::INode;
using interfaces::IOutput;

namespace {

// Labels and help texts are shown in the user-interface language, English as the fallback.
const char *const s_language = "auto";

// Each array element is one rule that cssBlock writes out separately; adjacent literals without a
// comma between them are parts of the same rule, so a lost comma would merge two rules into one
// string. The selectors have to match the class attributes in the row templates and in nodeHtml.
const char *const s_css[] = {
    "html,body{margin:0;padding:0;}",
    "body{background-color:#111;color:#ccc;font-family:'Segoe UI',Tahoma,Geneva,Verdana,"
    "sans-serif;}",
    ".vantu-italic{font-style:italic;}",
    ".vantu-todo{color:goldenrod;font-weight:bold;}",
    ".vantu-internal{color:slateblue;}",
    ".vantu-abstract{color:goldenrod;}",
    "a,a:visited{color:#aaa;text-decoration:none;}",
    "a:hover{color:#1d80c7;}",
    "a:active{color:#eee;}",
    "#vantu-header{position:fixed;left:0;top:0;right:0;background:#222;font-size:1.5em;"
    "height:3em;padding:0.5em 1em 1em 1em;border-bottom:0.3em solid #333;z-index:1000;}",
    "#vantu-logo{float:left;margin-left:0.25em;}",
    "#vantu-logo svg{width:4.5em;height:3.75em;}",
    "#vantu-app-info{float:right;vertical-align:bottom;margin-top:2.3em;font-size:0.7em;"
    "color:#bbb;font-weight:450;}",
    "#vantu-footer{position:fixed;bottom:0;left:0;right:0;background:#222;font-size:0.7em;"
    "color:#888;vertical-align:middle;padding:0.7em 1em 1em 1em;border-top:0.3em solid #333;"
    "z-index:1000;}",
    "#vantu-toc-header{padding:1em;font-size:1.3em;}",
    ".vantu-toc-cat-header{font-weight:bolder;margin-left:1.5em;color:#1d80c7;}",
    ".vantu-toc-cat-list{margin-left:2em;}",
    ".vantu-layout-header{margin:0;padding:1.5em 0 1.0em 0;font-size:1.1em;font-weight:700;"
    "border:none;border-bottom:2px solid #222;background:transparent;color:#1d80c7;}",
    ".vantu-layout-header-type,.vantu-layout-header-def{margin:0;padding:1.5em 0 0.5em 0.3em;"
    "font-size:0.9em;border:none;border-bottom:2px solid #222;background:transparent;}",
    ".vantu-node-header{background:#333;height:4em;padding:0.8em 0.6em 0.75em 1em;}",
    ".vantu-node-header svg{margin:0;padding:0;width:3em;height:3em;float:left;"
    "margin-right:0.7em;margin-top:0.45em;}",
    ".vantu-node-label{font-weight:bolder;display:inline-block;padding-left:0;"
    "margin-top:0.6em;}",
    ".vantu-node-name{font-size:0.9em;font-style:italic;color:#888;}",
    ".vantu-node-info{float:right;font-style:italic;font-size:0.85em;margin:0em 0.8em;"
    "color:#888;}",
    ".vantu-up-arrow{float:right;margin-top:0.25em;}",
    ".vantu-up-arrow svg{width:1.1em;height:1.1em;opacity:0.5;}",
    ".vantu-up-arrow svg:hover{opacity:0.75;}",
    ".vantu-up-arrow svg:active{opacity:1.0;}",
    ".vantu-node-help{display:block;padding:2em;margin:0;}",
    "table{font-size:0.85em;margin:0 2em 3em 2em;border-radius:.2em;border-collapse:collapse;}",
    "th{text-align:left;background:#333;color:#999;font-weight:450;font-size:0.95em;"
    "padding:0.5em;}",
    "td{padding:0.5em;padding-top:1em;vertical-align:top;}",
    ".vantu-th-name{}",
    ".vantu-th-type{}",
    ".vantu-th-def{}",
    ".vantu-th-info{width:99%;}",
    ".vantu-td-name{display:block;min-width:6em;white-space:nowrap;font-weight:600;}",
    ".vantu-td-name div span{display:block;font-style:italic;font-size:0.9em;color:#888;}",
    ".vantu-td-info{width:99%;text-align:justify;padding-left:2em;padding-right:2em;}",
    ".vantu-td-type{min-width:4em;max-width:4em;overflow:hidden;text-overflow:ellipsis;"
    "white-space:nowrap;font-style:italic;color:#999;}",
    ".vantu-td-def{min-width:6em;max-width:6em;overflow:hidden;text-overflow:ellipsis;"
    "white-space:nowrap;color:#999;}",
    ".vantu-tr-enum-row{margin:0;padding:0;color:#999;font-size:95%;}",
    ".vantu-tr-enum-row td{margin-top:0.1em;margin-bottom:0.1em;padding-top:0.1em;"
    "padding-bottom:0.1em;}",
    ".vantu-td-enum-name{display:block;min-width:6em;white-space:nowrap;font-weight:500;}",
    ".vantu-td-enum-info{width:99%;text-align:justify;padding-left:2em;padding-right:2em;}",
    ".vantu-td-enum-value{max-width:4em;text-overflow:ellipsis;white-space:nowrap;"
    "font-style:italic;font-size:0.9em;}",
    "#jump-to{position:absolute;left:0;top:7em;width:280px;height:2.5em;line-height:2.2em;"
    "background:#333;padding:5px 0 5px 20px;border-right:0.4em solid #333;z-index:1000;}",
    "#jump-to span{font-size:0.9em;}",
    "#jump-to select{margin-left:1em;background:#111;color:#aaa;border:none;padding:0.5em;}",
    "#side-bar{position:absolute;width:300px;overflow:auto;left:0;top:10em;bottom:2.4em;"
    "padding-bottom:2em;border-right:0.4em solid #333;}",
    "#help-pane{position:fixed;left:300px;right:0;top:7em;bottom:1em;margin:0;overflow:auto;"
    "padding-bottom:1em;}",
    "::-webkit-scrollbar{width:10px;}",
    "::-webkit-scrollbar-track{background:#2c2c2c;}",
    "::-webkit-scrollbar-thumb{background:rgb(83, 83, 83);}",
    "::-webkit-scrollbar-thumb:hover{background:rgb(85, 85, 85);}",
    "#side-bar,#help-pane{overflow-y:auto;scrollbar-width:none;-ms-overflow-style:none;}",
    "#side-bar::-webkit-scrollbar,#help-pane::-webkit-scrollbar{width:0 !important;}",
};

// Drawn for the 128 by 120 view box that defineLogoSvg passes along; path and box have to change
// together.
const char *const s_logoPath = "M 8,8 L 40,8 L 64,68 L 88,8 L 120,8 L 78,112 L 50,112 Z";
// A question mark in a 288 × 288 view box.
const char *const s_questionMarkPath =
    "M 144,32 C 92,32 60,66 60,112 L 102,112 C 102,86 118,70 144,70 C 168,70 186,86 186,108 "
    "C 186,128 174,138 156,150 C 134,164 124,180 124,206 L 124,216 L 164,216 L 164,208 "
    "C 164,190 172,182 190,170 C 214,154 228,134 228,106 C 228,62 194,32 144,32 Z "
    "M 122,234 L 166,234 L 166,276 L 122,276 Z";
const char *const s_upArrowPath =
    "M 79.9995,-6.10352e-005L 0,127.999L 159.999,127.999L 79.9995,-6.10352e-005 Z ";

// The bracketed keys here and in the row templates must be spelled as in the fill calls; a key
// that fill is not given stays in the page as written.
const char *const s_tableHeader =
    "<tr><th class=vantu-th-name>[TYPE]</th><th class=vantu-th-info>Info</th>"
    "<th class=vantu-th-type>Type</th><th class=vantu-th-def>Default</th></tr>";
// [DEF] stands twice, once as the tooltip of a cell whose long text the style sheet cuts off, once
// as that text; fill replaces both. The title is in double quotes, so quotes inside the value have
// to be escaped.
const char *const s_inputRow =
    "<tr><td class=vantu-td-name><div style='padding-left:[INDENT]em'>[LABEL]<br />"
    "<span>([NAME])</span></div></td><td class=vantu-td-info>[HELP]</td>"
    "<td class=vantu-td-type>[TYPE]</td><td class=vantu-td-def title=\"[DEF]\">[DEF]</td></tr>";
const char *const s_outputRow =
    "<tr><td class=vantu-td-name><div>[LABEL]<br /><span>([NAME])</span></div></td>"
    "<td class=vantu-td-info>[HELP]</td><td class=vantu-td-type>[TYPE]</td>"
    "<td class=vantu-td-def title=\"[DEF]\">[DEF]</td></tr>";
const char *const s_enumRow =
    "<tr class=vantu-tr-enum-row><td class=vantu-td-enum-name><div "
    "style='padding-left:[INDENT]em'>[LABEL]</div></td><td class=vantu-td-enum-info>[HELP]</td>"
    "<td class=vantu-td-enum-value title=\"[VALUE]\">value = &quot;[VALUE]&quot;</td></tr>";

// The space before the slash ends the unquoted href; without it the slash would belong to the
// symbol id.
const char *const s_missingIcon = "<svg><use xlink:href=#vantu-missing-mat-svg /></svg>";
const char *const s_noHelpYet =
    "<strong class=vantu-todo>TODO:</strong> there is not yet help for this node.";

// One key with its brackets and the finished HTML for it; fill inserts the value as it is, so
// escaping is up to the caller.
struct Placeholder {
    const char *key;
    String value;
};

// Fills every placeholder of the template in one pass, so that a text put in is never
// searched for placeholders itself (a help text mentioning "[DEF]" stays as written).
String fill(const char *templ, std::initializer_list<Placeholder> values)
{
    StringIO out;
    // run marks where the literal text not yet written begins, c the character being looked at.
    // For "x [NAME] y" the pass writes "x ", then the value, moves both past the key, and writes "
    // y" after the loop.
    const char *run = templ;
    for (const char *c = templ; *c;) {
        const Placeholder *found = nullptr;
        if (*c == '[')
            for (const Placeholder &p : values)
                if (std::strncmp(c, p.key, std::strlen(p.key)) == 0) {
                    found = &p;
                    break;
                }
        if (!found) {
            ++c;
            continue;
        }
        out.write(String(run, uint64_t(c - run)));
        out.write(found->value);
        c += std::strlen(found->key);
        run = c;
    }
    out.write(String(run));
    return out.toString();
}

// depth × 1.5 as "%f" writes it (1 gives 1.500000), from integers so that no locale can
// change the decimal point.
String indentation(uint64_t depth)
{
    // Integer division drops the half, which the odd test puts back: depth 3 gives 9 / 2 = 4 and
    // the digit 5, so 4.500000, while depth 2 gives 3.000000.
    return String::format("%llu.%c00000", static_cast<unsigned long long>(depth * 3 / 2),
                          depth % 2 ? '5' : '0');
}

String helpText(const String &help)
{
    const String text = help.isEmpty() ? String("TODO") : help;
    return VndHtmlWriter::escapeHtml(text).replace(String("\n"), String("<br />"));
}

String todoMarked(const String &help)
{
    // The whole text has to be that word, in upper or lower case; a longer help that merely starts
    // with it is returned unchanged.
    if (help.compareNoCase(String("todo")) != 0)
        return help;
    return String("<span class=vantu-todo>") + help + String("</span>");
}

// Element 0 of an array without logging when there is none.
const IInput *firstElement(const IInput *array)
{
    return array->inputCount() > 0 ? array->input(uint64_t(0)) : nullptr;
}

// A member of an object by name; never creates one.
const IInput *member(const IInput *object, const String &name)
{
    return object && object->isObject() ? object->input(name) : nullptr;
}

// The row of an input without enum rows or members, and the input that stands for it from
// then on (the first element of an object array).
String inputRow(const IInput *input, uint64_t depth, const IInput *&used)
{
    const String language(s_language);
    String label, name, help = helpText(String()), type = String("Null"), def;
    used = input;
    if (input) {
        label = VndHtmlWriter::escapeHtml(input->label(language));
        name = VndHtmlWriter::escapeHtml(input->name());
        help = helpText(input->help(language));
        type = input->typeString();
        def = VndHtmlWriter::escapeHtml(input->defaultToString());
        if (input->isObjectArray()) {
            used = firstElement(input);
            help = helpText(used ? used->help(language) : String());
        }
    }
    type = VndHtmlWriter::escapeHtml(type.toLower());
    return fill(s_inputRow, {{"[INDENT]", indentation(depth)},
                             {"[LABEL]", label},
                             {"[NAME]", name},
                             {"[HELP]", todoMarked(help)},
                             {"[TYPE]", type},
                             {"[DEF]", def}});
}

// Writes the row, then calls itself for each member one level deeper. As used is the first element
// of an object array, an array whose first element has the plain members x and y gives three rows,
// indented by 0, 1.5 and 1.5 em, however many elements it holds.
String memberRows(const IInput *input, uint64_t depth)
{
    const IInput *used = nullptr;
    StringIO out;
    out.write(inputRow(input, depth, used));
    if (used && (used->isObject() || used->isObjectArray())) {
        const uint64_t count = used->inputCount();
        for (uint64_t i = 0; i < count; ++i)
            out.write(memberRows(used->input(i), depth + 1));
    }
    return out.toString();
}

// Writes up to three parts: the input itself, its enum values, its members. withMembers is false
// for calls from writeLayout, where the layout decides which members appear; true would list those
// members a second time.
void writeInput(StringIO &out, const IInput *input, bool withMembers, uint64_t depth)
{
    const IInput *used = nullptr;
    StringIO row;
    row.write(inputRow(input, depth, used));

    const interfaces::IAttrInfo *info = used ? used->info() : nullptr;
    const String language(s_language);
    const uint64_t itemCount = info ? info->numEnumItems() : 0;
    for (uint64_t i = 0; i < itemCount; ++i) {
        const interfaces::IEnumItem *item = info->enumItemAt(i);
        if (!item || item->help(language).isEmpty())
            continue;
        row.write(fill(s_enumRow, {{"[INDENT]", indentation(depth + 1)},
                                   {"[LABEL]", VndHtmlWriter::escapeHtml(item->label(language))},
                                   {"[HELP]", VndHtmlWriter::escapeHtml(item->help(language))},
                                   {"[VALUE]", VndHtmlWriter::escapeHtml(item->strValue())}}));
    }

    if (withMembers && used && (used->isObject() || used->isObjectArray())) {
        const uint64_t count = used->inputCount();
        for (uint64_t i = 0; i < count; ++i)
            row.write(memberRows(used->input(i), depth + 1));
    }
    out.write(row);
}

// The input a layout item names: a member of the enclosing object, or the node's own.
const IInput *itemInput(const INode *node, const IInput *object, const ILayout *item)
{
    // Inside an object the lookup does not fall back to the node, so a missing member gives null
    // and a "null" row rather than a node input that happens to have the same name.
    if (object)
        return member(object, item->name());
    return node->input(item->name());
}

// Walks a layout item and its children. input is what the item stands for: the input itself for
// input and object items, the enclosing object or null for headers. The child's input is resolved
// before each recursive call, because the enclosing object is known only at that level.
void writeLayout(StringIO &out, const INode *node, const IInput *input, const ILayout *item,
                 uint64_t depth)
{
    // A null item takes the default branch, so it is logged and never dereferenced.
    const LayoutType type = item ? item->type() : LayoutType::Invalid;
    switch (type) {
    case LayoutType::Header: {
        out.write("<tr>", true);
        out.write("<th class=vantu-layout-header colspan=4>");
        out.write(VndHtmlWriter::escapeHtml(item->label(String(s_language))));
        out.write("</th>", true);
        out.write("</tr>", true);
        const uint64_t count = item->numLayouts();
        for (uint64_t i = 0; i < count; ++i) {
            const ILayout *child = item->layout(i);
            if (!child || child->isSeparator())
                continue;
            // A header inside an object documents members of that object.
            const IInput *childInput = child->isHeader() ? input : itemInput(node, input, child);
            // A header only groups, so its children keep its depth.
            writeLayout(out, node, childInput, child, depth);
        }
        break;
    }
    case LayoutType::Input: writeInput(out, input, false, depth); break;
    case LayoutType::Object:
    case LayoutType::ObjectArray: {
        writeInput(out, input, false, depth);
        const IInput *object = input;
        // Members are looked up by name, which needs an object, so an array is replaced by its
        // first element. When it has none, object is null and the input items below still get
        // rows, with type "null".
        if (object && object->isArray(AttrType::Null))
            object = firstElement(object);
        const uint64_t count = item->numLayouts();
        for (uint64_t i = 0; i < count; ++i) {
            const ILayout *child = item->layout(i);
            if (!child || child->isSeparator())
                continue;
            const IInput *childInput = child->isHeader() ? object : member(object, child->name());
            writeLayout(out, node, childInput, child, depth + 1);
        }
        break;
    }
    case LayoutType::Separator: break;
    default: logError("Invalid layout type."); break;
    }
}

void writeInputs(StringIO &out, const INode *node)
{
    const ILayout *layout = node->layout();
    // Without a layout the inputs are listed in their own order, with their members in full.
    if (!layout || layout->numLayouts() == 0) {
        const uint64_t count = node->inputCount();
        if (count == 0)
            return;
        out.write("<table>", true);
        out.write(VndHtmlWriter::attrTableHeader(true), true);
        for (uint64_t i = 0; i < count; ++i)
            writeInput(out, node->input(i), true, 0);
        out.write("</table>", true);
        return;
    }

    // The first item is the "name" input, which every type has; top-level inputs come
    // before the groups, whatever their order in the layout.
    ds::Vector<const ILayout *> headers;
    ds::Vector<const ILayout *> rest;
    const uint64_t count = layout->numLayouts();
    // For the items name, header A, x, header B, y the page shows x and y first, then A and B,
    // both lists in layout order.
    for (uint64_t i = 1; i < count; ++i) {
        const ILayout *item = layout->layout(i);
        // A null item lands in rest, from where writeLayout logs it.
        if (item && item->isHeader())
            headers.push_back(item);
        else
            rest.push_back(item);
    }
    out.write("<table>", true);
    if (!rest.empty()) {
        out.write("<tr>", true);
        // The node's label spans the name and info columns; with Type and Default that makes the
        // four cells of an input row.
        out.write("<th class=vantu-layout-header colspan=2>");
        out.write(VndHtmlWriter::escapeHtml(node->label(String(s_language))));
        out.write("</th>", true);
        out.write("<th class=vantu-layout-header-type>Type</th>", true);
        out.write("<th class=vantu-layout-header-def>Default</th>", true);
        out.write("</tr>", true);
        for (const ILayout *item : rest) {
            // Covers a "name" input that is not the first item of the layout.
            if (item && (item->isSeparator() || item->name() == String("name")))
                continue;
            writeLayout(out, node, item ? itemInput(node, nullptr, item) : nullptr, item, 0);
        }
    }
    // Headers get a null input, which makes itemInput look their children up on the node itself.
    for (const ILayout *header : headers)
        writeLayout(out, node, nullptr, header, 0);
    out.write("</table>", true);
}

void writeOutputs(StringIO &out, const INode *node)
{
    const uint64_t count = node->outputCount();
    if (count == 0)
        return;
    out.write("<table>", true);
    out.write("<tr>", true);
    out.write("<th class=vantu-layout-header colspan=2>Outputs</th>", true);
    out.write("<th class=vantu-layout-header-type>Type</th>", true);
    out.write("</tr>", true);
    for (uint64_t i = 0; i < count; ++i)
        out.write(VndHtmlWriter::attrTableRow(Output(node->output(i))), true);
    out.write("</table>", true);
}

// The type's own icon, else the file of the type or of its nearest base in the folder named
// like its definition file, else the reference to the shared placeholder symbol.
// The type's own icon, else the file of the type or of its nearest base in the folder named
// like its definition file (extra/ beside extra.vnd), else a reference to the placeholder
// symbol, which the page defines.
String iconOf(const INode *node)
{
    String icon = node->svgIcon(true);
    if (icon.isEmpty()) {
        const fs::Path definitions(node->nodeDefPath(), true);
        if (definitions.exists() && !definitions.isDir()) {
            const String folder = fs::Path::join(definitions.dir(), definitions.file(false));
            if (fs::Path::isDir(folder)) {
                String candidate = fs::Path::join(folder, node->type() + String(".svg"));
                // Bases are searched only when the type has no file of its own; the first hit
                // wins, in the order that bases gives.
                if (!fs::Path::isFile(candidate)) {
                    for (const String &base : node->bases()) {
                        const String other = fs::Path::join(folder, base + String(".svg"));
                        if (fs::Path::isFile(other)) {
                            candidate = other;
                            break;
                        }
                    }
                }
                File file;
                // Checked again because candidate still names the type's missing file when no base
                // had one either. A failed open also leaves icon empty, so the placeholder takes
                // over.
                if (fs::Path::isFile(candidate) &&
                    file.open(candidate, File::Mode::Read, File::Format::Text))
                    icon = file.read();
            }
        }
    }
    if (icon.isEmpty())
        icon = String(s_missingIcon);
    // Icons inlined side by side on one page must not share their ids.
    icon = icon.replace(String("SVGID_"), String::format("SVGID_%s", node->name().buf()));
    // Drops whatever stands before the svg element, such as an XML declaration, which has no place
    // in the middle of an HTML page. Text without that tag is kept whole.
    if (const char *start = std::strstr(icon.buf(), "<svg"))
        icon = String(start);
    return icon;
}

String hiddenSymbol(const char *id, const char *viewBox, const char *fill, const char *path)
{
    // The outer element is not displayed, but its symbol can be drawn elsewhere by id. The id is
    // written unquoted, so it cannot contain spaces. The parameter fill hides the template
    // function of the same name in here.
    return String::format("\n<svg style=\"display:none\"><symbol id=%s viewBox=\"%s\">"
                          "<path fill=\"%s\" d=\"%s\"/></symbol></svg>\n",
                          id, viewBox, fill, path);
}

} // namespace

String VndHtmlWriter::escapeHtml(const String &text)
{
    // The ampersand goes first; done later it would escape the entities made by the other steps,
    // turning &lt; into &amp;lt;. Single quotes and newlines are left, so the result fits text and
    // double-quoted attributes, and callers can still turn newlines into breaks.
    return text.replace(String("&"), String("&amp;"))
        .replace(String("<"), String("&lt;"))
        .replace(String(">"), String("&gt;"))
        .replace(String("\t"), String("&nbsp;"))
        .replace(String("\""), String("&quot;"));
}

String VndHtmlWriter::cssBlock()
{
    static const String s_cssBlock = [] {
        StringIO out;
        out.write("\n");
        out.write("<style type=\"text/css\">", true);
        for (const char *rule : s_css)
            out.write(rule, true);
        out.write("</style>", true);
        return out.toString();
    }();
    return s_cssBlock;
}

String VndHtmlWriter::defineLogoSvg()
{
    static const String s_svgLogo =
        hiddenSymbol("vantu-logo-svg", "0 0 128.00 120.00", "#1D80C7", s_logoPath);
    return s_svgLogo;
}

String VndHtmlWriter::defineMissingIconSvg()
{
    // The id has to be the one s_missingIcon refers to, or nodes without an icon show nothing.
    static const String s_svgMissing =
        hiddenSymbol("vantu-missing-mat-svg", "0 0 288.00 288.00", "#B6B6B6", s_questionMarkPath);
    return s_svgMissing;
}

String VndHtmlWriter::defineUpArrowSvg()
{
    static const String s_svgUpArrow =
        hiddenSymbol("vantu-up-arrow-svg", "0 0 160.00 128.00", "#AAAAAA", s_upArrowPath);
    return s_svgUpArrow;
}

String VndHtmlWriter::attrTableHeader(bool inputs)
{
    return fill(s_tableHeader, {{"[TYPE]", String(inputs ? "Input" : "Output")}});
}

String VndHtmlWriter::attrTableRow(const Input &input, unsigned long long depth)
{
    // Goes down through the nested members, so one call can give many rows, the first of them at
    // the given depth.
    return memberRows(input.get(), depth);
}

String VndHtmlWriter::attrTableRow(const Output &output)
{
    const String language(s_language);
    const IOutput *o = output.get();
    const String help = helpText(o ? o->help(language) : String());
    const String type = o ? o->typeString() : String("Null");
    // Fills both the cell and its title attribute; a double quote in this text would end the title
    // early, and the unquoted class name keeps it free of them.
    const String notApplicable("<span class=vantu-italic>n/a</span>");
    return fill(s_outputRow, {{"[LABEL]", escapeHtml(o ? o->label(language) : String())},
                              {"[NAME]", escapeHtml(o ? o->name() : String())},
                              {"[HELP]", todoMarked(help)},
                              {"[TYPE]", escapeHtml(type.toLower())},
                              {"[DEF]", notApplicable}});
}

String VndHtmlWriter::nodeHtml(const Node &handle, bool standalone)
{
    const INode *node = handle.get();
    if (!node)
        return String();
    StringIO out;
    // A fragment leaves out the style sheet and the symbols, so the page that embeds it has to
    // bring them, or the placeholder icon refers to nothing.
    if (standalone) {
        out.write("<html><head>");
        out.write(cssBlock());
        out.write("</head><body>");
        out.write(defineLogoSvg(), true);
        out.write(defineMissingIconSvg(), true);
        out.write(defineUpArrowSvg(), true);
    }

    const String type = node->type();
    // The type doubles as the id of the header element, so a link to that fragment lands here. It
    // is written unquoted, which works only for type names without spaces.
    out.write("<div class=vantu-node-header id=");
    out.write(type);
    out.write(">", true);
    out.write(iconOf(node), true);
    out.write("<div class=vantu-node-info>");
    if (node->isAbstract())
        out.write("[<span class=vantu-abstract>abstract</span>]");
    if (node->isInternal())
        out.write("[<span class=vantu-internal>internal</span>]");
    out.write("[");
    out.write(node->bases().join(String(", ")));
    out.write("]");
    out.write("</div>", true);
    out.write("<div class='vantu-node-label'>");
    out.write(type.titleCased());
    out.write("</div><br />", true);
    out.write("<div class=vantu-node-name>(");
    out.write(type);
    out.write(")</div>", true);
    out.write("</div>", true);

    // Every type inherits the root type's help until it has its own.
    const String help = node->help(String(s_language));
    out.write("<p class=vantu-node-help>");
    if (help.startsWith(String("Node is")) && type != String("node"))
        out.write(s_noHelpYet);
    else
        out.write(escapeHtml(help).replace(String("\n"), String("<br />")));
    out.write("</p>", true);

    writeInputs(out, node);
    writeOutputs(out, node);
    if (standalone)
        out.write("</body></html>");
    return out.toString();
}

} // namespace qx::vantu_sdk
