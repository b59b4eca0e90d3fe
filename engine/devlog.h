#pragma once

namespace qx::vantu {

namespace util {

// VANTU_DEV is exactly "1": extra diagnostics in the engine and the solvers. Read once.
bool devMode();
// VANTU_DEV2 is exactly "1" while devMode() is on: a second level of diagnostics. Read once.
bool devMode2();

} // namespace util

// VANTU_LOG_DEV is exactly "1": the developer log lines are written. Read once.
bool logDevEnabled();

// Developer log lines: logged at their level when logDevEnabled(), otherwise neither formatted
// nor buffered.
void logDevInfo(const char *format, ...) __attribute__((format(printf, 1, 2)));
void logDevWarning(const char *format, ...) __attribute__((format(printf, 1, 2)));
void logDevError(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace qx::vantu
