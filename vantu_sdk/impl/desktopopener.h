#pragma once

#include "foundation/string.h"
#include "foundation/stringvector.h"

namespace qx::vantu_sdk::impl {

// Hands a file to the desktop's handler for its type (xdg-open). The command is started
// directly from an argument vector, never through a shell, so no path can smuggle in
// commands.
class DesktopOpener {
public:
    // Starts a command; false with the reason in error when it cannot be started.
    using Launch = bool (*)(const StringVector &arguments, String &error);

    // The argument vector that opens path: "xdg-open" and the path.
    static StringVector command(const String &path);
    // Starts command(path) without waiting for the handler.
    static bool open(const String &path, String &error);
    // Replaces how open starts its command (tests launch nothing); null restores spawn.
    static void setLaunch(Launch launch);
    // Runs arguments[0], looked up in PATH, with the arguments. Without wait the child is
    // reaped in the background; with wait the call returns whether it exited with status 0.
    static bool spawn(const StringVector &arguments, String &error, bool wait = false);
};

} // namespace qx::vantu_sdk::impl
