// TEMPORARY STUB (branch only): replaced by the scene writer.
#include "vantu_sdk/impl/scene.h"

namespace qx::vantu_sdk::impl {

bool Scene::write(const String &) { return false; }

} // namespace qx::vantu_sdk::impl
