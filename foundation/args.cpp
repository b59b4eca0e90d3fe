/*
 * Turns the command line into trimmed words and compares them with a table of options, each
 * holding the exact spellings that select it. The constructor fills the table before it reads any
 * word, because matching searches that table. A word is split at its first colon into option and
 * value, and the option part must equal one of the stored spellings. Options added later are not
 * read by the constructor; callers query them with have or matches, which go through the words
 * again.
 */
#include "foundation/args.h"

#include "foundation/logging.h"

namespace qx {

Args::Args(int argc, const char *const *argv)
{
    add("v", "version", "", "Print application version to the console.");
    add("h", "help", "", "Print this help text.");
    add("i", "input", "path", "Input file path.");
    add("o", "output", "path", "Output file path.");

    // A null argv gives no words, and a null entry becomes an empty word, so the positions stay
    // those of argv.
    for (int i = 0; i < argc && argv; ++i)
        tokens.push_back(String(argv[i] ? argv[i] : "").trim());
    this->argc = int32_t(tokens.count());
    argvStorage.reserve(tokens.count() + 1);
    // These pointers lead into the texts of tokens, so tokens must not be changed afterwards.
    for (const String &token : tokens)
        argvStorage.push_back(const_cast<char *>(token.buf()));
    argvStorage.push_back(nullptr);
    this->argv = argvStorage.data;

    // The program path is tested too, but "/usr/bin/tool" equals no stored spelling. When an
    // option is repeated, the last one with a value wins.
    for (const String &word : tokens) {
        if (matches("version", word))
            version = true;
        if (matches("help", word))
            help = true;
        if (matches("input", word))
            input = pathValue(word, input);
        if (matches("output", word))
            output = pathValue(word, output);
    }

    // A path given alone is the input.
    if (input.isEmpty() && tokens.count() >= 2 && tokens[1].buf()[0] != '-')
        input = tokens[1];
}

void Args::add(const String &shortForm, const String &longForm, const String &valueHint,
               const String &helpText)
{
    Arg *arg = nullptr;
    for (Arg &existing : args) {
        if (existing.longForm == longForm) {
            logWarning("Redefining arg with long form: '%s'", longForm.buf());
            arg = &existing;
            break;
        }
        if (existing.shortForm == shortForm) {
            logWarning("Redefining arg with short form: '%s'", shortForm.buf());
            arg = &existing;
            break;
        }
    }
    if (!arg) {
        args.push_back(Arg());
        arg = &args.back();
    }

    arg->shortForm = shortForm;
    arg->longForm = longForm;
    arg->valueHint = valueHint;
    arg->helpText = helpText;
    StringVector forms;
    forms.push_back(String("-") + shortForm.toLower());
    forms.push_back(String("--") + longForm.toLower());
    forms.push_back(String("/") + shortForm.toLower());
    forms.push_back(String("/") + longForm.toLower());
    if (longForm == String("help"))
        forms.push_back("/?");
    arg->forms = forms;
}

bool Args::isArg(const String &word)
{
    const char first = word.buf()[0];
    return first == '-' || first == '/';
}

String Args::extractArg(const String &word)
{
    if (!isArg(word))
        return String();
    const char *text = word.buf();
    // Only the first colon separates, so "-i:C:/a.vsx" splits into "-i" and "C:/a.vsx".
    for (uint64_t i = 0; i < word.length(); ++i)
        if (text[i] == ':')
            return word.substring(0, i);
    return word;
}

String Args::extractValue(const String &word)
{
    if (!isArg(word))
        return String();
    const char *text = word.buf();
    for (uint64_t i = 0; i < word.length(); ++i)
        if (text[i] == ':')
            return word.substring(i + 1);
    return String();
}

const Args::Arg *Args::find(const String &name) const
{
    // Prefixes are dropped, so "--help" and "/help" both look up "help". The result points into
    // args and may dangle once add extends the table.
    const String stripped = name.trimChars("-").trimChars("/");
    if (stripped.isEmpty())
        return nullptr;
    for (const Arg &arg : args)
        if (arg.shortForm == stripped || arg.longForm == stripped)
            return &arg;
    return nullptr;
}

bool Args::matches(const String &name, const String &word) const
{
    const String option = extractArg(word);
    if (option.isEmpty())
        return false;
    // The name and the word may use different forms: "version" matches the word "-v" because the
    // entry lists all its spellings.
    const Arg *arg = find(name);
    return arg && arg->forms.contains(option);
}

bool Args::have(const String &name) const
{
    for (const String &word : tokens)
        if (matches(name, word))
            return true;
    return false;
}

String Args::pathValue(const String &word, const String &current)
{
    // Taking the option word itself as the path would later open a file called "-i".
    const String value = extractValue(word);
    // Both "-i" and "-i:" end up here.
    if (value.isEmpty()) {
        logWarning("Option '%s' has no value and is ignored; write it as '%s:<path>'.", word.buf(),
                   extractArg(word).buf());
        return current;
    }
    return value;
}

} // namespace qx
