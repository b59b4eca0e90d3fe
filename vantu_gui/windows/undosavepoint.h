#pragma once

#include "vantu_sdk/scene.h"

#include <cstdint>

namespace qx::gui {

// Where the scene's undo history stood when the scene was last saved or opened, so that
// undoing or redoing back to that step shows the scene as saved again.
class UndoSavePoint {
public:
    // The scene is as saved now.
    void mark(const vantu_sdk::Scene &scene);
    // An edit other than an undo or redo was made: a step recorded where the saved one had been
    // undone replaces it for good.
    void edited(const vantu_sdk::Scene &scene);
    // The steps back to the saved state are gone.
    void forget() { m_reachable = false; }
    // The history is at the saved step.
    bool reached(const vantu_sdk::Scene &scene) const;

private:
    uint64_t m_depth = 0;
    bool m_reachable = false;
};

} // namespace qx::gui
