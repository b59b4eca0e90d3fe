#pragma once

#include "foundation/string.h"
#include "foundation/stringvector.h"
#include "foundation/vector.h"

#include <cstdint>

namespace qx {

// The program's command line: the argument words, the table of known options and the values
// of the four options every start reads. An option is written -short, --long, /short or /long
// in lower case ("/?" also asks for help), with its value after a colon: -i:scene.vsx.
class Args {
public:
    // One registered option and the exact words that select it.
    struct Arg {
        String shortForm;
        String longForm;
        String helpText;
        String valueHint;
        StringVector forms;
    };

    // Registers version, help, input and output, then reads the words (argv[0] first).
    Args(int argc, const char *const *argv);
    // argv points into our own storage, so the table is never copied.
    Args(const Args &) = delete;
    Args &operator=(const Args &) = delete;

    // Registers an option; an option with the same long (else short) form is redefined.
    void add(const String &shortForm, const String &longForm, const String &valueHint,
             const String &helpText);

    // A non-empty word beginning with "-" or "/".
    static bool isArg(const String &word);
    // The option part of an option word (before the first ':'); empty for other words.
    static String extractArg(const String &word);
    // The value of an option word (after the first ':'); empty when there is none.
    static String extractValue(const String &word);

    // Whether word selects the option called name (-name, --name, /name and name alike).
    bool matches(const String &name, const String &word) const;
    // Whether any argument word selects the option called name.
    bool have(const String &name) const;

    int32_t argc = 0;
    // NULL-terminated, as C programs and Qt expect; the texts belong to tokens.
    char **argv = nullptr;
    StringVector tokens;
    ds::Vector<char *> argvStorage;
    String input;
    String output;
    bool version = false;
    bool help = false;
    ds::Vector<Arg> args;

private:
    const Arg *find(const String &name) const;
    // The value of a path option word; a word without a value leaves current unchanged.
    static String pathValue(const String &word, const String &current);
};

} // namespace qx
