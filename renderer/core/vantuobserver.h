#pragma once

#include "foundation/string.h"
#include "vantu_sdk/image.h"
#include "vantu_sdk/progress.h"

namespace qx::vantu {

// What the renderer tells its clients, called on the renderer's threads. pass names the
// render-pass node concerned, empty when none is (the space-partition build). doEvents asks
// the client to process its pending events while a thread waits for rendering.
class VantuObserver {
public:
    virtual void onStart(const String &pass) = 0;
    virtual void onStatus(const String &pass, const String &status) = 0;
    virtual void onError(const String &pass, const String &message) = 0;
    virtual void onProgress(const String &pass, const vantu_sdk::Progress &progress) = 0;
    virtual void onImage(const String &pass, const vantu_sdk::Image &image) = 0;
    virtual void onPause(const String &pass) = 0;
    virtual void onStop(const String &pass) = 0;
    virtual void onAbort(const String &pass) = 0;
    virtual void onEnd(const String &pass) = 0;
    virtual void doEvents() = 0;

protected:
    // Observers are never deleted through this interface.
    ~VantuObserver() = default;
};

} // namespace qx::vantu
