/*
 * Builds an HTML page about a node type and shows it in a text browser. page writes the style
 * sheet, heading and help text; writeInputs then follows the node's layout, or its plain input
 * list when there is no layout, and writeOutputs adds a second table. showHelp keeps finished
 * pages in m_pages under the type name, so a definition is walked again only after clearCache.
 */
#include "vantu_gui/panels/helpviewer.h"

#include "foundation/logging.h"
#include "foundation/stringio.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/inputvector.h"
#include "vantu_sdk/layout.h"
#include "vantu_sdk/output.h"
#include "vantu_sdk/outputvector.h"

#include <QFont>
#include <QTextOption>

namespace qx::gui {

namespace {

using vantu_sdk::Input;
using vantu_sdk::Layout;
using vantu_sdk::LayoutType;
using vantu_sdk::Node;

const String s_auto("auto");
const String s_todoMarker("<span class=todo>TODO</span>");
const String s_noHelp("(no help available)");

// The ampersand goes first, so the entities the later steps insert are not escaped again.
String escapeHtml(const String &text)
{
    return text.replace(String("&"), String("&amp;"))
        .replace(String("<"), String("&lt;"))
        .replace(String(">"), String("&gt;"))
        .replace(String("\t"), String("&nbsp;"))
        .replace(String("\""), String("&quot;"));
}

// Must run after escapeHtml, which would otherwise turn the inserted tags into visible text.
String lineBreaks(const String &text)
{
    return text.replace(String("\n"), String("<br />"));
}

// Also runs after escapeHtml, or the ampersand of the inserted entity would be escaped. A label
// "Max Depth" becomes "Max&nbsp;Depth" and stays on one line.
String nonBreaking(const String &text)
{
    return text.replace(String(" "), String("&nbsp;"));
}

bool isTodo(const String &help)
{
    return help.isEmpty() || help.compareNoCase(String("TODO")) == 0;
}

// Looking inputs up for the page must never add them to the definition: const lookups only.
Input memberOf(const Input &input, const String &name)
{
    return static_cast<const Input &>(input)[name];
}

Input nodeInput(const Node &node, const String &name)
{
    return static_cast<const Node &>(node).input(name);
}

// The first element of an array; a missing one is logged by the index lookup and comes back
// empty.
Input firstElement(const Input &input)
{
    return Input(input->input(uint64_t(0)));
}

// Writes one table row, and with recurse set a row for each member below it, one level deeper.
// input is taken by value because an array of objects is replaced by its first element on the way.
void writeInput(StringIO &page, Input input, bool recurse, int depth)
{
    // The label is read while input is still the array, so the row carries the array's own name
    // with "[]" after it.
    String label = nonBreaking(escapeHtml(input.label(s_auto)));
    if (input.isArray(vantu_sdk::AttrType::Null) || input.isBuffer(DataType::Null))
        label = label + String("[]");
    const String labelCell = String::format("<span class=italic>%s</span>\n", label.buf());

    String help;
    if (input.isObjectArray()) {
        // An array of objects is described through its first element, whose members the recursion
        // then lists. An empty array leaves input null, which the test before the recursion stops.
        input = firstElement(input);
        help = escapeHtml(input.help(s_auto));
    } else {
        help = lineBreaks(escapeHtml(input.help(s_auto)));
    }
    if (isTodo(help))
        help = s_todoMarker;

    page.write("    <tr><td>");
    for (int i = 0; i < depth; ++i)
        page.write("&nbsp;&nbsp;&nbsp;&nbsp;");
    page.write(labelCell);
    page.write("</td><td width='100%'>");
    page.write(help);
    page.write("</td></tr>\n");

    if (recurse && input && (input.isObject() || input.isObjectArray())) {
        const uint64_t count = input->inputCount();
        for (uint64_t i = 0; i < count; ++i)
            writeInput(page, Input(input->input(i)), true, depth + 1);
    }
}

// The input of a header's or object's child entry: a member of input when there is one, else
// the node's input of that name; a header entry has none.
Input entryInput(const Node &node, const Input &input, const Layout &entry)
{
    if (input)
        return memberOf(input, entry->name());
    if (entry->isHeader())
        return Input();
    return nodeInput(node, entry->name());
}

// Writes the rows of one layout entry and of the entries nested in it. A header gets no row of its
// own and keeps the depth, while the members of an object go one level deeper.
void writeLayout(StringIO &page, const Node &node, const Input &input, const Layout &entry,
                 int depth)
{
    // A null entry is treated as Invalid, so it is logged instead of dereferenced.
    const LayoutType type = entry ? entry->type() : LayoutType::Invalid;
    switch (type) {
    case LayoutType::Invalid:
    case LayoutType::Layout: logError("Invalid layout type."); return;
    case LayoutType::Header:
        for (uint64_t i = 0; i < entry->numLayouts(); ++i) {
            const Layout child(entry->layout(i));
            if (child->isSeparator())
                continue;
            writeLayout(page, node, entryInput(node, input, child), child, depth);
        }
        return;
    case LayoutType::Input: writeInput(page, input, false, depth); return;
    case LayoutType::Object:
    case LayoutType::ObjectArray: {
        // No recursion here: the layout's own children decide which members get a row and in what
        // order.
        writeInput(page, input, false, depth);
        // The child names belong to the objects, so an array is entered through its first element.
        const Input object = input.isArray(vantu_sdk::AttrType::Null) ? firstElement(input) : input;
        for (uint64_t i = 0; i < entry->numLayouts(); ++i) {
            const Layout child(entry->layout(i));
            if (child->isSeparator())
                continue;
            writeLayout(page, node, memberOf(object, child->name()), child, depth + 1);
        }
        return;
    }
    default: return;
    }
}

const char *const s_tableHeader =
    "  <table width='100%'><tr><th>Input</th><th width='100%'>Info</th></tr>\n";

void writeInputs(StringIO &page, const Node &node)
{
    const Layout layout(node->layout());
    if (layout && layout->numLayouts() > 0) {
        page.write(s_tableHeader);
        for (uint64_t i = 0; i < layout->numLayouts(); ++i) {
            const Layout entry(layout->layout(i));
            // Leaves out separators and the "name" input.
            if (entry->isSeparator() || entry->name() == String("name"))
                continue;
            // A top-level header gets a null input, which makes entryInput look its children up on
            // the node itself.
            const Input input = entry->isHeader() ? Input() : nodeInput(node, entry->name());
            writeLayout(page, node, input, entry, 0);
        }
        page.write("  </table>\n");
        return;
    }
    const vantu_sdk::InputVector inputs = node.inputs();
    if (inputs.empty())
        return;
    page.write(s_tableHeader);
    // Without a layout nothing else lists the members of objects, so writeInput recurses into
    // them.
    for (const Input &input : inputs)
        writeInput(page, input, true, 0);
    page.write("  </table>\n");
}

void writeOutputs(StringIO &page, const Node &node)
{
    const vantu_sdk::OutputVector outputs = node.outputs();
    if (outputs.empty())
        return;
    page.write("  <table width='100%'><tr><th>Output</th><th width='100%'>Info</th></tr>\n");
    for (const vantu_sdk::Output &output : outputs) {
        String help = escapeHtml(output.help(s_auto));
        if (isTodo(help))
            help = s_todoMarker;
        page.write("    <tr><td>");
        page.write(nonBreaking(escapeHtml(output.label(s_auto))));
        page.write("</td><td width='100%'>");
        page.write(help);
        page.write("</td></tr>\n");
    }
    page.write("  </table>\n");
}

} // namespace

HelpViewer::HelpViewer(QWidget *parent) : QTextBrowser(parent)
{
    QFont smaller = font();
    // Scales the inherited font: 10 points become about 9.2.
    smaller.setPointSizeF(smaller.pointSizeF() * double(0.92f));
    setFont(smaller);
    // The help column takes the whole width; breaking anywhere would then squeeze the label
    // column to one letter per line.
    setWordWrapMode(QTextOption::WordWrap);
}

HelpViewer::~HelpViewer() = default;

String HelpViewer::page(const Node &node)
{
    StringIO page;
    page.write("<html>\n<head>\n<style type='text/css'>\n");
    page.write("  html   {margin:0;padding:0;}\n");
    page.write("  body   {margin:1em 0.5em 0.5em 0.5em;background-color:#181818;color:#aaa;}\n");
    page.write("  h2     {margin:0.25em;}");
    page.write("  p      {margin:0.5em 0.25em 0.5em 0.25em;font-size:1.2em;}\n");
    page.write("  table  {margin-top:1em;}\n");
    page.write("  th     {padding:0.5em;background-color:#333;text-align:left;}\n");
    page.write("  td     {padding:0.5em;background-color:#222;}\n");
    page.write(" .todo   {font-weight:700;color:goldenrod;}\n");
    page.write(" .italic {font-style:italic;font-weight:500;}\n");
    page.write("</style>\n</head>\n<body>\n");

    page.write("  <h2>");
    page.write(escapeHtml(node.label(s_auto)));
    page.write("</h2>\n");

    // The base type's help text begins with these words: a type that kept it has none yet.
    String help = lineBreaks(escapeHtml(node.help(s_auto)));
    if (help.startsWith(String("Node is")))
        help = s_todoMarker;
    page.write("  <p>");
    page.write(help);
    page.write("</p>\n");

    writeInputs(page, node);
    writeOutputs(page, node);
    page.write("</body>\n</html>\n");
    return page.toString();
}

// Pages are keyed by type name, so the first node shown of a type supplies the page for later
// ones.
void HelpViewer::showHelp(Node node)
{
    const String type = node ? node->type() : String();
    if (!m_pages.contains(type))
        m_pages.set(type, page(node));
    const String &text = m_pages.at(type);
    setHtml(QString::fromUtf8(text.buf(), int(text.length())));
}

// Looks at the first name alone. The page is made from the type's definition, not from the
// selected node, so values edited on that node do not reach the cache.
void HelpViewer::showHelpOf(const vantu_sdk::Scene &scene, const StringVector &nodeNames)
{
    if (nodeNames.isEmpty())
        return;
    const Node node = scene.findNode(nodeNames[0]);
    showHelp(scene.findDef(node ? node->type() : String()));
}

void HelpViewer::clearCache()
{
    // The browser holds its own parsed document, so dropping the strings leaves the display
    // untouched.
    m_pages = ds::HashMap<String, String>();
}

} // namespace qx::gui
