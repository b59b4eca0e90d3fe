#pragma once

#include <cstdint>

namespace qx {

// A block of size bytes on the C heap, released with std::free; null when there is no memory
// (or for size 0). Blocks of s_hugeBlockSize bytes and more start on a 2 MiB boundary and are
// offered to the kernel for transparent huge pages: filling fresh memory one 4 KiB page fault
// at a time costs more than reading a large scene buffer's bytes themselves.
void *allocateBlock(uint64_t size);

// The same, with every byte zero.
void *allocateZeroedBlock(uint64_t size);

inline constexpr uint64_t s_hugeBlockSize = uint64_t(4) << 20;

} // namespace qx
