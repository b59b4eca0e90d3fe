#pragma once

#include "vantu_gui/autoui/attrui.h"

#include <QColor>
#include <QComboBox>
#include <QPainterPath>
#include <QPen>
#include <QPlainTextEdit>

class QLineEdit;

namespace qx::gui {

class ToggleButton;

// A yes/no toggle for a Bool input; every toggle by the user is one write.
class BoolUI : public AttrUI {
    Q_OBJECT
public:
    BoolUI(INodeEditor *editor, vantu_sdk::Input input, AppCtx *ctx, SelectionManager *selMgr,
           QWidget *parent);
    void update() override;

Q_SIGNALS:
    void toggleChanged(bool value);

public Q_SLOTS:
    void toggleButtonToggled(bool value);

private:
    bool m_updating = true;
    ToggleButton *m_button = nullptr;
};

// A flat, rounded drop-down whose read-only text opens and closes the list on click.
class EnumComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit EnumComboBox(QWidget *parent);

    bool eventFilter(QObject *watched, QEvent *event) override;

    QPainterPath outline;
    QColor fillColor;
    QPen outlinePen;
    // From the list's showing until shortly after it hides: the click that closed it must
    // not open it again on release.
    bool popupOpen = false;

    // Shows the text whole when it fits, else elided in the middle; the tool tip always holds
    // the whole text.
    void showWhole(const QString &text);
    void fitText();
    QString wholeText;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
};

// A choice among the enum items of an Int, UInt, Real or String input.
class EnumUI : public AttrUI {
    Q_OBJECT
public:
    EnumUI(INodeEditor *editor, vantu_sdk::Input input, AppCtx *ctx, SelectionManager *selMgr,
           QWidget *parent);
    void update() override;

Q_SIGNALS:
    void currentIndexChanged(int index);

public Q_SLOTS:
    void comboBoxIndexChanged(int index);

private:
    bool m_updating = true;
    EnumComboBox *m_combo = nullptr;
};

// One line of text, written when editing finishes.
class StringUI : public AttrUI {
    Q_OBJECT
public:
    StringUI(INodeEditor *editor, vantu_sdk::Input input, AppCtx *ctx, SelectionManager *selMgr,
             QWidget *parent);
    void update() override;

Q_SIGNALS:
    void textChanged(const QString &text);

public Q_SLOTS:
    void lineEditEditingFinished();

private:
    bool m_updating = true;
    QLineEdit *m_lineEdit = nullptr;
};

// A plain-text editor that reports gaining and losing focus.
class PlainTextEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    using QPlainTextEdit::QPlainTextEdit;

Q_SIGNALS:
    void focusChanged(bool focused);

protected:
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
};

// Several lines of text, written when the editor loses focus.
class TextUI : public AttrUI {
    Q_OBJECT
public:
    TextUI(INodeEditor *editor, vantu_sdk::Input input, AppCtx *ctx, SelectionManager *selMgr,
           QWidget *parent);
    void update() override;

Q_SIGNALS:
    void textChanged(const QString &text);

public Q_SLOTS:
    void focusChanged(bool focused);

private:
    bool m_updating = true;
    PlainTextEdit *m_edit = nullptr;
};

} // namespace qx::gui
