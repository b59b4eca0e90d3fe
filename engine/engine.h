#pragma once

#include "foundation/refcounted.h"
#include "foundation/string.h"
#include "vantu_sdk/nodevector.h"
#include "vantu_sdk/scene.h"

#include <cstdint>

namespace qx::vantu_sdk {

class EngineObserver;

namespace impl {
class Engine;
}

// The engine facade through which clients drive rendering: it owns the renderer, keeps the
// renderer's private copy of the scene in step with the scene the client edits, and tells
// its observers about starts, progress, images and stops. Copies share one engine, which
// goes with the last handle.
class Engine : public RefersTo<IRefCounted> {
public:
    // A new engine with an empty scene and its update and image threads running; throws
    // std::system_error when a thread cannot be created.
    Engine();
    explicit Engine(impl::Engine *engine);

    // Adds an observer once; observers are not owned and must stay alive until they are
    // unsubscribed or the engine goes.
    void subscribe(EngineObserver *observer) const;
    // Removes an observer; once this returns no callback reaches it (calls in progress on
    // other threads are waited for).
    void unsubscribe(EngineObserver *observer) const;
    // Detaches the engine from scene's notifications (the engine no longer sees its edits).
    void unsubscribe(Scene scene) const;
    // Attaches the engine to the notifications of a scene besides the one it renders: edits of
    // its nodes that pass the filter reach the renderer's copy (by node name).
    void subscribe(Scene scene) const;
    // Makes scene the edited scene and gives the renderer a copy of it.
    void loadScene(Scene scene) const;
    // Renders the edited scene.
    void start() const;
    // Aborts the render and waits for it.
    void abort(bool wait = true) const;
    // Aborts (abortRender) or stops the render without waiting; edits are kept until the next
    // start.
    void pause(bool abortRender, bool unused = false) const;
    // Restricts the nodes whose value changes drive interactive updates; empty means all.
    void setFilter(const NodeVector &nodes) const;

    impl::Engine *engine() const;

    // The notices of the libraries the program uses, decompressed once from the copy stored
    // in the program; empty when it cannot be decompressed.
    static String thirdPartyLicenseInfo();
};

} // namespace qx::vantu_sdk

// The SDK's build time in seconds since 1970-01-01 UTC.
extern "C" uint64_t vantuSdkBuildDate();
