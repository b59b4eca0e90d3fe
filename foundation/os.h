#pragma once

#include "foundation/hashmap.h"
#include "foundation/string.h"

#include <atomic>
#include <cstdint>

namespace qx::os {

// The last operating-system error recorded by a wrapped call: errno (or the code set by
// hand), the operation that recorded it and the system's text for it.
struct ErrorInfo {
    int64_t code = 0;
    String context{""};
    String message{""};
};

// The process-wide current-error record. Each wrapped system call clears it right before the
// call and captures it right after, so it describes the last wrapped call of any thread.
void setCurrentError(int64_t code, const String &context, const String &message);
// The system's text for an error number ("No space left on device"), in English whatever the
// process's locale.
String errorText(int code);
// While it lives, the C library words its texts for this thread in English (strerror and the
// libraries that call it, the dynamic loader): for the system's words that go into the
// program's own English messages.
class EnglishSystemTexts {
public:
    EnglishSystemTexts();
    ~EnglishSystemTexts();
    EnglishSystemTexts(const EnglishSystemTexts &) = delete;
    EnglishSystemTexts &operator=(const EnglishSystemTexts &) = delete;

private:
    void *m_previous = nullptr;
};
// Records errno with its strerror text and any pending dynamic-loader text.
void captureCurrentError(const String &context);
// Empties the record and discards errno and any pending dynamic-loader text.
void clearCurrentError();
ErrorInfo currentError();
String currentErrorMessage();

// The variable's value; the null string when it is unset, the empty text when set empty.
String getEnv(const String &name);
// Sets the variable, replacing any value (overwrite has no effect); an empty value removes
// it. 0 on success, -1 on failure.
int setEnv(const String &name, const String &value, bool overwrite = true);

// The user-interface language ("en", "es", "fr", "de", else the lower-cased locale name),
// computed once per process. Outside developer mode it is always "en".
String currentLocale();
// The text for lang, else for the user-interface language, else for "en", else the empty text.
String localizedItem(const ds::HashMap<String, String> &items, const String &lang);

// Opens a shared library, its symbols made global; an empty path opens the program itself.
// Null on failure, with the loader's text in the current error.
void *dlOpen(const String &path);
// The symbol's address in the library, or in every loaded image when handle is null.
void *dlSym(const String &name, void *handle);

// Set by the interactive application at start-up; production renders then announce their
// preparation. Atomic, as renderer threads read it.
extern std::atomic<bool> s_useHighPriority;

// Whether VANTU_DEV was "1" at the first call.
bool devMode();
// Whether VANTU_DEV2 was "1" at the first call while devMode() is on: a second level of
// developer output.
bool devMode2();

// The most bytes the process can hold in memory: the smaller of the machine's physical
// memory and the address-space limit; UINT64_MAX when neither is known.
uint64_t memoryLimit();

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QX_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QX_SANITIZED 1
#endif
#endif
// Built for AddressSanitizer or ThreadSanitizer, whose runtimes map shadow memory of many
// times the physical memory before main and handle running out of memory themselves.
#ifdef QX_SANITIZED
inline constexpr bool s_sanitized = true;
#else
inline constexpr bool s_sanitized = false;
#endif

} // namespace qx::os
