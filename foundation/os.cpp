#include "foundation/os.h"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <locale.h>
#include <sys/resource.h>
#include <unistd.h>
#include <mutex>
#include <string>

namespace qx::os {

namespace {

// Lock order: s_envMutex may be held while s_currentErrorInfoMutex is taken, never the
// other way round.
std::mutex s_envMutex;
std::mutex s_currentErrorInfoMutex;

// Reached through a function so that static initialisers of other files may already record
// errors.
ErrorInfo &currentErrorInfo()
{
    static ErrorInfo s_currentErrorInfo;
    return s_currentErrorInfo;
}

// Keeps "no text" as the empty text, so that a cleared record compares equal to "".
String textOrEmpty(const String &text)
{
    return text.isNull() ? String("") : text;
}

// The locale that decides the language of messages, as the C library would choose it from
// the environment (LC_ALL, then LC_MESSAGES, then LANG); "C" when none is set, and the null
// string when the named locale is not installed.
String userLocaleName()
{
    String name;
    for (const char *variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        name = getEnv(variable);
        if (!name.isEmpty())
            break;
    }
    if (name.isEmpty())
        return String("C");
    // Probing with newlocale leaves the process locale alone.
    locale_t probe = newlocale(LC_MESSAGES_MASK, name.buf(), locale_t(0));
    if (!probe)
        return String();
    freelocale(probe);
    return name;
}

} // namespace

void setCurrentError(int64_t code, const String &context, const String &message)
{
    std::lock_guard<std::mutex> lock(s_currentErrorInfoMutex);
    ErrorInfo &info = currentErrorInfo();
    info.code = code;
    info.context = textOrEmpty(context);
    info.message = textOrEmpty(message.trim());
}

namespace {

// The C locale: the system's texts go into the program's own English messages, so they are
// taken in it whatever language the process was set to.
locale_t englishLocale()
{
    static const locale_t s_english = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return s_english;
}

} // namespace

EnglishSystemTexts::EnglishSystemTexts()
{
    if (const locale_t english = englishLocale())
        m_previous = static_cast<void *>(uselocale(english));
}

EnglishSystemTexts::~EnglishSystemTexts()
{
    if (m_previous)
        uselocale(static_cast<locale_t>(m_previous));
}

String errorText(int code)
{
    if (const locale_t english = englishLocale())
        return String(strerror_l(code, english));
    char buffer[256];
    // GNU strerror_r: the text may or may not be placed in buffer.
    return String(strerror_r(code, buffer, sizeof(buffer)));
}

void captureCurrentError(const String &context)
{
    const int code = errno;
    String text("");
    if (code != 0)
        text = errorText(code);
    // The loader words its text when it is asked for it, in the thread's locale.
    std::string loader;
    {
        const EnglishSystemTexts english;
        if (const char *pending = dlerror())
            loader = pending;
    }
    if (!loader.empty()) {
        const char *loaderText = loader.c_str();
        if (text.isEmpty())
            text = String(loaderText);
        else
            text = text + " [" + loaderText + "]";
    }
    std::lock_guard<std::mutex> lock(s_currentErrorInfoMutex);
    ErrorInfo &info = currentErrorInfo();
    info.code = code;
    info.context = textOrEmpty(context);
    info.message = textOrEmpty(text.trim());
}

void clearCurrentError()
{
    std::lock_guard<std::mutex> lock(s_currentErrorInfoMutex);
    ErrorInfo &info = currentErrorInfo();
    info.code = 0;
    info.context = String("");
    info.message = String("");
    dlerror();
    errno = 0;
}

ErrorInfo currentError()
{
    std::lock_guard<std::mutex> lock(s_currentErrorInfoMutex);
    return currentErrorInfo();
}

String currentErrorMessage()
{
    std::lock_guard<std::mutex> lock(s_currentErrorInfoMutex);
    return currentErrorInfo().message;
}

String getEnv(const String &name)
{
    if (name.isEmpty())
        return String();
    std::lock_guard<std::mutex> lock(s_envMutex);
    clearCurrentError();
    String value(std::getenv(name.buf()));
    captureCurrentError("getEnv");
    return value;
}

int setEnv(const String &name, const String &value, bool)
{
    if (name.isEmpty())
        return -1;
    std::lock_guard<std::mutex> lock(s_envMutex);
    clearCurrentError();
    const int result = value.isEmpty() ? unsetenv(name.buf()) : setenv(name.buf(), value.buf(), 1);
    captureCurrentError("setEnv");
    return result;
}

std::atomic<bool> s_useHighPriority{false};

bool devMode()
{
    static const bool s_devMode = getEnv("VANTU_DEV") == String("1");
    return s_devMode;
}

bool devMode2()
{
    if (!devMode())
        return false;
    static const bool s_devMode2 = getEnv("VANTU_DEV2") == String("1");
    return s_devMode2;
}

String currentLocale()
{
    static const String s_langIDs[] = {"en", "es", "fr", "de"};
    static const String s_locale = [] {
        String locale = userLocaleName();
        if (locale.isEmpty())
            locale = "en";
        // The interface follows the system language in developer mode only.
        if (!devMode())
            locale = "en";
        locale = locale.toLower();
        for (const String &id : s_langIDs) {
            if (locale.contains(id))
                return id;
        }
        return locale;
    }();
    return s_locale;
}

String localizedItem(const ds::HashMap<String, String> &items, const String &lang)
{
    if (const String *text = items.tryGet(lang))
        return *text;
    if (const String *text = items.tryGet(currentLocale()))
        return *text;
    if (const String *text = items.tryGet(String("en")))
        return *text;
    return String("");
}

void *dlOpen(const String &path)
{
    clearCurrentError();
    void *handle = dlopen(path.isEmpty() ? nullptr : path.buf(), RTLD_LAZY | RTLD_GLOBAL);
    captureCurrentError("dlOpen");
    return handle;
}

void *dlSym(const String &name, void *handle)
{
    dlerror();
    clearCurrentError();
    void *address = dlsym(handle ? handle : RTLD_DEFAULT, name.buf());
    captureCurrentError("dlSym");
    return address;
}

uint64_t memoryLimit()
{
    uint64_t limit = UINT64_MAX;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0)
        limit = uint64_t(pages) * uint64_t(pageSize);
    rlimit space{};
    if (::getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY &&
        uint64_t(space.rlim_cur) < limit)
        limit = uint64_t(space.rlim_cur);
    return limit;
}

} // namespace qx::os
