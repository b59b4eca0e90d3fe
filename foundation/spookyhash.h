#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

// Bob Jenkins' SpookyHash V2, 128-bit form. hash1 and hash2 carry the two seeds in and the
// two result words out. Values hashed with it are stored in files and decide iteration
// orders, so it must match the published algorithm bit for bit.
void spookyHash128(const void *message, size_t length, uint64_t *hash1, uint64_t *hash2);

} // namespace qx
