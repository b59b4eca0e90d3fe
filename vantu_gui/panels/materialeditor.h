#pragma once

#include "engine/engine.h"
#include "foundation/bufref.h"
#include "foundation/hashmap.h"
#include "foundation/mathtypes.h"
#include "foundation/string.h"
#include "foundation/stringvector.h"
#include "foundation/vector.h"
#include "vantu_gui/autoui/inodeeditor.h"
#include "vantu_gui/engineobserver.h"
#include "vantu_gui/iselectionobserver.h"
#include "vantu_gui/sceneobserver.h"
#include "vantu_gui/selectionmanager.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/node.h"
#include "vantu_sdk/nodevector.h"
#include "vantu_sdk/scene.h"

#include <QIcon>
#include <QWidget>

#include <cstdint>
#include <mutex>

class QCloseEvent;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QToolBar;
class QToolButton;
class QVBoxLayout;

namespace qx::gui {

class AppCtx;
class ImageViewer;

// The settings of the preview scene that always follow the document's settings node.
extern const ds::Vector<String> s_sharedSettings;

// A material's stored preview as previewInfo() reads it. The buffer view points into the
// material's "preview" input and is valid only until that input changes.
struct PreviewInfo {
    BufRefT<math::RgbT<unsigned char>> buf = emptyBuffer();
    uint64_t xres = 0;
    uint64_t yres = 0;
    uint64_t bpp = 0;
    String scene;

    // True when the buffer holds at least xres × yres packed RGB triples and neither size is 0,
    // so that an image of that size can be read from it.
    bool showable() const;

private:
    static BufRefT<math::RgbT<unsigned char>> emptyBuffer();
};

// The Material dock's panel: one material of the document at a time with its header, its
// related nodes and a live preview rendered by a second, interactive engine of its own on a
// preview scene built from the embedded scene "preview1". Every rendered image is shown and
// stored in the material's "preview" input together with the preview camera, so thumbnails and
// camera placements are saved with the scene.
class MaterialEditor : public QWidget, public ISelectionObserver, public INodeEditor {
    Q_OBJECT

public:
    MaterialEditor(AppCtx *appCtx, QWidget *parent);
    ~MaterialEditor() override;

    // A selection made elsewhere; only the sources "force" and "nodelist" have an effect.
    void selectNodes(StringVector names, String source);
    void selectNode(String name, String source);
    // Replaces the document: the panel empties, the material IPR goes off and the preview
    // engine stops with a new, empty preview scene.
    void setScene(vantu_sdk::Scene scene);
    // Tears the panel down once (close event, destructor, main window): later calls and every
    // later engine or scene event do nothing.
    void shutDown();

    void onNodesSelected(StringVector names, String source) override;

    void updateNameLabel() override;
    void refresh() override;
    QLabel *iconLabel() const override { return m_iconLabel; }
    QLabel *typeLabel() const override { return m_typeLabel; }
    QLineEdit *nameEdit() const override { return m_nameEdit; }
    QGridLayout *attrsLayout() const override { return m_formLayout; }
    vantu_sdk::Node selNode() const override { return _selNode; }
    vantu_sdk::Scene workingScene() const override { return m_workingScene; }
    AppCtx *appCtx() override { return m_appCtx; }
    SelectionManager *selMgr() override { return &_selMgr; }
    void disableDrawing() override;
    void enableDrawing() override;

    // The preview camera's placement and focus distance go into the shown material's
    // "preview" input (the main window calls it before it writes the scene).
    void storeCameraInPreview();
    // The preview camera takes the placement stored in the shown material, or the embedded
    // scene's placement (reloading the preview scene) when the material has none.
    void restoreCameraFromPreview();
    // Fills the preview scene with the embedded scene "preview1" (the only one; the name is
    // not looked at) and the render settings of the preview. The preview scene's definitions
    // are loaded by the first call after a document with definitions was set.
    void loadPreview(const String &name);
    PreviewInfo previewInfo() const;
    // The preview engine follows changes of these nodes, of the preview camera rig and of the
    // preview settings only.
    void setEngineFilter(const ds::Vector<vantu_sdk::Node> &nodes);
    void clearEngineFilter();
    // Renders the shown material on the preview sphere; errors are shown or logged.
    void startRender();
    // Starts a stopped preview when the material IPR is on and input belongs to what the
    // preview shows.
    void startRenderIfNecessary(vantu_sdk::Input input);
    // The IPR button and the viewer's camera navigation follow the switch.
    void updateRenderButton(bool unused = false);

