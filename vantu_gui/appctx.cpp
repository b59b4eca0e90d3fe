/*
 * Calls scene() once, so the null test and the read share one handle.
 */
#include "vantu_gui/appctx.h"

namespace qx::gui {

String AppCtx::displaySpace()
{
    const vantu_sdk::Scene current = scene();
    const String space = current ? current->colorSpace() : String("sRGB");
    return space.isEmpty() ? String("sRGB") : space;
}

} // namespace qx::gui
