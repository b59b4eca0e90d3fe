/*
 * Edits a colour input through a button that opens a colour dialog or takes a dropped colour.
 * Stored values are converted to a display space for showing, and picked 8-bit colours are
 * converted back before writing, by two functions that mirror each other. Both the dialog and a
 * drop write through one method that skips unchanged colours and then refreshes the button. The
 * dialog writes while the user is still choosing, inside one undo group, so cancelling can take
 * everything back. A texture's border colour uses the texture's space; other colours use linear
 * storage and a selectable input space.
 */
#include "vantu_gui/autoui/rgbaui.h"

#include "vantu_gui/appctx.h"
#include "vantu_gui/autoui/widgetutil.h"
#include "vantu_gui/controls/colorbutton.h"
#include "vantu_gui/controls/inputpath.h"
#include "vantu_sdk/colorconfig.h"

#include <QAction>
#include <QColorDialog>
#include <QGridLayout>
#include <QMenu>
#include <QPointer>
#include <QPushButton>

#include <cmath>

namespace qx::gui {

using vantu_sdk::ColorConfig;
using Rgbad = math::RgbaT<double>;

// Shared by all colour rows, so the next dialog opens where the last one was left. A null point
// means no position yet, and a dialog left at exactly (0, 0) counts as that too.
QPoint s_dialogPos;

namespace {

// NaN fails both comparisons below and would pass through unchanged, so it is turned into 0 first.
// Otherwise -0.2 becomes 0 and 1.7 becomes 1.
double unit(double channel)
{
    if (std::isnan(channel))
        return 0.0;
    return channel < 0.0 ? 0.0 : channel > 1.0 ? 1.0 : channel;
}

Rgbad limited(const Rgbad &colour)
{
    return Rgbad{unit(colour.r), unit(colour.g), unit(colour.b), unit(colour.a)};
}

} // namespace

// An empty inputSpace stands for the display space. Clamping affects only what is shown: a channel
// that converts to 3.0 appears as 1.0 while the stored value keeps its range.
Rgbad attrColorToUI(const Rgbad &stored, bool borderColor, const String &inputSpace,
                    const String &displaySpace, const String &textureSpace)
{
    const Rgbad shown = borderColor
                            ? ColorConfig::transform(stored, textureSpace, displaySpace)
                            : ColorConfig::transform(stored, String("linear"),
                                                     inputSpace.isEmpty() ? displaySpace : inputSpace);
    return limited(shown);
}

// The reverse of attrColorToUI(), with source and target spaces swapped; a change to one needs the
// same change in the other. When it returns false, for an invalid colour or one equal to the
// stored one, toWrite is left untouched.
bool processColorChange(const QColor &picked, const Rgbad &stored, Rgbad &toWrite, bool borderColor,
                        const String &inputSpace, const String &displaySpace, const String &textureSpace)
{
    if (!picked.isValid())
        return false;
    // Eight-bit channels become fractions, so 128 turns into about 0.502.
    const Rgbad chosen{picked.red() / 255.0, picked.green() / 255.0, picked.blue() / 255.0,
                       picked.alpha() / 255.0};
    const Rgbad converted =
        limited(borderColor ? ColorConfig::transform(chosen, displaySpace, textureSpace)
                            : ColorConfig::transform(chosen, inputSpace.isEmpty() ? displaySpace : inputSpace,
                                                     String("linear")));
    // The tolerance absorbs rounding in the conversion only; a single 8-bit step is about 0.0039
    // before conversion, far above it. All four channels must match, so a change of alpha alone is
    // still written.
    if (std::abs(converted.r - stored.r) < 1e-12 && std::abs(converted.g - stored.g) < 1e-12 &&
        std::abs(converted.b - stored.b) < 1e-12 && std::abs(converted.a - stored.a) < 1e-12)
        return false;
    toWrite = converted;
    return true;
}

RgbaUI::RgbaUI(INodeEditor *editor, vantu_sdk::Input input, AppCtx *ctx, SelectionManager *selMgr,
               QWidget *parent)
    : AttrUI(editor, std::move(input), ctx, selMgr, parent)
{
    m_innerGrid = new QGridLayout();
    m_innerGrid->setContentsMargins(0, 0, 0, 0);
    m_innerGrid->setSpacing(0);
    m_colorButton = new ColorButton(this);
    // Both the node type and the input name must match; a "borderColor" input on another kind of
    // node is treated as an ordinary colour.
    m_borderColor = m_node && m_node->isTypeOf(String("fileTexture")) &&
                    m_input.name().compareNoCase(String("borderColor")) == 0;
    m_spaceButton = new QPushButton(this);

    m_mainGrid->addLayout(m_innerGrid, 0, m_mainGrid->count());
    m_innerGrid->addWidget(m_colorButton, 0, 0, 1, 2);
    // Shares the right-hand cell with the colour button, which spans both columns. The space
    // button was created later, so it is stacked on top and receives the clicks there.
    m_innerGrid->addWidget(m_spaceButton, 0, 1, 1, 1, Qt::AlignRight | Qt::AlignVCenter);
    m_spaceButton->setObjectName(QStringLiteral("InputSpaceButton"));

    if (!m_borderColor) {
        m_inputSpaceInput =
            m_input.meta(String(""), vantu_sdk::AttrType::Null).createInput(String("inputSpace"),
                                                                             vantu_sdk::AttrType::String);
        // Read before update() below, which needs it for the tooltip and for converting the
        // colour.
        m_inputSpace = m_inputSpaceInput.asString(false, nullptr);
        connect(m_spaceButton, &QPushButton::clicked, this, [this]() { chooseInputSpace(); });
    }

    connect(m_colorButton, SIGNAL(clicked(bool)), this, SLOT(clicked()));
    connect(m_colorButton, SIGNAL(colorDrop(QColor)), this, SLOT(colorDropped(QColor)));

    update();
    finishLayout();
}

String RgbaUI::displaySpace() const
{
    return m_ctx ? m_ctx->displaySpace() : String("sRGB");
}

String RgbaUI::textureSpace() const
{
    return util::getFileTextureColorSpace(m_node);
}

// A failed read shows black; the value is set again in case the read had changed it partly.
Rgbad RgbaUI::storedColour() const
{
    Rgbad colour = Rgbad::black;
    if (!m_input->get(colour, false, nullptr))
        colour = Rgbad::black;
    return colour;
}

QColor RgbaUI::shownColour() const
{
    return autoui::eightBit(attrColorToUI(storedColour(), m_borderColor, m_inputSpace, displaySpace(),
                                  textureSpace()));
}

// Recomputes visibility, tooltip and colour from the current state, so it can be called again
// after each write or change of space. The space button stays hidden for a border colour, whose
// space comes from the texture.
void RgbaUI::update()
{
    const bool shown = showInputUI();
    m_colorButton->setVisible(shown);
    m_spaceButton->setVisible(shown && !m_borderColor);
    if (!m_borderColor) {
        const QString tip = QStringLiteral("Input space: ") +
                            (m_inputSpace.isEmpty()
                                 ? autoui::fromSdk(displaySpace()) + QStringLiteral(" (display)")
                                 : autoui::fromSdk(m_inputSpace));
        for (QWidget *button : {static_cast<QWidget *>(m_colorButton), static_cast<QWidget *>(m_spaceButton)}) {
            button->setToolTip(tip);
            button->setStatusTip(tip);
        }
    }
    if (shown) {
        m_colorButton->color = shownColour();
        // The space button lies over the colour button's right end: the numbers keep clear.
        m_colorButton->captionInset = m_borderColor ? 0 : m_spaceButton->sizeHint().width();
        m_colorButton->update();
    }
}

// Returns whether a value was written, which clicked() needs to know if cancelling has anything to
// undo.
bool RgbaUI::writeIfChanged(const QColor &picked)
{
    // Compared with what is stored now, not when the gesture began: picking the starting
    // colour again after other picks must write it back.
    Rgbad toWrite;
    if (!processColorChange(picked, storedColour(), toWrite, m_borderColor, m_inputSpace,
                            displaySpace(), textureSpace()))
        return false;
    m_input->setRgba(toWrite);
    update();
    return true;
}

void RgbaUI::clicked()
{
    // The dialog belongs to the window, not to the button: a form rebuilt while it runs (by an
    // edit a picked colour causes, or an event handled meanwhile) deletes this widget, and with
    // it a child dialog still inside exec().
    QPointer<QColorDialog> dialog = new QColorDialog(m_colorButton->window());
    dialog->setWindowTitle(QStringLiteral("Choose Color"));
    // Set before the signal is connected, so showing the starting colour does not count as a pick.
    dialog->setCurrentColor(shownColour());
    bool changed = false;
    vantu_sdk::Scene scene = m_ctx ? m_ctx->scene() : vantu_sdk::Scene(nullptr);
    // Writes each colour as it is tried. The flag is captured by reference, which holds because
    // the dialog is gone before this function returns. With this widget as context, the connection
    // ends if the widget is deleted.
    connect(dialog, &QColorDialog::currentColorChanged, this, [this, &changed](const QColor &colour) {
        if (writeIfChanged(colour))
            changed = true;
    });
    // A widget that goes ends its dialog, keeping the colours already written.
    connect(this, &QObject::destroyed, dialog, [dialog] { dialog->accept(); });
    if (!s_dialogPos.isNull())
        dialog->move(s_dialogPos);
    // Collects all writes of this dialog. Trying red, then blue, then cancelling makes two writes
    // but needs just one undo step.
    if (scene)
        scene->pushUndoGroup();
    dialog->exec();
    // From here on this widget may be gone: only locals and the dialog are used.
    if (scene)
        scene->popUndoGroup(String(""), String(""));
    // A rejected dialog has no valid selected colour, and a dialog that no longer exists counts as
    // cancelled. The undo runs only if something was written, otherwise it would take back the
    // user's previous edit.
    const bool cancelled = !dialog || !dialog->selectedColor().isValid();
    if (cancelled && changed && scene)
        scene->undo(1);
    if (dialog) {
        s_dialogPos = dialog->pos();
        delete dialog;
    }
}

void RgbaUI::colorDropped(QColor color)
{
    writeIfChanged(color);
}

void RgbaUI::chooseInputSpace()
{
    vantu_sdk::Node spaceNode = m_inputSpaceInput.node();
    const vantu_sdk::Scene spaceScene = spaceNode ? vantu_sdk::Scene(spaceNode->scene()) : vantu_sdk::Scene(nullptr);
    const String sceneSpace = spaceScene ? spaceScene->colorSpace() : String("sRGB");

    QMenu menu;
    QAction *display = menu.addAction(QStringLiteral("display (") + autoui::fromSdk(sceneSpace) + QStringLiteral(")"));
    // Only the current choice is made checkable, so the other entries show no check mark.
    display->setCheckable(m_inputSpace.isEmpty());
    display->setChecked(m_inputSpace.isEmpty());
    menu.addSeparator();
    const StringVector spaces = ColorConfig::colorSpaces();
    for (uint64_t i = 0; i < spaces.count(); ++i) {
        QAction *entry = menu.addAction(autoui::fromSdk(spaces[i]));
        entry->setData(autoui::fromSdk(spaces[i]));
        const bool current = spaces[i] == m_inputSpace;
        entry->setCheckable(current);
        entry->setChecked(current);
    }
    menu.setStyleSheet(QStringLiteral("QMenu { menu-scrollable: 1; }"));
    // Returns null when the menu is dismissed, which leaves the space as it was.
    QAction *chosen = menu.exec(m_spaceButton->mapToGlobal(QPoint(0, 0)));
    if (chosen) {
        // The display entry carries no data and is recognised by its pointer; the others carry
        // their space name.
        m_inputSpace = chosen == display ? String("") : autoui::toSdk(chosen->data().toString());
        // Only the display changes: nobody is told and nothing is recorded for undo.
        const vantu_sdk::Scene::DisableEvents quiet(spaceScene);
        m_inputSpaceInput.setString(m_inputSpace);
    }
    // Converts the same stored colour through the new space, so the button may change its look
    // although the colour input was not written.
    update();
}

} // namespace qx::gui
