// The attribute widgets on a real X server, in the application's dark style: one row of each
// kind on real nodes, saved as screenshots/attrwidgets.png.
#include "vantu_gui/autoui/choiceui.h"
#include "vantu_gui/autoui/linkui.h"
#include "vantu_gui/autoui/rgbaui.h"
#include "vantu_gui/autoui/scalarui.h"
#include "vantu_gui/autoui/vec2ui.h"
#include "vantu_gui/autoui/vecspinui.h"

#include "attrwidgettest.h"
#include "darkstylescope.h"
#include "screenshot.h"
#include "vantu_sdk/output.h"

#include <QVBoxLayout>

namespace qx::gui {
namespace {

using vantu_sdk::Input;
using vantu_sdk::Node;

// Adds nothing to the base fixture, which supplies form, ctx, make() and in(); the subclass only
// gives these tests a suite name of their own.
class AttrWidgetsOnScreen : public test::AttrWidgetTest {};

TEST_F(AttrWidgetsOnScreen, OneRowOfEachKind)
{
    // Checked before any node or widget is made, so a run without a real screen ends as skipped,
    // not failed.
    if (!test::onRealScreen())
        GTEST_SKIP() << "needs a real X server";
    // Must stay a named local: a temporary would be destroyed at once, before the rows are built
    // and grabbed.
    const test::DarkStyleScope dark;
    Node camera = make("camera", "camera1");
    Node lens = make("lens", "lens1");
    in(camera, "lens")->setNode(lens.get());
    in(camera, "resolution")->setVec2(vantu_sdk::Vec2d{1920, 1080});
    Node grid = make("grid");
    // Linear 0.8 encodes to about 0.906 in sRGB, and 0.906 * 255 gives the 231 of red in the final
    // pixel check.
    in(grid, "color")->setRgba(math::RgbaT<double>{0.8, 0.3, 0.05, 1.0});
    Node warm = make("temperature", "warm");
    in(warm, "value")->setReal(3200);
    Node light = make("grid", "lit");
    // Gives the second RgbaUI row a connected input, beside the first one's plain stored colour.
    in(light, "background").connect(vantu_sdk::Output(warm->output(String("outColor"))));

    form.resize(520, 420);
    auto *layout = new QVBoxLayout(&form);
    // The form is each row's parent and deletes it, so the bare new needs no matching delete.
    layout->addWidget(new ScalarUI(nullptr, in(camera, "zoom"), &ctx, nullptr, &form));
    layout->addWidget(new ScalarUI(nullptr, in(warm, "value"), &ctx, nullptr, &form));
    layout->addWidget(new Vec2UI(nullptr, in(camera, "resolution"), &ctx, nullptr, &form));
    layout->addWidget(new Vec3UI(nullptr, in(make("mesh"), "boxSize"), &ctx, nullptr, &form));
    layout->addWidget(new RgbaUI(nullptr, in(grid, "color"), &ctx, nullptr, &form));
    layout->addWidget(new RgbaUI(nullptr, in(light, "background"), &ctx, nullptr, &form));
    layout->addWidget(new BoolUI(nullptr, in(make("dateTime"), "useDst"), &ctx, nullptr, &form));
    layout->addWidget(new EnumUI(nullptr, in(make("rampInOut"), "unit"), &ctx, nullptr, &form));
    layout->addWidget(new StringUI(nullptr, in(camera, "name"), &ctx, nullptr, &form));
    layout->addWidget(new NodeUI(nullptr, in(camera, "lens"), &ctx, nullptr, &form));
    // Set after the rows exist, so the StringUI row has to follow a change made outside it.
    in(camera, "name").setString(String("Main camera"));

    const QImage shot = test::showAndGrab(form, QStringLiteral("attrwidgets"));
    // Stops here on an empty grab, since counting pixels in a null image would mean nothing.
    ASSERT_FALSE(shot.isNull());
    // The colour swatch (0.8, 0.3, 0.05 linear, shown in sRGB) is on the screen.
    EXPECT_GT(test::pixelsNear(shot, QColor(231, 149, 63), 10), 200);
}

} // namespace
} // namespace qx::gui
