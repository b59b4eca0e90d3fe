#pragma once

#include "vantu_gui/sceneobserver.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/node.h"
#include "vantu_sdk/scene.h"

#include <QList>
#include <QString>
#include <QWidget>

class QGridLayout;
class QLabel;
class QPushButton;

namespace qx::gui {

class AppCtx;
class INodeEditor;
class SelectionManager;

// Node type, "." and input name: widgets for the same input of the same node type share what
// the user chose for it (decimals shown, ratio lock) for the rest of the run.
String attrKey(vantu_sdk::Input input);

// One row of the attribute form: the label column, the link naming the output that feeds the
// input, and the buttons that disconnect it or choose another. Subclasses add their value
// controls and keep them in step with the input in update().
class AttrUI : public QWidget {
    Q_OBJECT
public:
    AttrUI(INodeEditor *editor, vantu_sdk::Input input, AppCtx *ctx, SelectionManager *selMgr,
           QWidget *parent);
    ~AttrUI() override;

    virtual void update() = 0;
    virtual void updateInternal(vantu_sdk::Input changed);
    virtual void onNodeRemoved(vantu_sdk::Node node);

    bool showInputUI() const;
    void finishLayout();
    void updateOutputText();
    void setLabel(int index, const QString &text);
    void removeLabel(int index);
    // Opens an undo group on the context's scene for one edit gesture; popUndoGroup closes it.
    void pushUndoGroup();
    void popUndoGroup(const String &redoText, const String &undoText);
    // The menu of outputs that can feed the input, of existing nodes and of new ones; shown at
    // the browse button or the output link, whichever sent the request.
    void browseOutputs();

public Q_SLOTS:
    void outputLinkActivated(const QString &link);
    void outputBrowseClicked(bool checked);
    void outputClearClicked(bool checked);
    void prefsButtonClicked(bool checked);

protected:
    void resizeEvent(QResizeEvent *event) override;
    // The output link's text is elided again for its width whenever that changes.
    bool eventFilter(QObject *watched, QEvent *event) override;
    void refreshConnection();

    vantu_sdk::Input m_input;
    vantu_sdk::Node m_node;
    vantu_sdk::Scene m_scene;
    QGridLayout *m_mainGrid;
    QGridLayout *m_labelColumn;
    QLabel *m_firstLabel;
    QList<QLabel *> m_labels;
    QLabel *m_outputLink;
    QPushButton *m_browseButton;
    QPushButton *m_clearButton;
    QPushButton *m_prefsButton;
    int m_labelWidth = 0;
    QString m_labelText;
    QString m_outputText;
    AppCtx *m_ctx;
    SelectionManager *m_selMgr;
    INodeEditor *m_editor;
    SceneObserver m_observer;

private:
    // The scene whose undo group this row opened and has not closed yet: a row destroyed in
    // the middle of a gesture closes it, or the scene would fold every later edit into it.
    vantu_sdk::Scene m_openUndoScene{nullptr};
};

} // namespace qx::gui
