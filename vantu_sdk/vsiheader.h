#pragma once

#include "foundation/file.h"
#include "foundation/string.h"
#include "foundation/vector.h"
#include "vantu_sdk/node.h"

#include <cstdint>

namespace qx::vantu {

// The header of a render-state file (".vsi"): what a render that wants to resume from the
// file checks before it reads the pass buffers that follow.
struct VsiHeader {
    char id[3] = {0, 0, 0};
    uint64_t version = 0;
    uint64_t sceneHash = 0;
    uint64_t iterations = 0;
    uint32_t previewXRes = 0;
    uint32_t previewYRes = 0;
    ds::Vector<uint8_t> preview;
    uint32_t xRes = 0;
    uint32_t yRes = 0;
    float samplingFactor = 0.0f;
    float sharpness = 0.0f;
    uint32_t flags = 0;
    uint32_t numHosts = 0;
    uint64_t idSolver = 0;

    // Opens file on path and reads the header; on success the file is left at the first
    // byte of the body. errorText, when given, receives the reason of a failure ("" on
    // success).
    bool read(const String &path, File file, String *errorText);
    // The same with a file of its own, closed again.
    bool read(const String &path, String *errorText);
    // Writes the header of the current layout (version 7, no preview: 67 bytes) with this
    // record's hash, iterations, resolution, sampling factor, sharpness, flags, run count and
    // solver id. The first write that fails ends it; errorText, when given, names the field.
    bool write(File &file, String *errorText) const;
    // Whether the pass may resume from a file with this header: its resume mode allows it,
    // and the solver, the camera resolution and (unless resuming by name) the scene hash
    // match.
    bool canResume(const vantu_sdk::Node &pass, uint64_t sceneHash) const;
    // Whether the file's hash is the scene's: sceneHash, or the hash that earlier builds gave
    // the pass's scene (see IScene::NameMetaRule), so that their render states resume.
    bool sameScene(const vantu_sdk::Node &pass, uint64_t sceneHash) const;
};

// Whether the render-state file at path can be read and the pass may resume from it.
bool canResumeVsi(const String &path, const vantu_sdk::Node &pass, uint64_t sceneHash);

} // namespace qx::vantu
