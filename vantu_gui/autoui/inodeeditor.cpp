/*
 * Fills the editor's grid with sections and rows for the selected node. buildUI() chooses between
 * two paths: without a layout addInput() walks the node's inputs as they are, and with one
 * addLayout() walks the layout's entries and matches them to inputs by name. Both recurse through
 * objects and arrays, opening Expando sections on the way, and end in addControl(), which picks a
 * row widget by attribute type. Rows go into a section through appendRow(), while new sections are
 * handed the editor's own grid. Path, texture and sun nodes get extra browse rows, previews or
 * links on top.
 */
#include "vantu_gui/autoui/inodeeditor.h"

#include "foundation/logging.h"
#include "foundation/path.h"
#include "vantu_gui/appctx.h"
#include "vantu_gui/autoui/addelemui.h"
#include "vantu_gui/autoui/choiceui.h"
#include "vantu_gui/autoui/linkui.h"
#include "vantu_gui/autoui/rgbaui.h"
#include "vantu_gui/autoui/scalarui.h"
#include "vantu_gui/autoui/separatorui.h"
#include "vantu_gui/autoui/showmoreui.h"
#include "vantu_gui/autoui/vec2ui.h"
#include "vantu_gui/autoui/vecspinui.h"
#include "vantu_gui/autoui/widgetutil.h"
#include "vantu_gui/autoui/xformui.h"
#include "vantu_gui/controls/dirbrowse.h"
#include "vantu_gui/controls/expando.h"
#include "vantu_gui/controls/filebrowse.h"
#include "vantu_gui/controls/inputpath.h"
#include "vantu_gui/controls/pathbrowse.h"
#include "vantu_gui/controls/texturepreview.h"
#include "vantu_gui/iconmanager.h"
#include "vantu_gui/selectionmanager.h"
#include "vantu_sdk/pbrtextureset.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

