#pragma once

#include "engine/engine.h"
#include "foundation/mathtypes.h"
#include "foundation/string.h"
#include "foundation/stringvector.h"
#include "vantu_sdk/scene.h"

class QMainWindow;

namespace qx::gui {

// The main window's services as panels and widgets see them: scene and engine, undo history,
// render actions, picking on the rendered image, selecting a node everywhere. The main window
// outlives every holder of the pointer; nobody deletes through it.
class AppCtx {
public:
    // Render activity, as the render buttons show it.
    enum RenderState {
        Idle = 0,
        IprRunning = 1,
        IprStarting = 2,
        Rendering = 3,
        // A production render starting or stopping.
        RenderingTransition = 4,
    };

    // The engine's scene at the moment of the call.
    virtual vantu_sdk::Scene scene() = 0;
    virtual vantu_sdk::Engine engine() = 0;
    virtual QMainWindow *mainWindow() = 0;
    virtual void requestExitFullscreen() = 0;
    // Steps through the scene's undo history, then updates the undo and redo buttons.
    virtual void undo(unsigned long long steps) = 0;
    virtual void redo(unsigned long long steps) = 0;
    // Empty without a scene.
    virtual StringVector undoItems() = 0;
    virtual StringVector redoItems() = 0;
    virtual void performRenderAction() = 0;
    virtual void performIprAction() = 0;
    virtual void setRgbStatus(math::RgbaT<double> rgba) = 0;
    virtual void setResStatus(math::VecT<2, double> resolution) = 0;
    virtual void setZoomStatus(double zoom) = 0;
    // True when the render view shows a pass with an image view.
    virtual bool canPickRegion() const = 0;
    // Lets the user drag a rectangle on the current pass's image (running a nested event
    // loop); false with all outputs 0 when there is no image.
    virtual bool pickRegion(int &x, int &y, int &width, int &height) = 0;
    // Selects the node of that name in every panel that shows its kind; unknown names do
    // nothing.
    virtual void selectNode(String name) = 0;

    // The colour space in which colours are shown: the scene's, "sRGB" without a scene or
    // when the scene names none.
    String displaySpace();

protected:
    ~AppCtx() = default;
};

} // namespace qx::gui
