#pragma once

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace qx::test {

// Which of the memory pages holding some bytes are resident (mincore).
struct PageResidency {
    bool known = false;
    uint64_t pages = 0;
    uint64_t resident = 0;
    // An unknown residency counts as some: a test expecting none then fails.
    bool any() const { return !known || resident > 0; }
    bool all() const { return known && resident == pages; }
};

inline PageResidency pageResidency(const void *data, uint64_t bytes)
{
    PageResidency out;
    const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
    const uintptr_t begin = reinterpret_cast<uintptr_t>(data) / page * page;
    const uintptr_t end = reinterpret_cast<uintptr_t>(data) + bytes;
    std::vector<unsigned char> flags((end - begin + page - 1) / page);
    if (::mincore(reinterpret_cast<void *>(begin), end - begin, flags.data()) != 0)
        return out;
    out.known = true;
    out.pages = flags.size();
    for (unsigned char f : flags)
        out.resident += f & 1;
    return out;
}

// The pages of a buffer with data and count (a Vector2d).
template <class Buffer> PageResidency pageResidency(const Buffer &buffer)
{
    return pageResidency(buffer.data, uint64_t(buffer.count) * sizeof(*buffer.data));
}

// The page faults the calling thread has taken so far that needed no reading from a file.
inline uint64_t threadMinorFaults()
{
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return uint64_t(usage.ru_minflt);
}

} // namespace qx::test
