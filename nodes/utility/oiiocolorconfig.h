#pragma once

// Private to the node library's .cpp files: the colour configuration they share.

#include <OpenImageIO/color.h>

namespace qx::nodes {

// The process-wide configuration (the OCIO environment variable's, or OpenImageIO's
// built-in one), made on first use. It caches the processors it creates, so one instance
// serves every thread.
const OIIO::ColorConfig &oiioConfig();

} // namespace qx::nodes
