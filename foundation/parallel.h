#pragma once

#include <cstdint>
#include <functional>

namespace qx {

// Runs work(part) for every part from 0 to parts - 1 on up to as many threads as the machine
// has cores, the calling thread among them, and returns when all are done. Parts are handed
// out in a fixed order, so which thread runs a part is all that varies. An exception thrown
// by work is thrown again here once every thread has finished (the one of the lowest thread).
void runInParallel(uint64_t parts, const std::function<void(uint64_t)> &work);

} // namespace qx
