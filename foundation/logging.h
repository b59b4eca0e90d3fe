#pragma once

#include "foundation/string.h"

#include <cstdarg>

namespace qx {

enum class LogType : int32_t { Info = 0, Warning = 1, Error = 2, Custom = 3 };

// One line kept in the start-up buffer.
struct LogEntry {
    LogType type = LogType::Info;
    String text;
};

// Called with the logging mutex held: a subscriber must not log, subscribe or unsubscribe.
using LogCallback = void (*)(void *context, LogType type, const char *text);

// Hands the line to the subscribers once the start-up buffer has been flushed to them;
// otherwise buffers it and prints it on standard output with its level prefix.
void logMessage(LogType type, const String &text);
void logMessage(LogType type, const char *format, ...) __attribute__((format(printf, 2, 3)));
void logMessagev(LogType type, const char *format, va_list args);

void logInfo(const char *format, ...) __attribute__((format(printf, 1, 2)));
void logWarning(const char *format, ...) __attribute__((format(printf, 1, 2)));
void logError(const char *format, ...) __attribute__((format(printf, 1, 2)));
void logCustom(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Logs the text centred in a line of '=' characters, at the Custom level.
void logBanner(const char *format, ...) __attribute__((format(printf, 1, 2)));
String bannerLine(const String &text);

void logSubscribe(void *context, LogCallback callback);
void logUnsubscribe(void *context);
// Hands the buffered start-up lines to the subscribers, once; from then on lines go only to
// subscribers while there are any.
void logFlushStartupEntries();

} // namespace qx
