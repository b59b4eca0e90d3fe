/*
 * Shows modal information, error, warning and question boxes in one style, and supplies the parent
 * lookup and centring they use. The helpers build a VantuMessageBox on the stack, fill it, run it
 * and return when it closes. The box finds its parent on construction, enforces a minimum size and
 * centres itself when shown. Only the question box gives an answer, and it can remember an
 * acceptance to skip the same question later.
 */
#include "vantu_gui/controls/messagebox.h"

#include <QApplication>
#include <QCheckBox>
#include <QIcon>
#include <QMainWindow>
#include <QScreen>
#include <QShowEvent>

#include <algorithm>
#include <QMap>
#include <QPushButton>
#include <QResizeEvent>

namespace qx::gui::util {

namespace {

const int MinimumWidth = 400;
const int MinimumHeight = 120;

// The button belongs to the box and is its default, so Enter closes the box.
QPushButton *addOkButton(QMessageBox &box)
{
    QPushButton *ok = box.addButton(QStringLiteral("&OK"), QMessageBox::AcceptRole);
    ok->setStyleSheet(QString::fromLatin1(GreyButtonStyle));
    box.setDefaultButton(ok);
    return ok;
}

} // namespace

const char *const GreyButtonStyle = "\nQPushButton {\n"
                                    "    padding:0.25em 0.5em 0.35em 0.5em;\n"
                                    "    min-width:4em;\n"
                                    "    margin-top:1.35em;\n"
                                    "    background-color:#555;\n"
                                    "}\n"
                                    "QPushButton:hover   { background-color:#666; }\n"
                                    "QPushButton:pressed { background-color:#777; }\n";

// Used for the accept button of a dangerous question; the reject button stays grey there.
const char *const RedButtonStyle = "\nQPushButton {\n"
                                   "    padding:0.25em 0.5em 0.35em 0.5em;\n"
                                   "    min-width:4em;\n"
                                   "    margin-top:1.35em;\n"
                                   "    background-color:#722;\n"
                                   "}\n"
                                   "QPushButton:hover   { background-color:#822; }\n"
                                   "QPushButton:pressed { background-color:#922; }\n";

// Tries the window of the given widget, then the active window, then the first visible main
// window. The null result leaves a dialog without a parent, and centreOnParent then does not move
// it.
QWidget *dialogParent(QWidget *given)
{
    if (given)
        return given->window();
    if (QWidget *active = QApplication::activeWindow())
        return active;
    for (QWidget *top : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow *>(top) && top->isVisible())
            return top;
    return nullptr;
}

void centreOnParent(QWidget *dialog)
{
    const QWidget *owner = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
    // A hidden owner has no place on screen worth centring on, so the dialog keeps its position.
    if (!owner || !owner->isVisible())
        return;
    const QRect ownerFrame = owner->frameGeometry();
    // A size below the minimum is about to grow to it, keeping the top-left corner.
    const QSize border = dialog->frameGeometry().size() - dialog->size();
    // The frame is what gets centred, so the border is added to the client size. A client of 300 x
    // 100 with a minimum of 400 x 120 and a border of 2 x 30 is placed as 402 x 150.
    QRect placed(QPoint(0, 0), dialog->size().expandedTo(dialog->minimumSize()) + border);
    placed.moveCenter(ownerFrame.center());
    if (const QScreen *screen = owner->screen()) {
        const QRect area = screen->availableGeometry();
        // Right and bottom are limited first, left and top last, so a dialog larger than the
        // screen keeps its top-left corner visible. On a screen from 0 to 1919, a frame 400 wide
        // that would end at 2099 is moved to span 1520 to 1919.
        placed.moveRight(std::min(placed.right(), area.right()));
        placed.moveBottom(std::min(placed.bottom(), area.bottom()));
        placed.moveLeft(std::max(placed.left(), area.left()));
        placed.moveTop(std::max(placed.top(), area.top()));
    }
    dialog->move(placed.topLeft());
}

VantuMessageBox::VantuMessageBox(QWidget *parent) : QMessageBox(dialogParent(parent))
{
    setWindowIcon(QIcon(QStringLiteral(":/res/vantu.ico")));
    setMinimumSize(MinimumWidth, MinimumHeight);
}

void VantuMessageBox::resizeEvent(QResizeEvent *event)
{
    QMessageBox::resizeEvent(event);
    // QMessageBox fixes its size to its contents on every layout; the box stays at least this
    // large.
    setMinimumSize(MinimumWidth, MinimumHeight);
}

void VantuMessageBox::showEvent(QShowEvent *event)
{
    // The box has its final size only now, before it is mapped.
    QMessageBox::showEvent(event);
    // Must come after the base class has handled the event, since centring uses the size set
    // there.
    centreOnParent(this);
}

void messageBox(const QString &title, const QString &text, QMessageBox::Icon icon, QWidget *parent)
{
    VantuMessageBox box(parent);
    box.setWindowTitle(title);
    box.setIcon(icon);
    const QString separator = QStringLiteral("\n\n");
    // The first blank line parts the headline from the details: "Failed\n\nDisk full" splits at 6,
    // so the text is "Failed" and the rest, from 8 on, is the informative text. Later blank lines
    // stay in the details.
    const int split = text.indexOf(separator);
    if (split >= 0) {
        box.setText(text.left(split));
        box.setInformativeText(text.mid(split + separator.size()));
    } else {
        box.setText(text);
    }
    addOkButton(box);
    box.exec();
}

void infoBox(const QString &title, const QString &text, QWidget *parent)
{
    messageBox(title, text, QMessageBox::Information, parent);
}

void errorBox(const QString &title, const QString &text, QWidget *parent)
{
    messageBox(title, text, QMessageBox::Critical, parent);
}

// Takes the details on their own, so unlike messageBox it does not split the text at a blank line.
void warningBox(const QString &title, const QString &text, const QString &details, QWidget *parent)
{
    VantuMessageBox box(parent);
    box.setWindowTitle(title);
    box.setIcon(QMessageBox::Warning);
    box.setText(text);
    box.setInformativeText(details);
    addOkButton(box);
    box.exec();
}

// Returns true only when the accept button was clicked; closing the box in another way counts as a
// refusal.
bool questionBox(const QString &title, const QString &text, const QString &acceptText,
                 const QString &rejectText, bool dangerous, QWidget *parent, bool offerDontAsk)
{
    // Answers remembered for this run only; only accepted answers are kept.
    static QMap<QString, bool> s_previousChoices;
    // Title, text and both button labels make up the key, so a question with other wording is
    // asked again.
    const QString key = title + text + acceptText + rejectText;
    // Only true is ever stored, so a remembered question returns true here without a box. Callers
    // that do not offer the choice always get the box.
    if (offerDontAsk && s_previousChoices.contains(key))
        return s_previousChoices.value(key);

    VantuMessageBox box(parent);
    QCheckBox *dontAsk = nullptr;
    if (offerDontAsk) {
        dontAsk = new QCheckBox(QStringLiteral("Don't ask next time."), &box);
        dontAsk->setStyleSheet(QStringLiteral("color:#aaa;margin:0.75em 0 0 0;"));
    }
    box.setWindowTitle(title);
    box.setIcon(dangerous ? QMessageBox::Warning : QMessageBox::Question);
    box.setText(text);
    QPushButton *accept = box.addButton(acceptText, QMessageBox::AcceptRole);
    QPushButton *reject = box.addButton(rejectText, QMessageBox::RejectRole);
    accept->setStyleSheet(QString::fromLatin1(dangerous ? RedButtonStyle : GreyButtonStyle));
    reject->setStyleSheet(QString::fromLatin1(GreyButtonStyle));
    // For a dangerous question the default is to reject, so pressing Enter by habit does not
    // confirm it.
    box.setDefaultButton(dangerous ? reject : accept);
    if (dontAsk)
        box.setCheckBox(dontAsk);
    box.exec();

    // The clicked button is compared because exec gives no standard button code for buttons added
    // with their own text.
    const bool accepted = box.clickedButton() == accept;
    // A refusal is not stored even with the box ticked; otherwise the action would stay blocked
    // for the rest of the run without a question.
    if (dontAsk && accepted && dontAsk->isChecked())
        s_previousChoices.insert(key, true);
    return accepted;
}

} // namespace qx::gui::util
