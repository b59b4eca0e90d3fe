#pragma once

#include "foundation/bufref.h"
#include "foundation/string.h"
#include "foundation/stringvector.h"
#include "vantu_gui/autoui/inodeeditor.h"
#include "vantu_gui/iselectionobserver.h"
#include "vantu_gui/sceneobserver.h"
#include "vantu_gui/selectionmanager.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/node.h"
#include "vantu_sdk/nodeobserver.h"
#include "vantu_sdk/scene.h"

#include <QImage>
#include <QWidget>

class QEvent;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

namespace qx::gui {

class AppCtx;
class Expando;

// The 512 x 512 preview of a grating image of RGB triplets, read as a square of the largest
// side the buffer holds and sampled to fit; a null image for an empty buffer.
QImage gratingPreviewImage(const BufRef &buffer);

// The dock panel that shows and edits one node: a header with the node's icon, type and
// display name beside back and forward buttons over the panel's own selection history, above
// the node's form. Camera and settings nodes get a row of page buttons over their group,
// a camera's region a pick row, a grating filter its image. Nothing selected here leaves the
// panel.
class NodeEditor : public QWidget,
                   public ISelectionObserver,
                   public INodeEditor,
                   public vantu_sdk::NodeObserver {
    Q_OBJECT

public:
    NodeEditor(AppCtx *ctx, QWidget *parent);
    ~NodeEditor() override;

    // The scene whose nodes the panel looks up by name; clears the form and the history.
    void setScene(vantu_sdk::Scene scene);
    // Handed to the selection manager while _acceptSelection is true; ignored otherwise.
    void selectNode(String name, String source);
    void selectNodes(StringVector names, String source);

    bool event(QEvent *event) override;

    // Rebuilds the panel for the first name; the source is not looked at.
    void refresh() override;
    void onNodesSelected(StringVector names, String source) override;
    void disableDrawing() override;
    void enableDrawing() override;
    void onInputChanged(vantu_sdk::Input input) override;
    QLabel *iconLabel() const override;
    QLabel *typeLabel() const override;
    QLineEdit *nameEdit() const override;
    QGridLayout *attrsLayout() const override;
    vantu_sdk::Node selNode() const override;
    vantu_sdk::Scene workingScene() const override;
    AppCtx *appCtx() override;
    SelectionManager *selMgr() override;

    // Raised by one at every rebuild; a postNodesSelected of an older value is stale.
    qlonglong updateId() const { return _updateId; }

    // The Camera and Settings docks keep this false except around the one selectNode that
    // points them at their node.
    bool _acceptSelection = true;

public Q_SLOTS:
    void undoSelection();
    void redoSelection();
    // The deferred end of a rebuild: restores the scroll position unless a later rebuild came.
    void postNodesSelected(int vScroll, qlonglong updateID);

private:
    void updateLayout();
    void clearForm();
    void rename();
    void onSceneNodeAdded(const vantu_sdk::Node &node);
    void onSceneNodeRemoved(const vantu_sdk::Node &node);
    void onSceneNodeConverted(const vantu_sdk::Node &from, const vantu_sdk::Node &to);
    void onSceneInputChanged(const vantu_sdk::Input &input);
    void onSceneElementAddedOrRemoved(const vantu_sdk::Input &element);

    void addPageButton(QHBoxLayout *row, const vantu_sdk::Node &node);
    bool addCameraUI();
    void addSettingsUI();
    void addRegionUI();
    void pickRegion(vantu_sdk::Node region);
    void clearRegion(vantu_sdk::Node region);
    void updateGratingPreview();

    // Null until a grating filter is first shown.
    vantu_sdk::Scene _gratingScene{nullptr};
    vantu_sdk::Node _gratingNode;
    QLabel *_gratingPreviewLabel = nullptr;
    QScrollArea *_gratingPreviewArea = nullptr;
    Expando *_gratingPreviewSection = nullptr;
    vantu_sdk::Node _selNode;
    String _pendingName;
    vantu_sdk::Scene m_workingScene{nullptr};
    QGridLayout *m_mainLayout;
    QWidget *m_toolBar;
    QHBoxLayout *m_toolBarLayout;
    QScrollArea *m_scrollArea;
    QWidget *m_form = nullptr;
    QGridLayout *m_formGrid = nullptr;
    QHBoxLayout *m_pageRow = nullptr;
    QLabel *m_iconLabel;
    QLabel *m_typeLabel;
    QLineEdit *m_nameEdit;
    QPushButton *m_backButton;
    QPushButton *m_forwardButton;
    AppCtx *_appCtx;
    SelectionManager _selMgr;
    SceneObserver _sceneObserver;
    qlonglong _updateId = 0;
    // A rebuild for new or removed array elements is queued.
    bool _elementRefreshQueued = false;
};

} // namespace qx::gui
