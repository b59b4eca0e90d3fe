#pragma once

#include <QMessageBox>
#include <QString>

class QResizeEvent;
class QShowEvent;
class QWidget;

namespace qx::gui::util {

// The window a dialog belongs to: the given widget's window; without one the active window,
// else the program's main window. A box without an owner is placed by nobody: at the screen's
// corner, and under some window managers without a frame.
QWidget *dialogParent(QWidget *given);
// Centres a dialog that is about to show on its parent's window, within that window's screen.
void centreOnParent(QWidget *dialog);

// The application's message box: its window icon and a minimum size of 400 x 120 that a
// resize cannot undo; owned by dialogParent(parent) and shown centred on it.
class VantuMessageBox : public QMessageBox {
public:
    explicit VantuMessageBox(QWidget *parent);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
};

// Style sheets of a message box's push buttons: grey for ordinary answers, red for the one that
// destroys or discards something. Set on the button, never on the box.
extern const char *const GreyButtonStyle;
extern const char *const RedButtonStyle;

// A modal box with one "&OK" button. A text holding "\n\n" shows the part before the first one
// as the headline and the rest as the informative text.
void messageBox(const QString &title, const QString &text, QMessageBox::Icon icon, QWidget *parent);
void infoBox(const QString &title, const QString &text, QWidget *parent);
void errorBox(const QString &title, const QString &text, QWidget *parent);
// A warning with its text as given and details as the informative text.
void warningBox(const QString &title, const QString &text, const QString &details, QWidget *parent);
// A modal question; true when the accept button was clicked. A dangerous question shows the
// accept button red and makes the reject button the default. With offerDontAsk, an accepted
// answer given with "Don't ask next time." checked is returned without a box for the rest of
// the run by every question with the same four texts.
bool questionBox(const QString &title, const QString &text, const QString &acceptText,
                 const QString &rejectText, bool dangerous, QWidget *parent, bool offerDontAsk);

} // namespace qx::gui::util
