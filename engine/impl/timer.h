#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace qx::vantu_sdk::impl {

// A thread that calls a callback every period milliseconds until it is stopped.
class Timer {
public:
    using Callback = std::function<void()>;

    // Starts the thread at once; throws std::system_error when the thread cannot be created,
    // and then nothing runs.
    Timer(uint64_t periodMs, Callback callback);
    // Stops the timer and waits for its thread.
    ~Timer();
    Timer(const Timer &) = delete;
    Timer &operator=(const Timer &) = delete;

    // Ends the loop and joins the thread: within one period plus the callback running. Later
    // calls return at once. Must not be called from the callback.
    void stop();

private:
    void run();

    uint64_t m_period;
    Callback m_callback;
    int32_t m_stop = 0;
    std::mutex m_mutex;
    std::thread m_thread;
};

} // namespace qx::vantu_sdk::impl
