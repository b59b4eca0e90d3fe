// TEMPORARY STUB (branch only): replaced by the scene reader.
#include "vantu_sdk/impl/scene.h"

namespace qx::vantu_sdk::impl {

bool Scene::parse(const String &) { return false; }
bool Scene::read(const String &) { return false; }

} // namespace qx::vantu_sdk::impl