namespace qx::gui {

using vantu_sdk::AttrType;
using vantu_sdk::Input;
using vantu_sdk::Layout;
using vantu_sdk::LayoutType;
using vantu_sdk::Node;
using vantu_sdk::Scene;

namespace {

const String s_auto("auto");

// Gives an empty text for an empty input or one without a node, so section titles can be built
// without checks.
QString typeName(const Input &input)
{
    const Node node = input ? input.node() : Node();
    return node ? autoui::fromSdk(node->type()) : QString();
}

QString labelOf(const Input &input)
{
    return input ? autoui::fromSdk(input.label(s_auto)) : QString();
}

// Children by name: a lookup that never adds an input the node or object lacks.
Input member(const Input &object, const String &name)
{
    const Input &lookup = object;
    return lookup[name];
}

Input nodeInput(const Node &node, const String &name)
{
    const Node &lookup = node;
    return lookup ? lookup[name] : Input();
}

// Callers keep the index below numLayouts(), but the entry may still come back empty; they test it
// or pass it to nameOf() and addLayout(), which accept that.
Layout child(const Layout &item, uint64_t index)
{
    return Layout(item->layout(index));
}

// A missing entry names nothing; addLayout reports it.
String nameOf(const Layout &item)
{
    return item ? item->name() : String();
}

void appendRow(Expando *section, QWidget *row, Qt::Alignment alignment = {})
{
    QGridLayout *grid = section->contentLayout;
    // rowCount() as the row index puts the widget below what is already there, across both
    // columns. The section's widgets list records it as well, so rows should be added through here
    // and not to the grid directly.
    grid->addWidget(row, grid->rowCount(), 0, 1, 2, alignment);
    section->widgets.append(row);
}

// The place the last chosen PBR texture came from, shared by every "Assign PBR textures"
// link. Kept on the heap for the whole run: destroyed with the other statics it could outlive
// the node procedures its scene calls.
Node pbrLocation()
{
    // Made on the first call and then reused. The node lives in a scene of its own, apart from the
    // one being edited.
    static Node *location = nullptr;
    if (!location) {
        static Scene *scene = new Scene();
        scene->loadDefs(String(""));
        location = new Node(scene->createNode(String("pbr"), String(""), String("")));
    }
    return *location;
}

void assignPbrTextures(QWidget *dialogParent, Node material)
{
    Node location = pbrLocation();
    const fs::Path chosen = util::browseInputPath(location, dialogParent);
    // With nothing chosen, or something that is not a file, neither the remembered location nor
    // the material is written here.
    if (chosen.input().isEmpty() || !chosen.isFile())
        return;
    // Stored before the textures are looked up, so the place is remembered even when the file
    // leads to no texture set.
    location->setPath(chosen.dir(), chosen.file(false), chosen.ext(true));
    vantu_sdk::PbrTextureSet set = vantu_sdk::PbrTextureSet::create();
    // The material is touched only after the chosen file has resolved to a set.
    if (set.resolve(chosen.normalized()))
        set->applyTo(material.get());
}

void addPbrBrowse(const Node &node, QWidget *parent, QGridLayout *grid)
{
    auto *link = new QLabel(parent);
    link->setObjectName(QStringLiteral("ConvertPBR"));
    link->setContextMenuPolicy(Qt::NoContextMenu);
    // 13 is 1 + 4 + 8 in Qt's flags: text selectable by mouse, links usable by mouse and by
    // keyboard.
    link->setTextInteractionFlags(Qt::TextInteractionFlags(13));
    link->setText(QStringLiteral("<a href=\"assign-pbr\" style=\"color:goldenrod;\">Assign PBR textures</a>"));
    link->setToolTip(QString());
    grid->addWidget(link, 0, grid->count(), Qt::AlignCenter);
    // The link's target is ignored; activating it just runs the lambda. The lambda holds its own
    // copy of the node handle, and the label as context ends the connection when it is destroyed.
    QObject::connect(link, &QLabel::linkActivated, link,
                     [link, node](const QString &) { assignPbrTextures(link, node); });
}

} // namespace

// Each of the header widgets may be absent, so each is tested on its own. Without a selected node
// their texts and tool tips are cleared, so that nothing of the previous node remains.
void INodeEditor::updateNameLabel()
{
    const Node node = selNode();
    QLabel *icon = iconLabel();
    QLabel *type = typeLabel();
    QLineEdit *name = nameEdit();
    if (!node) {
        if (icon)
            icon->setToolTip(QString());
        if (type) {
            type->setText(QString());
            type->setToolTip(QString());
        }
        if (name)
            name->setText(QString());
    } else {
        if (icon)
            icon->setToolTip(autoui::fromSdk(node->typeDesc()));
        if (type) {
            type->setText(autoui::fromSdk(node.label(s_auto)) + QLatin1Char(':'));
            // The name field shows the display name, so the tool tip gives the node's real name
            // only when the two differ.
            type->setToolTip(node->name() == node->displayName()
                                 ? QString()
                                 : QStringLiteral("Node name: ") + autoui::fromSdk(node->name()));
        }
        if (name)
            name->setText(autoui::fromSdk(node->displayName()));
    }
    if (icon && type) {
        // The icon scales with the type label: a height of 24 gives 24 / 2 + 8 = 20 pixels a side.
        const int side = type->geometry().height() / 2 + 8;
        icon->setPixmap(IconManager::findIcon(node).pixmap(side, side, QIcon::Normal, QIcon::Off));
    }
}

void INodeEditor::buildUI(bool skipCommon)
{
    const Scene scene = appCtx() ? appCtx()->scene() : Scene(nullptr);
    const Node node = selNode();
    // Done before the grid is checked, so the header is brought up to date even in an editor
    // without an attribute grid.
    updateNameLabel();
    QGridLayout *grid = attrsLayout();
    if (!grid)
        return;
    // With nothing selected, a single untitled section without rows takes the place of the
    // attributes.
    if (!node) {
        new Expando(QString(), QString(), true, grid);
        return;
    }
    const Layout layout(node->layout());
    const QString nodeLabel = autoui::fromSdk(node.label(s_auto));
    const QString nodeType = autoui::fromSdk(node->type());

    // With no layout to go by, inputs appear in the node's own order. "name" is left out, as the
    // header has a field for the name. A browse row or preview then follows for the types that
    // have one.
    if (!layout || layout->numLayouts() == 0) {
        auto *section = new Expando(nodeLabel, nodeType, true, grid);
        for (uint64_t i = 0; i < node->inputCount(); ++i) {
            const Input input(node->input(i));
            if (input.name() != String("name"))
                addInput(input, section);
        }
        if (node.isTypeOf(String("dir")))
            appendRow(section, new DirBrowse(node, appCtx(), section));
        else if (node.isTypeOf(String("path")))
            appendRow(section, new PathBrowse(node, appCtx(), section));
        else if (node.isTypeOf(String("colorTexture")))
            appendRow(section, new TexturePreview(node, appCtx(), section));
        return;
    }

    Expando *nodeSection = nullptr;
    // The loops over the top level start at 1, so entry 0 produces no row. The node's own section
    // is made only if some entry is an input that is neither array nor object; a layout made up of
    // headers alone would otherwise get an empty section. nodeSection can therefore stay null
    // below.
    for (uint64_t i = 1; i < layout->numLayouts(); ++i) {
        const Layout item = child(layout, i);
        if (item && item->isInput() && item->attrType() != AttrType::Array &&
            item->attrType() != AttrType::Object) {
            nodeSection = new Expando(nodeLabel, nodeType, true, grid);
            break;
        }
    }

    const Node sun = scene ? Node(scene->sun()) : Node();
    // When the scene has a sun, a sky dome shows only its top-level input entries, without
    // "sunShadows", and a link to the sun. The return skips headers, separators and the rest of
    // the normal path.
    if (node.isTypeOf(String("skyDome")) && sun) {
        for (uint64_t i = 1; i < layout->numLayouts(); ++i) {
            const Layout item = child(layout, i);
            if (item && item->isInput() && item->name() != String("sunShadows"))
                addInput(nodeInput(node, item->name()), nodeSection);
        }
        auto *link = new QLabel();
        link->setObjectName(QStringLiteral("LinkLabel"));
        link->setContentsMargins(0, 0, 0, 0);
        link->setContextMenuPolicy(Qt::NoContextMenu);
        link->setTextInteractionFlags(Qt::TextInteractionFlags(13));
        // The name goes into rich text, so it is escaped: "a<b" becomes "a&lt;b" and cannot be
        // read as a tag.
        const QString sunName = autoui::fromSdk(sun->name()).toHtmlEscaped();
        // Both places are filled by one arg() call. With chained calls, a "%2" inside the sun's
        // name would be taken for the second place.
        link->setText(QStringLiteral("Using date/time/location from <a href=\"%1\">%2</a>.")
                          .arg(sunName, sunName));
        SelectionManager *selection = selMgr();
        // The handler keeps the unescaped name and not the node, so the sun is selected by name at
        // the time of the click. The selection manager is held as a plain pointer and must outlive
        // the link.
        const String name = sun->name();
        QObject::connect(link, &QLabel::linkActivated, link, [selection, name](const QString &) {
            if (selection)
                selection->selectNode(name, String("nodeeditor"));
        });
        auto *box = new QHBoxLayout();
        box->setSpacing(20);
        box->setContentsMargins(20, 20, 20, 20);
        // The box joins the grid before the link is added, and the link, created without a parent,
        // then gets the grid's widget as its parent.
        grid->addLayout(box, grid->rowCount(), 0, 1, 2, Qt::AlignCenter);
        box->addWidget(link, 1, Qt::AlignCenter);
        return;
    }

    if (node.isTypeOf(autoui::stringList({"principled", "uber"})))
        addPbrBrowse(node, nodeSection, grid);

    for (uint64_t i = 1; i < layout->numLayouts(); ++i) {
        const Layout item = child(layout, i);
        // Leaves out the entry named "Common" together with everything under it.
        if (skipCommon && nameOf(item) == String("Common"))
            continue;
        // A separator needs a section to stand in; without a node section it is dropped.
        if (item && item->isSeparator()) {
            if (nodeSection)
                appendRow(nodeSection, new SeparatorUI(this, appCtx(), selMgr(), nodeSection));
            continue;
        }
        // A header has no input of its own. The empty Input tells addLayout() to look up the
        // header's children on the node itself. A missing entry is passed on as well, so that
        // addLayout() logs it.
        const Input input =
            !item || item->type() == LayoutType::Header ? Input() : nodeInput(node, nameOf(item));
        addLayout(input, item, nodeSection);
    }

    if (node.isTypeOf(String("colorTexture"))) {
        auto *preview = new Expando(QStringLiteral("Preview"), QString(), true, grid);
        appendRow(preview, new TexturePreview(node, appCtx(), preview), Qt::AlignCenter);
    }
}

// Adds what one layout entry describes and recurses into its children. The input is the one the
// entry refers to, or empty; the section receives plain rows and may be null, in which case
// addControl() and separatorInto() add nothing.
void INodeEditor::addLayout(Input input, Layout item, Expando *section)
{
    if (!item) {
        logError("Invalid layout type.");
        return;
    }
    const LayoutType kind = item->type();
    if (kind == LayoutType::Invalid || kind == LayoutType::Layout) {
        logError("Invalid layout type.");
        return;
    }
    if (int(kind) > int(LayoutType::Separator) || int(kind) < 0)
        return;
    QGridLayout *grid = attrsLayout();
    const bool expand = item->expand();
    const Node edited = selNode();

    const auto separatorInto = [this](Expando *target) {
        if (target)
            appendRow(target, new SeparatorUI(this, appCtx(), selMgr(), target));
    };

    switch (kind) {
    case LayoutType::Header: {
        // The section is given the editor's grid, not the enclosing section, and the same holds
        // for the other sections made below.
        auto *header = new Expando(autoui::fromSdk(item.label(s_auto)), typeName(input), expand, grid);
        for (uint64_t i = 0; i < item->numLayouts(); ++i) {
            const Layout sub = child(item, i);
            if (sub && sub->isSeparator()) {
                separatorInto(header);
                continue;
            }
            Input subInput;
            // Without an input, the children are named after inputs of the node. A nested header
            // again gets an empty input, so its own children are looked up on the node too. With
            // an input, the names are members of that input.
            if (!input)
                subInput = !sub || sub->type() == LayoutType::Header
                               ? Input()
                               : nodeInput(edited, nameOf(sub));
            else
                subInput = member(input, nameOf(sub));
            addLayout(subInput, sub, header);
        }
        return;
    }
    case LayoutType::Input: {
        const AttrType type = input.type();
        if (input && type == AttrType::Object) {
            auto *objectSection = new Expando(labelOf(Input(input->parent())) + QLatin1Char(' ') + labelOf(input),
                                              typeName(input), expand, grid);
            // The same entry is passed down for each member: its kind stays Input, and the
            // member's own type then decides what is built.
            for (uint64_t i = 0; i < input->inputCount(); ++i)
                addLayout(Input(input->input(i)), item, objectSection);
            return;
        }
        if (input && type == AttrType::Array && input->arrayType() == AttrType::Node) {
            auto *arraySection = new Expando(labelOf(input), typeName(input), expand, grid);
            const uint64_t count = input->inputCount();
            // Long node arrays are cut off. If s_shownElements were 10, an array of 25 would get
            // 10 rows followed by the ShowMoreUI row, and an array of 10 would get no such row.
            for (uint64_t i = 0; i < std::min<uint64_t>(count, s_shownElements); ++i)
                addLayout(Input(input->input(i)), item, arraySection);
            if (input->inputCount() > uint64_t(s_shownElements)) {
                appendRow(arraySection, new ShowMoreUI(this, input, appCtx(), selMgr(), arraySection));
                separatorInto(arraySection);
            }
            // For an array input addControl() builds the row that adds elements, which therefore
            // comes after the elements.
            addControl(input, arraySection);
            return;
        }
        if (input && type == AttrType::Array) {
            // Other arrays get no section of their own: their elements go into the current one,
            // with the add row after them.
            for (uint64_t i = 0; i < input->inputCount(); ++i)
                addLayout(Input(input->input(i)), item, section);
            addControl(input, section);
            return;
        }
        const Node owner = input ? input.node() : Node();
        const String name = input.name();
        // For an inputPath, one FileBrowse row replaces the separate parts: it is added when "ext"
        // comes up, while "dir" and "file" produce nothing. Other inputs of that node get ordinary
        // rows. The dir and path types below differ in that they keep their text rows and get the
        // browse row in addition.
        if (owner.isTypeOf(String("inputPath"))) {
            if (name == String("ext")) {
                if (section) {
                    appendRow(section, new FileBrowse(edited, appCtx(), section));
                    separatorInto(section);
                }
            } else if (name != String("dir") && name != String("file")) {
                addControl(input, section);
            }
        } else if (name == String("dir") && owner.isTypeOf(String("dir"))) {
            addControl(input, section);
            if (section)
                appendRow(section, new DirBrowse(edited, appCtx(), section));
        } else if (name == String("ext") && owner.isTypeOf(String("path"))) {
            addControl(input, section);
            if (section)
                appendRow(section, new PathBrowse(edited, appCtx(), section));
        } else {
            addControl(input, section);
        }
        return;
    }
    case LayoutType::Object: {
        auto *objectSection = new Expando(autoui::fromSdk(item.label(s_auto)), typeName(input), expand, grid);
        for (uint64_t i = 0; i < item->numLayouts(); ++i) {
            const Layout sub = child(item, i);
            // Separators are handled before the lookup, since they name no member of the object.
            if (sub && sub->isSeparator())
                separatorInto(objectSection);
            else
                addLayout(member(input, nameOf(sub)), sub, objectSection);
        }
        return;
    }
    case LayoutType::ObjectArray: {
        // The layout is the definition's: a node can lack the array it names (removed from
        // the node, or a scene written without it), and then there are no elements to show.
        if (!input)
            return;
        // Follows the newest element section, so that the add row ends up under the last element:
        // with three elements in the third section, with none in the section passed in.
        Expando *last = section;
        const QString itemLabel = autoui::fromSdk(item.label(s_auto));
        for (uint64_t e = 0; e < input->inputCount(); ++e) {
            const Input element(input->input(e));
            auto *elementSection = new Expando(itemLabel + labelOf(element), typeName(input), expand, grid);
            last = elementSection;
            for (uint64_t i = 0; i < item->numLayouts(); ++i) {
                const Layout sub = child(item, i);
                if (sub && sub->isSeparator())
                    separatorInto(elementSection);
                else
                    addLayout(member(element, nameOf(sub)), sub, elementSection);
            }
        }
        // An array named "steps" gets no row for adding elements.
        if (input.name() != String("steps") && last)
            appendRow(last, new AddElemUI(this, input, appCtx(), selMgr(), last));
        return;
    }
    case LayoutType::Separator:
        separatorInto(section);
        return;
    default:
        return;
    }
}

// The counterpart of addLayout() for inputs without a layout entry: the structure comes from the
// inputs alone, and sections are titled with names instead of labels. Arrays are listed in full
// and return before addControl(), so they get neither a ShowMoreUI row nor one for adding
// elements.
void INodeEditor::addInput(Input input, Expando *section)
{
    const AttrType type = input.type();
    if (input && type == AttrType::Object) {
        const Input parent(input->parent());
        const Node node = input.node();
        auto *objectSection = new Expando(autoui::fromSdk(parent.name()) + QLatin1Char(' ') + autoui::fromSdk(input.name()),
                                          node ? autoui::fromSdk(node->type()) : QString(), true, attrsLayout());
        for (uint64_t i = 0; i < input->inputCount(); ++i)
            addInput(Input(input->input(i)), objectSection);
        return;
    }
    if (input && type == AttrType::Array) {
        Expando *target = section;
        // Only an array of nodes opens its own section; elements of other arrays join the current
        // one.
        if (input->arrayType() == AttrType::Node)
            target = new Expando(autoui::fromSdk(input.name()), typeName(input), true, attrsLayout());
        for (uint64_t i = 0; i < input->inputCount(); ++i)
            addInput(Input(input->input(i)), target);
        return;
    }
    addControl(input, section);
}

void INodeEditor::addControl(Input input, Expando *section)
{
    // A row without a section would have no parent and never be shown.
    if (!input || !section)
        return;
    const AttrType type = input.type();
    // Called only for the number and string types, the ones that can be shown as a choice.
    const auto isEnum = [&input]() {
        const vantu_sdk::AttrInfo info = input.info();
        return info && info->isEnum();
    };
    AttrUI *row = nullptr;
    AppCtx *ctx = appCtx();
    SelectionManager *selection = selMgr();
    switch (type) {
    case AttrType::Bool:
        row = new BoolUI(this, input, ctx, selection, section);
        break;
    case AttrType::Int:
    case AttrType::UInt:
    case AttrType::Real:
        if (isEnum())
            row = new EnumUI(this, input, ctx, selection, section);
        else
            row = new ScalarUI(this, input, ctx, selection, section);
        break;
    case AttrType::Vec2:
    case AttrType::Pos2:
        row = new Vec2UI(this, input, ctx, selection, section);
        break;
    case AttrType::Vec3:
    case AttrType::Pos3:
        row = new Vec3UI(this, input, ctx, selection, section);
        break;
    case AttrType::Vec4:
    case AttrType::Quat:
        row = new Vec4UI(this, input, ctx, selection, section);
        break;
    case AttrType::Rgba:
        row = new RgbaUI(this, input, ctx, selection, section);
        break;
    case AttrType::Mat3:
        row = new Xform3UI(this, input, ctx, selection, section);
        break;
    case AttrType::Mat4:
        row = new Xform4UI(this, input, ctx, selection, section);
        break;
    // Being an enum comes before the name: an enum input called "notes" still gets the drop-down.
    // Otherwise "notes" and "data" get the editor for several lines, and other strings a single
    // line.
    case AttrType::String:
        if (isEnum())
            row = new EnumUI(this, input, ctx, selection, section);
        else if (input.name() == String("notes") || input.name() == String("data"))
            row = new TextUI(this, input, ctx, selection, section);
        else
            row = new StringUI(this, input, ctx, selection, section);
        break;
    case AttrType::Node:
        row = new NodeUI(this, input, ctx, selection, section);
        break;
    case AttrType::Buffer:
        row = new BufferUI(this, input, ctx, selection, section);
        break;
    // Stands for the array as a whole; its elements have been given their rows by addLayout()
    // already.
    case AttrType::Array:
        row = new AddElemUI(this, input, ctx, selection, section);
        break;
    // A type without a widget adds no row and reports nothing.
    default:
        return;
    }
    appendRow(section, row);
}

} // namespace qx::gui
