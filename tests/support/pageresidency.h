#pragma once

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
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

// The kernel's flags of the mapping that holds an address ("VmFlags" of /proc/self/smaps: "hg"
// asks for huge pages, "nh" refuses them), or "?" when the mapping is not found.
inline std::string mappingFlags(const void *data)
{
    const uintptr_t at = reinterpret_cast<uintptr_t>(data);
    FILE *smaps = std::fopen("/proc/self/smaps", "r");
    if (!smaps)
        return "?";
    std::string flags = "?";
    bool inside = false;
    char line[512];
    while (std::fgets(line, sizeof line, smaps)) {
        unsigned long long begin = 0, end = 0;
        if (std::sscanf(line, "%llx-%llx ", &begin, &end) == 2 && std::strchr(line, '-') &&
            std::strchr(line, '-') < std::strchr(line, ' ')) {
            inside = at >= begin && at < end;
        } else if (inside && std::strncmp(line, "VmFlags:", 8) == 0) {
            flags = line + 8;
            break;
        }
    }
    std::fclose(smaps);
    return flags;
}

// Whether a mapping's flags (mappingFlags) hold one flag.
inline bool hasMappingFlag(const std::string &flags, const std::string &flag)
{
    std::istringstream words(flags);
    for (std::string word; words >> word;)
        if (word == flag)
            return true;
    return false;
}

// The page faults the calling thread has taken so far that needed no reading from a file.
inline uint64_t threadMinorFaults()
{
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return uint64_t(usage.ru_minflt);
}

} // namespace qx::test
