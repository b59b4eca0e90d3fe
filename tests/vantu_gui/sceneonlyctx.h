/*
 * Gives tests an AppCtx whose only real content is the scene passed to the constructor. The other
 * methods do nothing or return null, empty or false, so code run against it can read the scene but
 * gets no window, undo history or region pick.
 */
#pragma once

#include "vantu_gui/appctx.h"

namespace qx::gui::test {

// A context that answers only with its scene.
class SceneOnly : public AppCtx {
public:
    explicit SceneOnly(vantu_sdk::Scene scene) : m_scene(std::move(scene)) {}

    vantu_sdk::Scene scene() override { return m_scene; }
    // Built on a null pointer, so it suits only tests that need no working engine.
    vantu_sdk::Engine engine() override { return vantu_sdk::Engine(nullptr); }
    QMainWindow *mainWindow() override { return nullptr; }
    void requestExitFullscreen() override {}
    void undo(unsigned long long) override {}
    void redo(unsigned long long) override {}
    StringVector undoItems() override { return {}; }
    StringVector redoItems() override { return {}; }
    void performRenderAction() override {}
    void performIprAction() override {}
    void setRgbStatus(math::RgbaT<double>) override {}
    void setResStatus(math::VecT<2, double>) override {}
    void setZoomStatus(double) override {}
    bool canPickRegion() const override { return false; }
    bool pickRegion(int &x, int &y, int &width, int &height) override
    {
        // The outputs are zeroed as well, so a caller that overlooks the false result still reads
        // defined values.
        x = y = width = height = 0;
        return false;
    }
    void selectNode(String) override {}

private:
    vantu_sdk::Scene m_scene;
};

} // namespace qx::gui::test
