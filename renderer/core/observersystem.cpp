#include "renderer/core/observersystem.h"

namespace qx::vantu {

bool ObserverSystem::addObserver(VantuObserver *observer)
{
    std::lock_guard<std::mutex> lock(observersMutex);
    if (!observer || observers.find(observer) >= 0)
        return false;
    observers.push_back(observer);
    return true;
}

void ObserverSystem::removeObserver(VantuObserver *observer)
{
    std::lock_guard<std::mutex> lock(observersMutex);
    for (int64_t i = observers.find(observer); observer && i >= 0; i = observers.find(observer))
        observers.extract(uint64_t(i));
}

bool ObserverSystem::hasObserver(VantuObserver *observer)
{
    std::lock_guard<std::mutex> lock(observersMutex);
    return observers.find(observer) >= 0;
}

} // namespace qx::vantu
