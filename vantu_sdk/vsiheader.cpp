// TEMPORARY STUB (branch only): replaced by the render-state header reader.
#include "vantu_sdk/vsiheader.h"

namespace qx::vantu {

bool VsiHeader::read(const String &, File, String *) { return false; }
bool VsiHeader::read(const String &, String *) { return false; }
bool VsiHeader::canResume(const vantu_sdk::Node &, uint64_t) const { return false; }
bool canResumeVsi(const String &, const vantu_sdk::Node &, uint64_t) { return false; }

} // namespace qx::vantu
