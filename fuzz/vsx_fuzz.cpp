// The binary scene reader on any bytes.

#include "fuzzsupport.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace qx;
    vantu_sdk::Scene scene = fuzz::sceneWithDefs();
    scene->read(String(fuzz::putFile("input.vsx", data, size).c_str()));
    return 0;
}
