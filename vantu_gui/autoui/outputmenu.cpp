// The output connection menu of an attribute row: connect the input to an output of a new node
// or of one that exists.
#include "vantu_gui/autoui/attrui.h"

#include "foundation/hashmap.h"
#include "vantu_gui/appctx.h"
#include "vantu_gui/autoui/addelemui.h"
#include "vantu_gui/autoui/widgetutil.h"
#include "vantu_gui/controls/nodemenus.h"
#include "vantu_gui/iconmanager.h"
#include "vantu_gui/selectionmanager.h"
#include "vantu_sdk/nodevector.h"
#include "vantu_sdk/output.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>

#include <vector>

namespace qx::gui {

using vantu_sdk::AttrType;
using vantu_sdk::Input;
using vantu_sdk::Node;
using vantu_sdk::Output;
using vantu_sdk::Scene;

namespace {

// Node kinds whose outputs never feed an attribute from this menu.
const StringVector &ignoredTypes()
{
    // Built on the first call and shared by both scans in browseOutputs(), so existing nodes and
    // creatable types are filtered by the same list.
    static const StringVector s_ignoredTypes = autoui::stringList(
        {"xform", "geometry", "material", "modifier", "camera", "lens", "sensor", "environment"});
    return s_ignoredTypes;
}

// Helper outputs that are offered only with Ctrl held.
bool skippedOutput(const String &name)
{
    static const StringVector s_skippedOutputs =
        autoui::stringList({"outAlpha", "outVector", "outMin", "outMax", "outRes"});
    for (const String &skipped : s_skippedOutputs)
        if (skipped == name)
            return true;
    return false;
}

// Decides whether an output is offered for the input. An output already connected to it, or one
// that canConnect() refuses, is out whatever else holds. An "opacity" input takes "outAlpha" even
// without Ctrl and even if the types differ. Ctrl then admits everything connectable; without it
// the output must have exactly the input's type and not be a helper. So a Vec3 output appears for
// a Real input only with Ctrl, and only if canConnect() agrees.
bool qualifies(const Input &input, const Output &output, bool ctrl)
{
    if (output->connectedTo(input.get()) || !input->canConnect(output.get()))
        return false;
    if (input.name() == String("opacity") && output.name() == String("outAlpha"))
        return true;
    if (ctrl)
        return true;
    return !skippedOutput(output.name()) && output.type() == input.type();
}

// A rank for chooseOutput(), not a storage size to allocate by. The figures count 8 bytes per
// component, such as 9 * 8 = 72 for Mat3, and types not listed, Real among them, rank as 8.
int valueSize(AttrType type)
{
    switch (type) {
    case AttrType::Bool:
        return 1;
    case AttrType::Vec2:
    case AttrType::Pos2:
        return 16;
    case AttrType::Vec3:
    case AttrType::Pos3:
        return 24;
    case AttrType::Vec4:
    case AttrType::Quat:
    case AttrType::Rgba:
        return 32;
    case AttrType::Mat3:
        return 72;
    case AttrType::Mat4:
        return 128;
    default:
        return 8;
    }
}

// The output of a new node that the input takes: a named favourite, else the first of the
// input's own type, else the widest it accepts.
Output chooseOutput(const Input &input, const Node &node)
{
    // The favourites are tested by name and type before the general search, so they win even when
    // an earlier output has the input's type.
    if (input.type() == AttrType::Real && node.hasOutput(String("outAverage"), AttrType::Real))
        return node.output(String("outAverage"));
    if (input.name() == String("normal") && node.hasOutput(String("outNormal"), AttrType::Vec3))
        return node.output(String("outNormal"));
    Output best;
    for (uint64_t i = 0; i < node->outputCount(); ++i) {
        const Output output(node->output(i));
        if (!input->canConnect(output.get()))
            continue;
        if (output.type() == input.type())
            return output;
        // The comparison is strict, so the first of equally wide outputs stays. For an input that
        // accepts Real, Vec3 and Rgba but has none of these types, best moves from 8 to 24 to 32
        // and Rgba is taken. If nothing connects, the result is an empty Output, which the caller
        // must test.
        if (!best || valueSize(output.type()) > valueSize(best.type()))
            best = output;
    }
    return best;
}

} // namespace

// A plain call keeps sender() valid, and browseOutputs() needs it to know which widget to open the
// menu from.
void AttrUI::outputBrowseClicked(bool)
{
    browseOutputs();
}

// Gathers candidates first, existing nodes and then creatable types, and builds the menu from the
// counts. The Ctrl state is read once at the start, so both scans filter alike and releasing the
// key later changes nothing.
void AttrUI::browseOutputs()
{
    Scene scene = m_ctx ? m_ctx->scene() : Scene(nullptr);
    const bool ctrl = QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier;
    // The menu's actions take copies of this handle, not the row's member, because the row may be
    // deleted while the menu is open.
    const Input input = m_input;
    const Node own = m_node;

    // The map finds a node's outputs, while candidateNodes keeps the order in which the scene
    // listed the nodes. Both are filled together, so each listed node has an entry with at least
    // one output.
    ds::HashMap<Node, std::vector<Output>> candidates;
    vantu_sdk::NodeVector candidateNodes;
    if (input) {
        for (const Node &node : scene.nodes(String(""), false)) {
            if (node == own || node.isTypeOf(ignoredTypes()) || node->outputCount() == 0)
                continue;
            std::vector<Output> outputs;
            for (uint64_t i = 0; i < node->outputCount(); ++i) {
                const Output output(node->output(i));
                if (qualifies(input, output, ctrl))
                    outputs.push_back(output);
            }
            if (outputs.empty())
                continue;
            candidates.set(node, outputs);
            candidateNodes.push_back(node);
        }
    }
    StringVector types;
    if (input)
        for (const Node &def : scene.defs(String(""))) {
            if (def->isInternal() || def->isAbstract() || def.isTypeOf(ignoredTypes()))
                continue;
            for (uint64_t i = 0; i < def->outputCount(); ++i)
                if (qualifies(input, Output(def->output(i)), ctrl))
                    types.push_back(def->type());
        }

    QMenu menu;
    const uint64_t typeCount = types.count();
    const uint64_t nodeCount = candidateNodes.size();
    if (typeCount > 0) {
        // Keeps the menu short. Three types and two nodes are listed directly under their labels.
        // Six types with one node, or one type with six nodes, move the types into a "Type"
        // submenu. Six types with no nodes stay at the top level and need no "Create" label, as
        // there is nothing to tell them apart from.
        if (!(typeCount >= 6 && nodeCount == 0))
            util::addLabel(&menu, QStringLiteral("Create"), QIcon());
        QMenu *target = &menu;
        if (nodeCount > 5 || (typeCount > 5 && nodeCount > 0))
            target = menu.addMenu(QStringLiteral("Type"));
        SelectionManager *selection = m_selMgr;
        INodeEditor *editor = m_editor;
        util::buildInputContextMenu(target, scene, types, [scene, input, selection, editor](Node def) {
            Scene target = scene;
            // Groups creation and connection so that they undo as one step. The group must be
            // closed by popUndoGroup() below, so a return added in between would leave it open.
            target->pushUndoGroup();
            const Node created = target.createNode(def->type(), String(""), String(""));
            const Output output = chooseOutput(input, created);
            // A new node with no fitting output stays in the scene, unconnected and unselected.
            if (output) {
                // Captured values are const in this lambda, so the connection is made through a
                // non-const copy of the input handle.
                Input(input).connect(output);
                selectNodeLater(editor, selection, created->name(), String("addelemui"));
            }
            const String label = created.label(String("auto"));
            const String name = created->name();
            target.popUndoGroup(String::format("Restore %s '%s'", label.buf(), name.buf()),
                                String::format("Remove %s '%s'", label.buf(), name.buf()));
        });
    }
    if (nodeCount > 0) {
        util::addLabel(&menu, QStringLiteral("Assign"), QIcon());
        const QString inputPath = autoui::fromSdk(input.path());
        // The reference captures are used only while the menu is being built; the triggered
        // handler inside copies both handles instead.
        const auto addEntry = [&inputPath, &input](QMenu *target, const QIcon &icon, const QString &text,
                                                   const Output &output) {
            QAction *action = target->addAction(icon, text);
            action->setStatusTip(QStringLiteral("Connect '%1' to '%2'.")
                                     .arg(inputPath, autoui::fromSdk(output.path())));
            QObject::connect(action, &QAction::triggered, action,
                             [input, output](bool) { Input(input).connect(output); });
        };
        for (const Node &node : candidateNodes) {
            const QIcon icon = IconManager::findIcon(node);
            const std::vector<Output> &outputs = candidates.at(node);
            const QString display = autoui::fromSdk(node->displayName());
            // A node with several outputs gets a submenu naming each; with just one, the node's
            // own entry connects it directly.
            if (outputs.size() > 1) {
                QMenu *sub = menu.addMenu(icon, display);
                for (const Output &output : outputs)
                    addEntry(sub, QIcon(), autoui::fromSdk(output.label(String("auto"))), output);
            } else {
                addEntry(&menu, icon, display, outputs.front());
            }
        }
    }

    // An entry may rebuild the form, and this row with it, while the menu is open.
    const QPointer<AttrUI> self(this);
    // Read before the menu runs its own event loop. A sender that is neither the button nor the
    // link opens nothing.
    QObject *from = sender();
    if (from == m_browseButton) {
        QPushButton *button = m_browseButton;
        // The button keeps a pointer to this stack menu, so it must be detached before returning,
        // unless the row and its button have already gone.
        button->setMenu(&menu);
        button->showMenu();
        if (self)
            button->setMenu(nullptr);
    } else if (from == m_outputLink) {
        menu.move(mapToGlobal(m_outputLink->pos() + QPoint(40, 15)));
        // Nothing after this touches the row, so no check of self is needed here.
        menu.exec();
    }
}

} // namespace qx::gui
