#include "vantu_gui/appctx.h"

#include "sceneonlyctx.h"
#include "support/logcapture.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/iscene.h"

#include <gtest/gtest.h>

namespace qx::gui {
namespace {

using vantu_sdk::Scene;

using test::SceneOnly;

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
