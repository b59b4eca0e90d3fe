#pragma once

class QLayout;

namespace qx::gui::util {

// Deletes every widget and nested layout that layout holds, then the layout itself; null is
// ignored.
void clearLayout(QLayout *layout);

} // namespace qx::gui::util
