/*
 * Checks the qx::os functions for the last error, environment variables, the interface language,
 * localized items and dynamic loading. The error record ties much of it together: getEnv, setEnv,
 * dlOpen and dlSym leave a code, context and message there, and the tests read them back through
 * currentError before another call replaces them. That record, errno, the loader's pending text,
 * the environment and the C locale all outlive a single test, so tests set, clear or restore the
 * state they depend on. Language detection is settled once per process, so its cases run in child
 * processes that report through standard error.
 */
#include "foundation/os.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <locale.h>
#include <string>

// Found by the dynamic-loading tests in the program's own image.
extern "C" int qxOsTestExportedProcedure(int value)
{
    // C linkage keeps the name unmangled, so dlSym can find it by its plain spelling. The program
    // must also be linked with its symbols in the dynamic symbol table, or the lookup fails.
    return value + 1;
}

namespace os = qx::os;
using qx::String;

namespace {

const char *const TestVariable = "QX_OS_TEST_VARIABLE";

// Keeps the test's variable from leaking into later tests.
class OsEnvironment : public ::testing::Test {
protected:
    // Clearing beforehand matters too: a value inherited from the shell would break the null check
    // that opens GetAndSet.
    void SetUp() override { ::unsetenv(TestVariable); }
    void TearDown() override { ::unsetenv(TestVariable); }
};

std::string text(const String &s)
{
    // Passing the length keeps any embedded zero byte, where a copy from the pointer alone would
    // stop.
    return std::string(s.buf(), s.length());
}

} // namespace

TEST(OsCurrentError, SetTrimsAndClearEmpties)
{
    // Only the ends are trimmed; the space inside "broken pipe" stays.
    os::setCurrentError(7, "ctx", " \t broken pipe \r\n");
    os::ErrorInfo info = os::currentError();
    EXPECT_EQ(info.code, 7);
    EXPECT_EQ(info.context, String("ctx"));
    EXPECT_EQ(info.message, String("broken pipe"));
    EXPECT_EQ(os::currentErrorMessage(), String("broken pipe"));

    // A nonzero errno is planted so that the reset to 0 below is seen to come from
    // clearCurrentError.
    errno = EACCES;
    os::clearCurrentError();
    info = os::currentError();
    EXPECT_EQ(info.code, 0);
    EXPECT_EQ(info.context, String(""));
    EXPECT_EQ(info.message, String(""));
    EXPECT_EQ(errno, 0);
}

