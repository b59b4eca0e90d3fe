// TEMPORARY STUB (branch only): replaced by the output and render-state paths.
#include "vantu_sdk/impl/scene.h"

namespace qx::vantu_sdk::impl {

String Scene::applyMacros(const String &text) const { return text; }
String Scene::location(bool) const { return m_location; }
String Scene::setLocation(const String &path)
{
    String previous = m_location;
    m_location = path;
    return previous;
}
String Scene::outputName(bool) const { return String(); }
String Scene::outputDir() const { return String(); }
String Scene::outputPath(const interfaces::INode *) const { return String(); }
int64_t Scene::numThreads(bool) const { return 1; }
String Scene::vsiPath(const interfaces::INode *) const { return String(); }
String Scene::vsiTempPath(const interfaces::INode *) const { return String(); }
bool Scene::canResumeVsi(const interfaces::INode *) const { return false; }

} // namespace qx::vantu_sdk::impl
