/*
 * Checks how command-line words are split, matched and turned into the fields of Args. The static
 * helpers get bare words; the other tests build an Args from a Command, which owns the strings its
 * pointers refer to. Parsing happens in the constructor, while have() also answers for options
 * registered afterwards with add(), from the words the object has kept. Expected warnings are
 * compared as whole lines through a LogCapture created before the call that logs.
 */
#include "foundation/args.h"

#include "support/logcapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using qx::Args;
using qx::String;

namespace {

std::string str(const String &s)
{
    return s.buf();
}

// Builds the table from words as the process would pass them, the program path first.
struct Command {
    // The parameter hides the member and has been moved from by the time the body runs, so the
    // loop must read this->words. Pointers are taken only once the strings sit in their final
    // place.
    explicit Command(std::vector<std::string> words) : words(std::move(words))
    {
        for (const std::string &w : this->words)
            pointers.push_back(w.c_str());
    }
    int argc() const { return int(pointers.size()); }
    const char *const *argv() const { return pointers.data(); }

    // Must not change after construction; a copied Command would still point into the strings of
    // the original.
    std::vector<std::string> words;
    std::vector<const char *> pointers;
};

// The first colon splits option from value, so "-i:/tmp/a:b" keeps its later colon in "/tmp/a:b".
// Without a leading dash or slash both parts are empty, even for "a:b".
TEST(Args, ExtractsOptionAndValueFromWords)
{
    struct Case {
        const char *word;
        bool isArg;
        const char *arg;
        const char *value;
    };
    const Case cases[] = {
        {"-i:/tmp/a:b", true, "-i", "/tmp/a:b"},
        {"--input:x", true, "--input", "x"},
        {"/o:", true, "/o", ""},
        {"-r", true, "-r", ""},
        {"/?", true, "/?", ""},
        {"scene.vsx", false, "", ""},
        {"a:b", false, "", ""},
        {"", false, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(Args::isArg(c.word), c.isArg);
        EXPECT_EQ(str(Args::extractArg(c.word)), c.arg);
        EXPECT_EQ(str(Args::extractValue(c.word)), c.value);
    }
}

TEST(Args, WordsSelectAnOptionOnlyInItsExactLowerCaseForms)
{
    const Command command({"vantu"});
    const Args args(command.argc(), command.argv());
    struct Case {
        const char *name;
        const char *word;
        bool matches;
    };
    // One dash goes with the short form, two with the long form and a slash with either, so
    // "-help" and "--h" select nothing. The name may be short, long or prefixed, and a value after
    // the colon plays no part.
    const Case cases[] = {
        {"help", "-h", true},
        {"help", "--help", true},
        {"help", "/h", true},
        {"help", "/help", true},
        {"help", "/?", true},
        {"help", "-H", false},
        {"help", "-help", false},
        {"help", "--h", false},
        {"help", "h", false},
        {"version", "/?", false},
        {"input", "-i:x", true},
        {"--input", "-i:x", true},
        {"/input", "/input:x", true},
        {"i", "--input:x", true},
        {"input", "-I:x", false},
        {"input", "-input:x", false},
        {"input", "--i:x", false},
        {"unknown", "-unknown", false},
        {"", "-", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.word);
        EXPECT_EQ(args.matches(c.name, c.word), c.matches);
    }
}

TEST(Args, ReadsFlagsAndPathsFromTheCommandLine)
{
    struct Case {
        std::vector<std::string> words;
        const char *input;
        const char *output;
        bool version;
        bool help;
    };
    // A bare word right after the program path becomes the input, but not one behind the
    // unregistered "-r". A repeated option keeps its last value, and " -h \t" counts because words
    // are trimmed.
    const Case cases[] = {
        {{"vantu"}, "", "", false, false},
        {{"vantu", "scene.vsx"}, "scene.vsx", "", false, false},
        {{"vantu", "-r", "scene.vsx"}, "", "", false, false},
        {{"vantu", "-i:a.vsx", "b.vsx"}, "a.vsx", "", false, false},
        {{"vantu", "-i:a.vsx", "-i:b.vsx"}, "b.vsx", "", false, false},
        {{"vantu", "/input:a.vsx", "--output:out.png"}, "a.vsx", "out.png", false, false},
        {{"vantu", "-I:a.vsx"}, "", "", false, false},
        {{"vantu", "-o:/tmp/x:y.png"}, "", "/tmp/x:y.png", false, false},
        {{"vantu", " -h \t", "/V"}, "", "", false, true},
        {{"vantu", "--version", "/?"}, "", "", true, true},
    };
    for (const Case &c : cases) {
        std::string trace;
        for (const std::string &w : c.words)
            trace += "[" + w + "]";
        SCOPED_TRACE(trace);
        const Command command(c.words);
        const Args args(command.argc(), command.argv());
        EXPECT_EQ(str(args.input), c.input);
        EXPECT_EQ(str(args.output), c.output);
        EXPECT_EQ(args.version, c.version);
        EXPECT_EQ(args.help, c.help);
    }
}

TEST(Args, PathOptionWithoutValueIsIgnoredWithAWarning)
{
    struct Case {
        std::vector<std::string> words;
        const char *input;
    };
    const Case cases[] = {
        {{"vantu", "-i"}, ""},
        {{"vantu", "-i:"}, ""},
        {{"vantu", "-i:a.vsx", "--input"}, "a.vsx"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.words.back());
        const Command command(c.words);
        qx::test::LogCapture log;
        const Args args(command.argc(), command.argv());
        EXPECT_EQ(str(args.input), c.input);
        // The word is quoted as given while the hint is built from its option part, so "-i:" does
        // not get a second colon.
        EXPECT_EQ(log.lines(), "[WARN] Option '" + c.words.back() +
                                   "' has no value and is ignored; write it as '" +
                                   str(Args::extractArg(c.words.back().c_str())) + ":<path>'.\n");
    }
}

TEST(Args, KeepsTrimmedWordsAndANullTerminatedArgv)
{
    const Command command({" vantu ", "scene.vsx\r\n", "-mi"});
    const Args args(command.argc(), command.argv());
    ASSERT_EQ(args.argc, 3);
    ASSERT_EQ(args.tokens.count(), 3u);
    EXPECT_EQ(std::string(args.argv[0]), "vantu");
    EXPECT_EQ(std::string(args.argv[1]), "scene.vsx");
    EXPECT_EQ(std::string(args.argv[2]), "-mi");
    EXPECT_EQ(args.argv[3], nullptr);
    // Compares addresses, not texts: argv points into the tokens, so it is valid only as long as
    // they are.
    EXPECT_EQ(args.argv[1], args.tokens[1].buf());

    // A process may be started with no words at all.
    const Args none(0, nullptr);
    EXPECT_EQ(none.argc, 0);
    // Even without words there is an array holding the closing null, so argv[0] may be read.
    EXPECT_EQ(none.argv[0], nullptr);
    EXPECT_TRUE(none.input.isEmpty());
    EXPECT_FALSE(none.have("help"));
}

TEST(Args, AddRegistersOptionsAndRedefinesByLongThenShortForm)
{
    const Command command({"vantu", "-r", "-v"});
    Args args(command.argc(), command.argv());
    // The word "-r" is present, but no registered option has that form yet.
    EXPECT_FALSE(args.have("render"));

    args.add("r", "render", "", "Render.");
    EXPECT_TRUE(args.have("render"));
    EXPECT_TRUE(args.have("r"));
    // The constructor has registered four options, so the new one gets index 4.
    ASSERT_EQ(args.args.count, 5u);
    const qx::Args::Arg &render = args.args[4];
    ASSERT_EQ(render.forms.count(), 4u);
    EXPECT_EQ(str(render.forms[0]), "-r");
    EXPECT_EQ(str(render.forms[1]), "--render");
    EXPECT_EQ(str(render.forms[2]), "/r");
    EXPECT_EQ(str(render.forms[3]), "/render");
    EXPECT_EQ(args.args[1].forms.count(), 5u); // help also takes "/?"

    qx::test::LogCapture log;
    // The long form is already taken by entry 4, which is replaced in place. Its short form
    // becomes "x", so the word "-r" selects nothing any more.
    args.add("x", "render", "", "Render again.");
    EXPECT_EQ(log.lines(), "[WARN] Redefining arg with long form: 'render'\n");
    EXPECT_EQ(args.args.count, 5u);
    EXPECT_EQ(str(args.args[4].helpText), "Render again.");
    EXPECT_FALSE(args.have("render")) << "-r no longer selects it";

    log.clear();
    // No option is called "verbose" yet, but "v" belongs to the version option at index 0. That
    // entry is replaced, and the word "-v" now selects verbose.
    args.add("v", "verbose", "", "Talk more.");
    EXPECT_EQ(log.lines(), "[WARN] Redefining arg with short form: 'v'\n");
    EXPECT_EQ(args.args.count, 5u);
    EXPECT_EQ(str(args.args[0].longForm), "verbose");
    EXPECT_FALSE(args.have("version"));
    EXPECT_TRUE(args.have("verbose"));
}

TEST(Args, FormsAreLowerCasedWhileNamesCompareExactly)
{
    const Command command({"vantu", "-ab"});
    Args args(command.argc(), command.argv());
    args.add("AB", "Alpha", "", "Mixed case.");
    // The form made from "AB" is "-ab" and matches the word, while the name asked for must keep
    // its capitals.
    EXPECT_TRUE(args.have("AB"));
    EXPECT_TRUE(args.have("Alpha"));
    EXPECT_FALSE(args.have("ab"));
}

} // namespace
