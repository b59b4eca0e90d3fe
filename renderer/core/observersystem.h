#pragma once

#include "foundation/vector.h"

#include <mutex>

namespace qx::vantu {

class VantuObserver;

// A list of renderer observers with its own lock: what solvers and the space partition notify.
class ObserverSystem {
public:
    // Appends observer unless it is null or listed already; true when it was appended.
    bool addObserver(VantuObserver *observer);
    // Removes every occurrence of observer, keeping the order of the others.
    void removeObserver(VantuObserver *observer);
    bool hasObserver(VantuObserver *observer);
    // Calls notify on every observer of a copy of the list, in order, while holding the lock.
    template <class F> void notifyObservers(F &&notify)
    {
        std::lock_guard<std::mutex> lock(observersMutex);
        const ds::Vector<VantuObserver *> copy = observers;
        for (VantuObserver *observer : copy)
            notify(observer);
    }

    ds::Vector<VantuObserver *> observers;
    std::mutex observersMutex;
};

} // namespace qx::vantu
