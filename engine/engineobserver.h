#pragma once

#include "foundation/string.h"
#include "vantu_sdk/image.h"
#include "vantu_sdk/progress.h"
#include "vantu_sdk/scene.h"

namespace qx::vantu_sdk {

// What the engine facade tells its clients. pass names a render pass; the notifications the
// engine sends on its own (scene loaded, starting, stopped by abort or pause, errors of a
// start) carry the empty name. Called on the client's thread for the engine's own
// notifications, on renderer threads for forwarded ones and on the engine's image thread for
// images. An image's pixels are valid only during the call: copy them before returning.
class EngineObserver {
public:
    virtual ~EngineObserver() = default;

    virtual void onSceneLoaded(Scene scene) {}
    // The scene is about to be replaced.
    virtual void onSceneUnloaded(Scene scene) {}
    virtual void onStarting() {}
    virtual void onStarted(String pass) {}
    virtual void onStatus(String pass, String message) {}
    virtual void onError(String pass, String message) {}
    virtual void onProgress(String pass, Progress progress) {}
    virtual void onImage(String pass, Image image) {}
    virtual void onStopping(String pass) {}
    virtual void onStopped(String pass) {}
    // A wait asks the client to process its pending events without user input.
    virtual void doEvents() {}
};

} // namespace qx::vantu_sdk
