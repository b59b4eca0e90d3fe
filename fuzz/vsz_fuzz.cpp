// The zipped scene reader on any bytes: the archive is expanded beside itself and its scene
// read.

#include "fuzzsupport.h"

#include "foundation/fs.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace qx;
    vantu_sdk::Scene scene = fuzz::sceneWithDefs();
    scene->read(String(fuzz::putFile("input.vsz", data, size).c_str()));
    // What an archive expanded to must not pile up over the runs.
    fs::removeTree(String((fuzz::scratchDir() + "/input").c_str()));
    return 0;
}
