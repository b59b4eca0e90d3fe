// Whole node forms on a real X server, in the application's dark style: a camera, a transform
// (in both representations), a file texture and a layered material, saved as
// screenshots/form-<type>.png.
#include "vantu_gui/autoui/xformui.h"

#include "darkstylescope.h"
#include "formtest.h"
#include "screenshot.h"

#include <QPushButton>
#include <QScrollArea>

namespace qx::gui {
namespace {

using vantu_sdk::Node;

class NodeFormOnScreen : public test::AttrWidgetTest {
protected:
    // The form in a panel-sized window; its screenshot.
    QImage shoot(const Node &node, const QString &name)
    {
        // Sections as their definitions open them, not as an earlier form left a title.
        Expando::s_expanded.clear();
        test::TestEditor editor(&ctx);
        editor.setWindowTitle(name);
        editor.resize(480, 980);
        editor.showNode(node);
        return test::showAndGrab(editor, name);
    }
};

TEST_F(NodeFormOnScreen, CameraTransformTextureAndLayeredMaterial)
{
    if (!test::onRealScreen())
        GTEST_SKIP() << "needs a real X server";
    const test::DarkStyleScope dark;

    Node camera = make("camera", "camera1");
    in(camera, "lens")->setNode(make("thinLens", "lens1").get());
    in(camera, "resolution")->setVec2(vantu_sdk::Vec2d{1920, 1080});
    EXPECT_FALSE(shoot(camera, QStringLiteral("form-camera")).isNull());

    Node xform = make("xform", "table");
    vantu_sdk::Mat4d matrix = vantu_sdk::Mat4d::identity;
    matrix.m[0] = matrix.m[5] = matrix.m[10] = 2.0;
    matrix.m[12] = 10;
    matrix.m[14] = -3.5;
    vantu_sdk::Input(vantu_sdk::Input(in(xform, "steps")->input(uint64_t(0)))->input(String("xform")))
        ->setMat4(matrix);
    for (const char *child : {"leg1", "leg2", "top"})
        make("xform", child)->parentTo(xform.get());
    EXPECT_FALSE(shoot(xform, QStringLiteral("form-xform")).isNull());
    {
        // The same form with the matrix shown element by element.
        Xform4UI toggle(nullptr, vantu_sdk::Input(), &ctx, nullptr, &form);
        toggle.showMatUI();
        EXPECT_FALSE(shoot(xform, QStringLiteral("form-xform-matrix")).isNull());
        toggle.showXformUI();
    }

    Node texture = make("fileTexture", "wood");
    texture->setPath(String("textures"), String("oak"), String(".png"));
    EXPECT_FALSE(shoot(texture, QStringLiteral("form-filetexture")).isNull());

    Node blend = make("blendMaterial", "layered");
    in(blend, "materials")->appendElement();
    Node base = make("principled", "base");
    Node coat = make("glass", "coat");
    vantu_sdk::Input first(in(blend, "materials")->input(uint64_t(0)));
    vantu_sdk::Input second(in(blend, "materials")->input(uint64_t(1)));
    first[String("material")]->setNode(base.get());
    second[String("material")]->setNode(coat.get());
    second[String("opacity")]->setReal(35);
    const QImage shot = shoot(blend, QStringLiteral("form-layered"));
    ASSERT_FALSE(shot.isNull());
}

} // namespace
} // namespace qx::gui
