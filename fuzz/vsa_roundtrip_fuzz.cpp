// The text scene reader on any text, then the writer and the reader again on what the first
// reading made: a text that reads must be written so that it reads back.

#include "fuzzsupport.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace qx;
    vantu_sdk::Scene scene = fuzz::sceneWithDefs();
    // A copy that ends in a zero byte: a count of 0 tells String to measure the text.
    const std::string text(reinterpret_cast<const char *>(data), size);
    if (!scene->parse(String(text.c_str(), text.size())))
        return 0;
    const String path((fuzz::scratchDir() + "/roundtrip.vsa").c_str());
    if (!scene->write(path))
        return 0;
    vantu_sdk::Scene reread = fuzz::sceneWithDefs();
    // The writer's own output always reads.
    if (!reread->read(path))
        std::abort();
    return 0;
}
