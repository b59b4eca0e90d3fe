#pragma once

#include "foundation/hashmap.h"
#include "foundation/string.h"
#include "foundation/stringvector.h"
#include "vantu_gui/appctx.h"
#include "vantu_sdk/progress.h"

#include <QFrame>
#include <QImage>
#include <QList>

#include <mutex>

class QAction;
class QGridLayout;
class QKeyEvent;
class QMenu;
class QMouseEvent;
class QToolBar;
class QToolButton;

namespace qx::gui {

class ImageViewer;
class RenderProgress;

// The render-pass view in the middle of the main window: one image viewer per render pass (the
// current pass's viewer is the one seen), a toolbar with a button per pass whose menu saves,
// copies or re-renders the pass, the progress strip and the Render and IPR buttons. Everything
// runs on the GUI thread; the engine reaches it through the window.
class RenderBuffer : public QFrame {
    Q_OBJECT

public:
    RenderBuffer(AppCtx *ctx, QWidget *parent);
    ~RenderBuffer() override;

    // A new image of a pass; the pass's viewer and button are made the first time it is seen,
    // and that pass becomes the current one.
    void setPass(String pass, const QImage &image);
    // Keeps the pass's progress and shows it when the pass is current or none is; an empty
    // pass name only shows it.
    void setProgress(String pass, vantu_sdk::Progress progress);
    void setStarting();
    // Makes the pass current when it has a viewer; the flag has no effect.
    void showPass(String pass, bool = false);
    // Removes every pass: viewers, buttons and progress.
    void clear();
    void center();
    // One-time teardown at window close; later calls do nothing.
    void shutDown();
    void updateRenderButtons(AppCtx::RenderState state);
    // The look of a render starting or stopping: both buttons disabled, drawn at once.
    void showButtonsDisabled();
    void enableModelNavigation();
    void disableModelNavigation();
    // Lets the user drag a rectangle on the current pass in a nested event loop and returns it
    // in render pixels (IPR images are shown at the settings' IPR scale). False, with all
    // outputs 0, without a current pass, when the drag left a corner unset, or when the viewer
    // went away meanwhile.
    bool pickRegion(int &x, int &y, int &w, int &h);
    // The save dialog of a pass: colour space and depth, then the file.
    void savePass(String pass);
    // Puts the image shown for the pass on the clipboard; nothing for an empty image.
    void copyPass(const String &pass);
    // Renders the pass again (or resumes it) with the pass node's current settings, then shows
    // it.
    void reRenderPass(const String &pass);

    // The parts the main window touches.
    QAction *_exitFullscreenAction = nullptr;
    QAction *_renderAction = nullptr;
    QToolButton *_renderButton = nullptr;
    QAction *_iprAction = nullptr;
    QToolButton *_iprButton = nullptr;
    RenderProgress *_progress = nullptr;
    qx::ds::HashMap<String, ImageViewer *> _viewers;
    String _currentPass;

Q_SIGNALS:
    // Part of the panels' selection protocol; the view itself selects nothing.
    void nodesSelected(StringVector nodeNames, String context);
    void keyPressed(int key, bool altDown, bool shiftDown, bool ctrlDown, bool &accepted);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    // Flushes a pending repaint of the frame before its contents change.
    void forceRepaint();
    QAction *makePassButton(const String &pass);
    void refreshReRender(QMenu *menu, const String &pass);
    void showProgress(const QString &pass, const vantu_sdk::Progress &progress);

    bool _shutDown = false;
    std::mutex _shutDownMutex;
    std::recursive_mutex _mutex;
    QGridLayout *_layout = nullptr;
    AppCtx *_appCtx = nullptr;
    // Exit full-screen, file, progress strip, Render, IPR: the actions that are no pass.
    QList<QAction *> _fixedActions;
    QToolBar *_toolbar = nullptr;
    QAction *_fileAction = nullptr;
    QAction *_progressAction = nullptr;
    qx::ds::HashMap<String, vantu_sdk::Progress> _passProgress;
};

} // namespace qx::gui
