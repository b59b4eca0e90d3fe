/*
 * Passes developer log lines on to logMessagev, but only when an environment variable, looked up
 * on the first call and remembered, switches them on.
 */
#include "foundation/devlog.h"

#include "foundation/logging.h"
#include "foundation/os.h"
#include "foundation/string.h"

#include <cstdarg>
#include <mutex>

namespace qx {

namespace {

std::mutex s_logDevMutex;
// Guarded by s_logDevMutex together with s_logDev, which means nothing until this is true.
bool s_logDevChecked = false;
bool s_logDev = false;

} // namespace

bool logDevEnabled()
{
    // Taken on each call, so threads logging at once cannot both do the lookup or see a half-made
    // answer.
    std::lock_guard<std::mutex> lock(s_logDevMutex);
    if (!s_logDevChecked) {
        s_logDevChecked = true;
        s_logDev = os::getEnv("VANTU_LOG_DEV") == String("1");
    }
    return s_logDev;
}

// Returning before va_start skips the formatting, but the caller's argument expressions have been
// evaluated by then, so costly ones still cost.
#define QX_DEFINE_LOG_DEV(name, type)                                                              \
    void name(const char *format, ...)                                                             \
    {                                                                                              \
        if (!logDevEnabled())                                                                      \
            return;                                                                                \
        va_list args;                                                                              \
        va_start(args, format);                                                                    \
        logMessagev(type, format, args);                                                           \
        va_end(args);                                                                              \
    }
QX_DEFINE_LOG_DEV(logDevInfo, LogType::Info)
QX_DEFINE_LOG_DEV(logDevWarning, LogType::Warning)
QX_DEFINE_LOG_DEV(logDevError, LogType::Error)
#undef QX_DEFINE_LOG_DEV

} // namespace qx
