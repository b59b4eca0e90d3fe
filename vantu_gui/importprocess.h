#pragma once

#include "vantu_gui/modelstream.h"

#include <cstdint>
#include <functional>
#include <string>

namespace qx::gui {

// The bounds of one model read in the reader process.
struct ImportLimits {
    uint64_t memoryBytes = 0; // address space of the reader; 0 for half the physical memory
    double seconds = 300.0;   // wall-clock time until the reader is stopped
    uint64_t streamBytes = 0; // size of the model the reader hands over; 0 for the memory bound
};

// The limits and the reader program every import uses; tests change them.
ImportLimits &importLimits();
// The model reader program: set explicitly, else "vantu_import" beside the running program.
std::string importHelperPath();
void setImportHelperPath(const std::string &path);

struct ModelReadResult {
    AiScenePtr model;  // the model when it was read
    std::string error; // why not, when it was not and the read was not cancelled
    bool cancelled = false;
};

// Reads the model file in the reader process with the post-processing flags, within the limits.
// keepGoing is called every few milliseconds while the reader works; it returns false to cancel
// the read, which stops the reader at once.
ModelReadResult readModelIsolated(const std::string &path, unsigned flags,
                                  const ImportLimits &limits,
                                  const std::function<bool()> &keepGoing);

} // namespace qx::gui
