#pragma once

#include "vantu_gui/appctx.h"

#include <vector>

namespace qx::gui::test {

// The main window's services as a control test needs them: a scene, the undo and redo
// history as lists of labels, and a record of the undo and redo calls.
class FakeAppCtx : public AppCtx {
public:
    explicit FakeAppCtx(vantu_sdk::Scene scene = vantu_sdk::Scene(nullptr))
        : m_scene(std::move(scene))
    {
    }
    // Tests own their contexts (and subclasses of this one) through pointers to it.
    virtual ~FakeAppCtx() = default;

    vantu_sdk::Scene scene() override { return m_scene; }
    vantu_sdk::Engine engine() override { return vantu_sdk::Engine(nullptr); }
    QMainWindow *mainWindow() override { return nullptr; }
    void requestExitFullscreen() override {}
    void undo(unsigned long long steps) override { undoCalls.push_back(steps); }
    void redo(unsigned long long steps) override { redoCalls.push_back(steps); }
    StringVector undoItems() override { return items(undoLabels); }
    StringVector redoItems() override { return items(redoLabels); }
    void performRenderAction() override {}
    void performIprAction() override {}
    void setRgbStatus(math::RgbaT<double>) override {}
    void setResStatus(math::VecT<2, double>) override {}
    void setZoomStatus(double) override {}
    bool canPickRegion() const override { return false; }
    bool pickRegion(int &x, int &y, int &width, int &height) override
    {
        x = y = width = height = 0;
        return false;
    }
    void selectNode(String) override {}

    std::vector<unsigned long long> undoCalls;
    std::vector<unsigned long long> redoCalls;
    std::vector<const char *> undoLabels;
    std::vector<const char *> redoLabels;

private:
    static StringVector items(const std::vector<const char *> &labels)
    {
        StringVector list;
        for (const char *label : labels)
            list.push_back(String(label));
        return list;
    }

    vantu_sdk::Scene m_scene;
};

} // namespace qx::gui::test
