// TEMPORARY STUB (branch only): replaced by input file paths and resources.
#include "vantu_sdk/impl/scene.h"

namespace qx::vantu_sdk::impl {

String Scene::resolveInputPath(interfaces::INode *, bool) { return String(); }
bool Scene::resolveInputPaths(bool) { return true; }
StringVector Scene::allResources() { return StringVector(); }
StringVector Scene::referencedResources(bool) { return StringVector(); }
StringVector Scene::missingResources(bool) { return StringVector(); }
bool Scene::gatherResources(bool) { return true; }
StringVector listResources(Scene *, bool, bool, bool) { return StringVector(); }

} // namespace qx::vantu_sdk::impl
