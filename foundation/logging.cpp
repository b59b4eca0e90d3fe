#include "foundation/logging.h"

#include "foundation/hashmap.h"
#include "foundation/vector.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace qx {

namespace {

struct LogState {
    std::mutex mutex;
    ds::Vector<LogEntry> startupEntries;
    ds::HashMap<void *, LogCallback> subscribers;
    bool startupEntriesFlushed = false;
};

// Never destroyed: static destructors of other units may still log at exit.
LogState &state()
{
    static LogState *s_state = new LogState();
    return *s_state;
}

void notifySubscribers(LogState &s, LogType type, const char *text)
{
    const ds::Vector<void *> contexts = s.subscribers.keys();
    for (void *context : contexts)
        s.subscribers.at(context)(context, type, text);
}

void logFormatted(LogType type, const char *format, va_list args)
{
    logMessage(type, String::formatv(format, args));
}

} // namespace

void logMessage(LogType type, const String &text)
{
    LogState &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.startupEntriesFlushed && !s.subscribers.empty()) {
        notifySubscribers(s, type, text.buf());
        return;
    }
    s.startupEntries.push_back(LogEntry{type, text});
    switch (type) {
    case LogType::Info: std::printf("[INFO] %s\n", text.buf()); break;
    case LogType::Warning: std::printf("[WARN] %s\n", text.buf()); break;
    case LogType::Error: std::printf("[ERROR] %s\n", text.buf()); break;
    case LogType::Custom: std::printf("%s\n", text.buf()); break;
    default: break;
    }
    std::fflush(stdout);
}

void logMessage(LogType type, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    logFormatted(type, format, args);
    va_end(args);
}

void logMessagev(LogType type, const char *format, va_list args)
{
    logFormatted(type, format, args);
}

#define QX_DEFINE_LOG_LEVEL(name, type)                                                        \
    void name(const char *format, ...)                                                         \
    {                                                                                          \
        va_list args;                                                                          \
        va_start(args, format);                                                                \
        logFormatted(type, format, args);                                                      \
        va_end(args);                                                                          \
    }
QX_DEFINE_LOG_LEVEL(logInfo, LogType::Info)
QX_DEFINE_LOG_LEVEL(logWarning, LogType::Warning)
QX_DEFINE_LOG_LEVEL(logError, LogType::Error)
QX_DEFINE_LOG_LEVEL(logCustom, LogType::Custom)
#undef QX_DEFINE_LOG_LEVEL

String bannerLine(const String &text)
{
    const uint64_t length = text.length();
    if (length >= 77)
        return String("==== ") + text + String(" ====");
    const String run(std::string((78 - length) / 2, '=').c_str());
    return run + String(" ") + text + String(" ") + run;
}

void logBanner(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const String text = String::formatv(format, args);
    va_end(args);
    logMessage(LogType::Custom, bannerLine(text));
}

void logSubscribe(void *context, LogCallback callback)
{
    LogState &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.subscribers.set(context, callback);
}

void logUnsubscribe(void *context)
{
    LogState &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.subscribers.remove(context);
}

void logFlushStartupEntries()
{
    LogState &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.startupEntriesFlushed)
        return;
    for (const LogEntry &entry : s.startupEntries)
        notifySubscribers(s, entry.type, entry.text.buf());
    s.startupEntries.reserve(0);
    s.startupEntriesFlushed = true;
}

} // namespace qx
