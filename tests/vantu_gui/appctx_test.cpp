#include "vantu_gui/appctx.h"

#include "support/logcapture.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/iscene.h"

#include <gtest/gtest.h>

namespace qx::gui {
namespace {

using vantu_sdk::Scene;

// A context that answers only with its scene.
class SceneOnly : public AppCtx {
public:
    explicit SceneOnly(Scene scene) : m_scene(std::move(scene)) {}

    Scene scene() override { return m_scene; }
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
        x = y = width = height = 0;
        return false;
    }
    void selectNode(String) override {}

private:
    Scene m_scene;
};

TEST(AppCtx, DisplaySpaceIsTheScenesOrSrgb)
{
    qx::test::LogCapture quiet;
    struct Case {
        const char *what;
        bool scene;
        bool settings;
        const char *space;
        const char *shown;
    };
    const Case cases[] = {
        {"no scene", false, false, nullptr, "sRGB"},
        {"no settings", true, false, nullptr, "sRGB"},
        {"an empty colour space", true, true, "", "sRGB"},
        {"a named colour space", true, true, "ACEScg", "ACEScg"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene = c.scene ? Scene() : Scene(nullptr);
        if (c.settings) {
            vantu_sdk::Node settings(scene->settings(true));
            ASSERT_TRUE(settings);
            settings.createInput(String("colorSpace"), vantu_sdk::AttrType::String)
                ->setString(String(c.space));
        }
        SceneOnly context(scene);
        EXPECT_STREQ(context.displaySpace().buf(), c.shown);
    }
}

} // namespace
} // namespace qx::gui
