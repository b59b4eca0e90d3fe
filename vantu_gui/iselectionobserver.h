#pragma once

#include "foundation/string.h"
#include "foundation/stringvector.h"

namespace qx::gui {

// Told about every selection of a SelectionManager; source says where it came from, so an
// observer can skip its own echo.
class ISelectionObserver {
public:
    virtual void onNodesSelected(StringVector nodeNames, String source) = 0;

protected:
    ~ISelectionObserver() = default;
};

} // namespace qx::gui