TEST(OsCurrentError, CaptureCombinesErrnoAndLoaderText)
{
    struct Case {
        const char *name;
        int errnoValue;
        bool loaderFailure;
    };
    const Case cases[] = {
        {"nothing pending", 0, false},
        {"errno only", ENOENT, false},
        {"loader only", 0, true},
        {"both", EACCES, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        os::clearCurrentError();
        std::string loaderText;
        if (c.loaderFailure) {
            EXPECT_EQ(::dlopen("/nonexistent/libqx_missing.so", RTLD_LAZY), nullptr);
            // dlerror would consume the text, so ask a second failing call for a copy.
            loaderText = ::dlerror();
            ::dlopen("/nonexistent/libqx_missing.so", RTLD_LAZY);
        }
        // Set after the dlopen calls, since a failing dlopen can change errno itself.
        errno = c.errnoValue;
        os::captureCurrentError("test");

        // strerror(0) still returns a text, so code 0 is mapped to an empty one. With both
        // failures pending the errno text comes first and the loader's follows in brackets, as in
        // "Permission denied [...]".
        std::string want = c.errnoValue ? std::strerror(c.errnoValue) : "";
        if (!loaderText.empty())
            want = want.empty() ? loaderText : want + " [" + loaderText + "]";
        const os::ErrorInfo info = os::currentError();
        EXPECT_EQ(info.code, c.errnoValue);
        EXPECT_EQ(text(info.context), "test");
        EXPECT_EQ(text(info.message), want);
    }
    // The loader text was consumed by the capture.
    EXPECT_EQ(::dlerror(), nullptr);
}

// The system's texts go into the program's English messages: English under a process set to
// another language too, the loader's as well as the C library's.
TEST(OsCurrentError, SystemTextsAreEnglishUnderAnotherLanguage)
{
    // Copied into a string because a later setlocale call may overwrite the buffer this one
    // returns.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    // A failed setlocale leaves the locale as it was, so skipping here needs no restore.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        GTEST_SKIP() << "no German locale here";
    const String enoent = os::errorText(ENOENT);
    os::clearCurrentError();
    EXPECT_EQ(::dlopen("/nonexistent/libqx_missing.so", RTLD_LAZY), nullptr);
    errno = EACCES;
    os::captureCurrentError("test");
    const String captured = os::currentErrorMessage();
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(text(enoent), "No such file or directory");
    EXPECT_EQ(text(captured), "Permission denied [/nonexistent/libqx_missing.so: cannot open "
                              "shared object file: No such file or directory]");
}

TEST_F(OsEnvironment, GetAndSet)
{
    EXPECT_TRUE(os::getEnv(TestVariable).isNull());
    EXPECT_EQ(os::currentError().context, String("getEnv"));

    EXPECT_EQ(os::setEnv(TestVariable, "first", true), 0);
    EXPECT_EQ(os::getEnv(TestVariable), String("first"));
    // A false overwrite flag still replaces the value.
    EXPECT_EQ(os::setEnv(TestVariable, "second", false), 0);
    EXPECT_EQ(os::getEnv(TestVariable), String("second"));
    // Read through the C library to show that setEnv changed the process environment itself.
    EXPECT_STREQ(::getenv(TestVariable), "second");

    // An empty value removes the variable.
    EXPECT_EQ(os::setEnv(TestVariable, "", true), 0);
    EXPECT_EQ(::getenv(TestVariable), nullptr);
    EXPECT_TRUE(os::getEnv(TestVariable).isNull());

    // Set but empty is the empty text, not the null string.
    ::setenv(TestVariable, "", 1);
    // The variable was set through the C library because os::setEnv would have removed it for an
    // empty value.
    const String empty = os::getEnv(TestVariable);
    EXPECT_FALSE(empty.isNull());
    EXPECT_EQ(empty, String(""));
}

TEST_F(OsEnvironment, EmptyNamesTouchNothing)
{
    // Empty and null names are turned away without recording anything, so this marker must survive
    // all three calls. An unset variable with a real name does record an error, as GetAndSet
    // shows.
    os::setCurrentError(3, "marker", "kept");
    EXPECT_TRUE(os::getEnv("").isNull());
    EXPECT_TRUE(os::getEnv(String()).isNull());
    EXPECT_EQ(os::setEnv("", "value", true), -1);
    const os::ErrorInfo info = os::currentError();
    EXPECT_EQ(info.code, 3);
    EXPECT_EQ(info.context, String("marker"));
    EXPECT_EQ(info.message, String("kept"));
}

TEST_F(OsEnvironment, RefusedSetIsRecorded)
{
    // setenv rejects a name containing an equals sign with EINVAL. The last check makes sure the
    // name was not split there, which would have created QX.
    EXPECT_EQ(os::setEnv("QX=BAD", "value", true), -1);
    const os::ErrorInfo info = os::currentError();
    EXPECT_EQ(info.code, EINVAL);
    EXPECT_EQ(info.context, String("setEnv"));
    EXPECT_EQ(text(info.message), std::strerror(EINVAL));
    EXPECT_EQ(::getenv("QX"), nullptr);
}

namespace {

// In the environment fields nullptr means unset while "" means set but empty, and the cases tell
// the two apart.
struct LocaleCase {
    const char *name;
    const char *devMode; // VANTU_DEV, or nullptr for unset
    const char *lcAll;
    const char *lcMessages;
    const char *lang;
    const char *want;
    const char *needsLocale; // the expected language needs this locale installed, else "en"
};

void setOrUnset(const char *name, const char *value)
{
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

// Meant for a death test's child: its environment changes end with the process, and they must come
// before the first currentLocale call, which fixes the answer. Output goes to stderr because that
// is the stream death tests match.
[[noreturn]] void printLanguageAndExit(const LocaleCase &c)
{
    setOrUnset("VANTU_DEV", c.devMode);
    setOrUnset("LC_ALL", c.lcAll);
    setOrUnset("LC_MESSAGES", c.lcMessages);
    setOrUnset("LANG", c.lang);
    std::fprintf(stderr, "language=[%s]\n", os::currentLocale().buf());
    std::exit(0);
}

bool localeInstalled(const char *name)
{
    // Probes by building a separate locale object, which leaves the process's own locale
    // unchanged.
    locale_t probe = ::newlocale(LC_MESSAGES_MASK, name, locale_t(0));
    if (probe)
        ::freelocale(probe);
    return probe != locale_t(0);
}

} // namespace

// The language is computed once per process, so each case runs in a freshly started copy of
// this program (the threadsafe style re-executes it instead of forking).
TEST(OsLocaleDeathTest, LanguageFollowsTheEnvironmentInDevMode)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Outside dev mode the answer is "en" whatever LANG says. In dev mode LC_ALL and LC_MESSAGES
    // each win over LANG, and an empty LC_ALL is passed over. French, German and Spanish shorten
    // to two letters, while nl_NL.UTF-8 is kept whole in lower case.
    const LocaleCase cases[] = {
        {"not dev mode", nullptr, nullptr, nullptr, "fr_FR.UTF-8", "en", nullptr},
        {"VANTU_DEV must be 1", "true", nullptr, nullptr, "fr_FR.UTF-8", "en", nullptr},
        {"LANG", "1", nullptr, nullptr, "fr_FR.UTF-8", "fr", "fr_FR.UTF-8"},
        {"nothing set is C", "1", nullptr, nullptr, nullptr, "c", nullptr},
        {"LC_ALL C", "1", "C", nullptr, "de_DE.UTF-8", "c", nullptr},
        {"LC_MESSAGES over LANG", "1", nullptr, "es_ES.UTF-8", "de_DE.UTF-8", "es", "es_ES.UTF-8"},
        {"empty LC_ALL is unset", "1", "", nullptr, "de_DE.UTF-8", "de", "de_DE.UTF-8"},
        {"other languages stay", "1", "nl_NL.UTF-8", nullptr, nullptr, "nl_nl.utf-8",
         "nl_NL.UTF-8"},
        {"unknown locale", "1", "xx_YY.UTF-8", nullptr, nullptr, "en", nullptr},
    };
    for (const LocaleCase &c : cases) {
        SCOPED_TRACE(c.name);
        // With fr_FR.UTF-8 installed the LANG case expects "fr", without it "en". Cases with no
        // needed locale keep their own value.
        const std::string want = !c.needsLocale || localeInstalled(c.needsLocale) ? c.want : "en";
        // The expected output is a regular expression, so the literal brackets are escaped. They
        // also pin both ends of the value, so "c" cannot match a longer name.
        EXPECT_EXIT(printLanguageAndExit(c), ::testing::ExitedWithCode(0),
                    "language=\\[" + want + "\\]");
    }
}

TEST(OsLocaleDeathTest, LanguageAndDevModeAreComputedOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The environment changes after the first answer. A recomputed language would be "en", as dev
    // mode would be off. devMode is called directly only after VANTU_DEV is gone, so dev=1 shows
    // its value was already fixed by the first currentLocale call.
    EXPECT_EXIT(
        {
            ::setenv("VANTU_DEV", "1", 1);
            ::setenv("LC_ALL", "C", 1);
            const String first = os::currentLocale();
            ::unsetenv("VANTU_DEV");
            ::setenv("LC_ALL", "POSIX", 1);
            std::fprintf(stderr, "first=[%s] later=[%s] dev=%d\n", first.buf(),
                         os::currentLocale().buf(), int(os::devMode()));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "first=\\[c\\] later=\\[c\\] dev=1");
}

TEST(OsLocalizedItem, FallsBackToTheInterfaceLanguageThenEnglish)
{
    const String current = os::currentLocale();
    // Must differ from the interface language, or the fallback cases could not tell the two
    // entries apart.
    const String other = current == String("de") ? String("fr") : String("de");
    qx::ds::HashMap<String, String> onlyOther;
    onlyOther.set(other, "other");
    // Each map copies the previous one and adds an entry, so every fallback step has a map where
    // it is the first to match.
    qx::ds::HashMap<String, String> withEnglish = onlyOther;
    withEnglish.set("en", "english");
    qx::ds::HashMap<String, String> withCurrent = withEnglish;
    withCurrent.set(current, "current");

    struct Case {
        const char *name;
        // Held by reference, so the maps must outlive the table.
        const qx::ds::HashMap<String, String> &items;
        String lang;
        const char *want;
    };
    const qx::ds::HashMap<String, String> none;
    // A language that no map contains: "es", or "nl" when the interface language is already "es".
    const String missing = current == String("es") ? String("nl") : String("es");
    const Case cases[] = {
        {"asked language", withCurrent, other, "other"},
        {"interface language", withCurrent, missing, "current"},
        {"english", withEnglish, missing, "english"},
        {"nothing matching", onlyOther, missing, ""},
        {"empty map", none, "auto", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const String item = os::localizedItem(c.items, c.lang);
        // A lookup with no match gives the empty text, not the null string.
        EXPECT_FALSE(item.isNull());
        EXPECT_EQ(text(item), c.want);
    }
    // Lookups insert nothing into the map.
    EXPECT_EQ(onlyOther.size(), 1u);
}

TEST(OsDynamicLoading, ProgramFindsItsOwnSymbols)
{
    // An empty name opens the program's own image. Success also records the context, with an empty
    // message.
    void *self = os::dlOpen("");
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(os::currentError().context, String("dlOpen"));

    struct Case {
        const char *name;
        void *handle;
    };
    for (const Case &c : {Case{"own image", self}, Case{"every image", nullptr}}) {
        SCOPED_TRACE(c.name);
        void *address = os::dlSym("qxOsTestExportedProcedure", c.handle);
        // Fatal on mismatch, because the next line calls through this address.
        ASSERT_EQ(address, reinterpret_cast<void *>(&qxOsTestExportedProcedure));
        EXPECT_EQ(reinterpret_cast<int (*)(int)>(address)(41), 42);
        EXPECT_EQ(os::currentError().message, String(""));
    }

    EXPECT_EQ(os::dlSym("qxOsTestNoSuchProcedure", self), nullptr);
    const os::ErrorInfo info = os::currentError();
    EXPECT_EQ(info.context, String("dlSym"));
    // Looks only for the symbol's name, since the wording around it belongs to the loader.
    EXPECT_NE(text(info.message).find("qxOsTestNoSuchProcedure"), std::string::npos);
    ::dlclose(self);
}

TEST(OsDynamicLoading, MissingLibraryLeavesTheLoaderText)
{
    EXPECT_EQ(os::dlOpen("/nonexistent/libqx_missing.so"), nullptr);
    const os::ErrorInfo info = os::currentError();
    EXPECT_EQ(info.context, String("dlOpen"));
    EXPECT_NE(text(info.message).find("/nonexistent/libqx_missing.so"), std::string::npos);
}
