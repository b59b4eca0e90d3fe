#pragma once

namespace qx {

// VANTU_LOG_DEV is exactly "1": the developer log lines are written. Read once.
bool logDevEnabled();

// Developer log lines: logged at their level when logDevEnabled(), otherwise neither formatted
// nor buffered.
void logDevInfo(const char *format, ...) __attribute__((format(printf, 1, 2)));
void logDevWarning(const char *format, ...) __attribute__((format(printf, 1, 2)));
void logDevError(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace qx
