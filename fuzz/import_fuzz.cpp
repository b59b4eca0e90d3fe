// libFuzzer harness of the model import's window side: the bytes stand for what the model
// reader process hands the window. Whatever they are, reading them back and importing the model
// they hold must end with an error or a scene, never with a crash or a read out of bounds. The
// seeds are the streams the reader makes of the import tests' model files (import_fuzz_seeds).

#include "foundation/string.h"
#include "vantu_gui/import.h"
#include "vantu_gui/modelstream.h"
#include "vantu_sdk/node.h"
#include "vantu_sdk/scene.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string error;
    const qx::gui::AiScenePtr model =
        qx::gui::readModelStream(reinterpret_cast<const char *>(data), size, error);
    if (!model)
        return 0;
    qx::vantu_sdk::Scene scene;
    if (!scene.loadDefs(qx::String()))
        return 0;
    qx::vantu_sdk::Node root;
    qx::gui::importModelScene(*model, qx::String("/fuzz/model.obj"), scene, root, nullptr);
    return 0;
}
