#pragma once

#include "foundation/vector.h"

#include <cstdint>

namespace qx {

// Compression of a stored block. The code is written into block headers as one digit.
enum class Compression : uint8_t { None = 0, Zlib = 1 };

// Compresses n bytes with zlib at the default level (with fast, zlib's fastest level: for
// large blocks of noisy numbers, which the default level packs barely better at several times
// the cost); with hex the result is the lower-case hexadecimal text of the stream (two
// characters per byte). Empty on failure.
ds::Vector<uint8_t> compress(const uint8_t *data, uint64_t n, bool hex, Compression compression,
                             bool fast = false);

// Inflates a zlib stream (given as hexadecimal text when hex is set). expectedSize is the
// first output size tried (0: the input length). Empty on failure or for empty input.
ds::Vector<uint8_t> decompress(const uint8_t *data, uint64_t n, bool hex, uint64_t expectedSize);

// The most bytes a zlib stream of the given length can inflate to; larger claims in a file
// header are corrupt.
uint64_t maxInflatedSize(uint64_t compressedBytes);

} // namespace qx
