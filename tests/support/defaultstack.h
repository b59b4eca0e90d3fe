#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace qx::test {

// Runs work on a thread of its own with a stack of the given size; false when no thread could
// start.
inline bool onStack(size_t bytes, const std::function<void()> &work)
{
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    pthread_t thread;
    const bool started = pthread_attr_setstacksize(&attributes, bytes) == 0 &&
                         pthread_create(
                             &thread, &attributes,
                             [](void *argument) -> void * {
                                 (*static_cast<const std::function<void()> *>(argument))();
                                 return nullptr;
                             },
                             const_cast<std::function<void()> *>(&work)) == 0;
    pthread_attr_destroy(&attributes);
    if (started)
        pthread_join(thread, nullptr);
    return started;
}

// The same with the 8 MiB stack a program's threads get by default, whatever the limit of the
// shell that started the tests.
inline bool onDefaultStack(const std::function<void()> &work)
{
    return onStack(size_t(8) << 20, work);
}

} // namespace qx::test
