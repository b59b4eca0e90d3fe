#include "renderer/solvers/solver.h"

#include "foundation/logging.h"
#include "renderer/core/vantuobserver.h"
#include "renderer/scene/scene.h"

#include <cmath>
#include <exception>
#include <system_error>

namespace qx::vantu {

Solver::Solver(vantu_sdk::Node pass) : pass(std::move(pass)) {}

Solver::~Solver()
{
    joinRender();
}

void Solver::joinRender()
{
    if (m_thread.joinable())
        m_thread.join();
}

String Solver::passName() const
{
    return pass ? pass->name() : String("");
}

bool Solver::start(Scene &scene, uint64_t hash)
{
    // The previous run has ended (the queue waits for that), but its thread may not have
    // returned yet.
    joinRender();
    ended.store(false);
    stopRequested.store(false);
    abortRequested.store(false);
    failed.store(false);
    sceneHash = hash;
    sdkScene = scene.sdkScene;
    try {
        m_thread = std::thread([this, &scene] { run(scene); });
    } catch (const std::system_error &error) {
        logError("The solver for pass '%s' could not start its render thread: %s.",
                 passName().buf(), error.what());
        failed.store(true);
        ended.store(true);
        return false;
    }
    return true;
}

void Solver::run(Scene &scene)
{
    const String name = passName();
    observers.notifyObservers([&](VantuObserver *observer) { observer->onStart(name); });
    try {
        render(scene);
    } catch (const std::exception &error) {
        failed.store(true);
        const String message(error.what());
        observers.notifyObservers(
            [&](VantuObserver *observer) { observer->onError(name, message); });
    } catch (...) {
        failed.store(true);
        const String message("The render failed.");
        observers.notifyObservers(
            [&](VantuObserver *observer) { observer->onError(name, message); });
    }
    // Observers hear the end before anyone waiting for the ended flag goes on.
    observers.notifyObservers([&](VantuObserver *observer) { observer->onEnd(name); });
    ended.store(true);
}

void Solver::stopRequest()
{
    if (ended.load())
        return;
    // One flag test-and-set: a request from the render queue and one from the caller's
    // thread at the same moment still send one onStop.
    if (!stopRequested.exchange(true)) {
        const String name = passName();
        observers.notifyObservers([&](VantuObserver *observer) { observer->onStop(name); });
    }
}

void Solver::abortRequest()
{
    if (ended.load())
        return;
    if (!abortRequested.exchange(true)) {
        const String name = passName();
        observers.notifyObservers([&](VantuObserver *observer) { observer->onAbort(name); });
    }
}

vantu_sdk::Image Solver::currentImage() const
{
    auto *image = new vantu_sdk::impl::Image();
    const VsiBuffers &buffers = vsi.buffers;
    if (!buffers.linearImage.empty() && buffers.rgba8Image.width == buffers.linearImage.width &&
        buffers.rgba8Image.height == buffers.linearImage.height) {
        image->width = buffers.linearImage.width;
        image->height = buffers.linearImage.height;
        image->rgba = reinterpret_cast<const uint8_t *>(buffers.rgba8Image.data);
        image->rgb = reinterpret_cast<const float *>(buffers.linearImage.data);
    }
    return vantu_sdk::Image(image);
}

void Solver::notifyImage()
{
    std::lock_guard<std::mutex> lock(m_lock);
    const String name = passName();
    const vantu_sdk::Image image = currentImage();
    observers.notifyObservers([&](VantuObserver *observer) { observer->onImage(name, image); });
    if (!m_imageRequest.path.isEmpty()) {
        vsi.writeImage(m_imageRequest.path, m_imageRequest.bits, m_imageRequest.colorSpace);
        m_imageRequest = ImageRequest();
    }
}

void Solver::requestImage(const String &path, uint64_t bits, const String &colorSpace)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_imageRequest.path = path;
    m_imageRequest.bits = bits;
    m_imageRequest.colorSpace = colorSpace;
}

int32_t Solver::samplesAtLevel(int32_t level)
{
    return int32_t(std::ceil(std::exp(0.11090129024636576 * double(level)) * 15.262480865371288 -
                             16.05253505031644));
}

int32_t Solver::levelOf(uint64_t iterations)
{
    return int32_t(9.017027644840859 *
                   std::log(0.065520147662814 * double(iterations) + 1.0517644668592305));
}

} // namespace qx::vantu