    bool iprOn() const { return _iprOn; }
    vantu_sdk::Node material() const { return _material; }
    vantu_sdk::Engine previewEngine() const { return _engine; }
    // The preview engine's scene; empty after the shut-down.
    vantu_sdk::Scene previewScene() const;
    const vantu_sdk::NodeVector &engineFilter() const { return _engineFilter; }
    ImageViewer *preview() const { return _preview; }
    // The materials shown, oldest first; the shown one last.
    const ds::Vector<vantu_sdk::Node> &history() const { return _history; }

public Q_SLOTS:
    void undoSelection();
    void redoSelection();
    void postNodesSelected(int vScroll, qlonglong updateID);
    void startStopRender();
    void closeEvent(QCloseEvent *event) override;

protected:
    bool event(QEvent *event) override;

protected Q_SLOTS:
    // R over the preview puts the preview camera back at the embedded scene's placement.
    void keyPressed(int key, bool altDown, bool shiftDown, bool ctrlDown, bool &accepted);

private:
    ds::Vector<vantu_sdk::Node> relatedNodes() const;
    void rebuildRelated();
    void updateRelatedToolBar(bool rebuild);
    void updateUndoRedoSelectionButtons();
    void showLastOfHistory();
    void updateLayout();
    void rebuild(vantu_sdk::Node candidate, bool makeCurrent, const vantu_sdk::Node &previous);
    void clearForm();
    void commitDisplayName();
    void showStoredPreview();
    // A stamp of what the material renders: the contents of the material and of every node it
    // reads, its stored preview left out.
    uint64_t networkStamp() const;
    // Whether the shown material's stored image was rendered from the material as the scene
    // holds it now; false when this session has not rendered it since the document came.
    bool storedPreviewIsCurrent() const;
    void stopEngine();
    void onImage(const QImage &image);
    void onInputChanged(const vantu_sdk::Input &input);
    void onNodeAdded(const vantu_sdk::Node &node);
    void onNodeRemoved(const vantu_sdk::Node &node);
    void onNodeConverted(const vantu_sdk::Node &from, const vantu_sdk::Node &to);
    void onInputConnected(const vantu_sdk::Input &input);
    void connectEngineEvents();
    void connectSceneEvents();

    bool _iprOn = false;
    bool _startingRender = false;
    vantu_sdk::Scene m_workingScene;
    vantu_sdk::Node _selNode;
    vantu_sdk::Node _material;
    ds::HashMap<String, String> _lastSelected;
    // Per material name, the network stamp its stored image was rendered from: an undo, another
    // panel or a reload changes a material that is not shown, and its image then no longer
    // tells what it renders.
    ds::HashMap<String, uint64_t> _storedStamps;
    String _pendingName;
    ds::Vector<vantu_sdk::Node> _history;
    ds::Vector<vantu_sdk::Node> _redoHistory;
    ds::Vector<vantu_sdk::Node> _related;
    vantu_sdk::NodeVector _engineFilter;
    ImageViewer *_preview = nullptr;
    QWidget *m_headerBar = nullptr;
    QWidget *m_relatedBar = nullptr;
    QScrollArea *m_scrollArea = nullptr;
    QWidget *m_formWidget = nullptr;
    QLabel *m_iconLabel = nullptr;
    QLabel *m_typeLabel = nullptr;
    QLineEdit *m_nameEdit = nullptr;
    QPushButton *m_undoButton = nullptr;
    QPushButton *m_redoButton = nullptr;
    QToolBar *m_relatedToolBar = nullptr;
    QIcon m_startIcon;
    QIcon m_stopIcon;
    QToolButton *m_iprButton = nullptr;
    QVBoxLayout *m_mainLayout = nullptr;
    QHBoxLayout *m_headerLayout = nullptr;
    QHBoxLayout *m_relatedBarLayout = nullptr;
    QGridLayout *m_formLayout = nullptr;
    AppCtx *m_appCtx = nullptr;
    SelectionManager _selMgr;
    bool _materialChanged = false;
    vantu_sdk::Engine _engine;
    EngineObserver _engineObserver;
    SceneObserver _sceneObserver;
    bool _shutDown = false;
    std::mutex _shutDownMutex;
    int64_t _updateId = 0;
    vantu_sdk::Mat4d _defaultCameraXform = vantu_sdk::Mat4d::identity;
    double _defaultFocusDist = 0.0;
    // Set by a document with definitions until the preview scene has loaded its own, with the
    // document's folder that the preview then resolves its files in.
    bool _previewDefsPending = false;
    String _previewLocation;
};

} // namespace qx::gui
