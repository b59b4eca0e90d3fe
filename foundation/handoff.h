#pragma once

// Marks for ThreadSanitizer where we hand work to the threads of a library built without it:
// TBB's workers run the parts of a loop, Embree's builders call a user geometry's bounds during
// a commit. Those libraries order the hand-over in their own atomics and futexes, which the
// sanitizer does not see, so without the marks what the caller wrote just before the call looks
// unordered with what the parts read, and what the parts wrote with what the caller reads after.
//
//     const HandOff handOff;
//     tbb::parallel_for(range, handOff.parts([&](const auto &r) { ... }));
//     handOff.join();  // once the call has returned
//
// A part sees what was done before the copy of the body that it runs was made (TBB copies the
// body into each task it hands out, on the thread that hands it out), and join sees what every
// part did. Two parts are not ordered with each other by the marks, so a race between parts of
// the same loop is still reported. One HandOff may serve several calls, each with its join.
// Without ThreadSanitizer all of it is empty and parts() gives the body back as it is.

#if defined(__SANITIZE_THREAD__)
#define QX_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QX_THREAD_SANITIZER 1
#endif
#endif

#ifdef QX_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

#include <utility>

namespace qx {

// The marks of hand-overs from one caller and of the way back to it.
class HandOff {
public:
    HandOff() : HandOff(nullptr) {}
    // Named by key where a part cannot reach this object (an Embree callback sees only its
    // geometry's user data; the key is then that pointer). The sanitizer keeps its marks for
    // the addresses key and key + 1 apart from the memory there, which is not touched; no lock
    // or atomic of ours may sit at either.
    explicit HandOff(const void *key) : m_key(key ? static_cast<const char *>(key) : m_marks) {}
    HandOff(const HandOff &) = delete;
    HandOff &operator=(const HandOff &) = delete;

    // For a call whose parts cannot be wrapped (a library's callbacks): the caller, right
    // before the call, hands over what it has done so far to each Part made with the key.
    void handOver() const { release(m_key); }

    // One part of a call marked by handOver, from its construction to its end on the thread
    // that runs it: it sees what was handed over, and the caller's join sees what it did.
    class Part {
    public:
        explicit Part(const void *key) : m_key(static_cast<const char *>(key)) { acquire(m_key); }
        ~Part() { release(m_key + 1); }
        Part(const Part &) = delete;
        Part &operator=(const Part &) = delete;

    private:
        const char *m_key;
    };

    // body with every call of it a part of the work handed over (a TBB loop's body, or a
    // reduction's join): it sees what was done before the copy it runs was made.
    template <class Body> auto parts(Body body) const
    {
#ifdef QX_THREAD_SANITIZER
        return Parts<Body>(m_key + 1, std::move(body));
#else
        return body;
#endif
    }

    // The caller, once the call that ran the parts has returned: it sees what they did.
    void join() const
    {
        acquire(m_key + 1);
    }

private:
#ifdef QX_THREAD_SANITIZER
    static void release(const char *address)
    {
        __tsan_release(const_cast<char *>(address));
    }
    static void acquire(const char *address)
    {
        __tsan_acquire(const_cast<char *>(address));
    }
#else
    static void release(const char *)
    {
    }
    static void acquire(const char *)
    {
    }
#endif

    // Each copy marks the hand-over at its own address, where the part that runs it picks it
    // up: the thread that made the copy handed that task over. A worker that splits the task
    // it took copies a body it has not run yet, so a copy first picks up what its original was
    // given.
    template <class Body> class Parts {
    public:
        Parts(const char *back, Body body) : m_back(back), m_body(std::move(body))
        {
            release(address());
        }
        Parts(const Parts &other) : m_back(picked(other).m_back), m_body(other.m_body)
        {
            release(address());
        }
        Parts &operator=(const Parts &) = delete;

        template <class... Arguments> decltype(auto) operator()(Arguments &&...arguments) const
        {
            acquire(address());
            const Back back{m_back};
            return m_body(std::forward<Arguments>(arguments)...);
        }

    private:
        // Gives what the part did back to the caller's join, also when it throws.
        struct Back {
            const char *address;
            ~Back() { release(address); }
        };
        const char *address() const { return reinterpret_cast<const char *>(this); }
        static const Parts &picked(const Parts &parts)
        {
            acquire(parts.address());
            return parts;
        }

        const char *m_back;
        Body m_body;
    };

    char m_marks[2] = {};
    const char *m_key;
};

} // namespace qx
