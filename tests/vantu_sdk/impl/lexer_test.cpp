#include "vantu_sdk/impl/lexer.h"

#include "support/scratchdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace qx::vantu_sdk::impl {
namespace {

using Type = Token::Type;

struct Expected {
    Type type;
    std::string text;
};

std::string str(const String &s)
{
    return std::string(s.buf(), s.length());
}

// Tokens up to and including the first Eof or Invalid one.
std::vector<Token> scanAll(Lexer &lexer)
{
    std::vector<Token> tokens;
    for (;;) {
        tokens.push_back(lexer.next());
        if (tokens.back().type == Type::Eof || tokens.back().type == Type::Invalid)
            return tokens;
    }
}

std::vector<Token> scan(const std::string &text)
{
    StringLexer lexer(String(text.data(), text.size()));
    return scanAll(lexer);
}

void expectTokens(const std::vector<Token> &tokens, const std::vector<Expected> &expected)
{
    ASSERT_EQ(tokens.size(), expected.size());
    for (size_t i = 0; i < tokens.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tokens[i].type, expected[i].type);
        EXPECT_EQ(str(tokens[i].text), expected[i].text);
    }
}

TEST(LexerTest, ScansEveryTokenKind)
{
    struct Case {
        std::string text;
        std::vector<Expected> tokens;
    };
    const Case cases[] = {
        {"", {{Type::Eof, "EOF"}}},
        {std::string(" \t\0\r\n\x01", 6), {{Type::Eof, "EOF"}}},
        {"camera camera1:",
         {{Type::Id, "camera"}, {Type::Id, "camera1"}, {Type::Colon, ":"}, {Type::Eof, "EOF"}}},
        {".steps[0].focalLen = 50f;",
         {{Type::Dot, "."},
          {Type::Id, "steps"},
          {Type::Brackets, "[0]"},
          {Type::Dot, "."},
          {Type::Id, "focalLen"},
          {Type::Equals, "="},
          {Type::Real, "50f"},
          {Type::Semicolon, ";"},
          {Type::Eof, "EOF"}}},
        {".a |= n.out;",
         {{Type::Dot, "."},
          {Type::Id, "a"},
          {Type::Pipe, "|"},
          {Type::Equals, "="},
          {Type::Id, "n"},
          {Type::Dot, "."},
          {Type::Id, "out"},
          {Type::Semicolon, ";"},
          {Type::Eof, "EOF"}}},
        {", ' / \\ + *",
         {{Type::Comma, ","},
          {Type::Apostrophe, "'"},
          {Type::Slash, "/"},
          {Type::Backslash, "\\"},
          {Type::Plus, "+"},
          {Type::Star, "*"},
          {Type::Eof, "EOF"}}},
        {"TRUE False NULL Nullable _x1",
         {{Type::True, "true"},
          {Type::False, "false"},
          {Type::Null, "null"},
          {Type::Id, "Nullable"},
          {Type::Id, "_x1"},
          {Type::Eof, "EOF"}}},
        // Number texts are not validated; the real markers decide the kind.
        {"-1.5e3 12bc 12abc 12g -inf inf 1e5 1e-5 5u 1-2",
         {{Type::Real, "-1.5e3"},
          {Type::Integer, "12bc"},
          {Type::Real, "12abc"},
          {Type::Integer, "12"},
          {Type::Id, "g"},
          {Type::Real, "-inf"},
          {Type::Id, "inf"},
          {Type::Integer, "1e5"},
          {Type::Integer, "1e-5"},
          {Type::Integer, "5u"},
          {Type::Integer, "1-2"},
          {Type::Eof, "EOF"}}},
        {"+1 .5",
         {{Type::Plus, "+"},
          {Type::Integer, "1"},
          {Type::Dot, "."},
          {Type::Integer, "5"},
          {Type::Eof, "EOF"}}},
        // Lists are normalised: items separated by single spaces, inner delimiters dropped.
        {"(1, 2,3 ) (1,,2) ( ) ((1 2)(3 4)) { 0.5\n 1 } {}",
         {{Type::Parens, "(1 2 3)"},
          {Type::Parens, "(1 2)"},
          {Type::Parens, "()"},
          {Type::Parens, "(1 2 3 4)"},
          {Type::Braces, "{0.5 1}"},
          {Type::Braces, "{}"},
          {Type::Eof, "EOF"}}},
        {"{.1.3.28.789cabcd} {(1 2) [3]}",
         {{Type::Braces, "{.1.3.28.789cabcd}"}, {Type::Braces, "{1 2 3}"}, {Type::Eof, "EOF"}}},
        {"[ * ] [*] [] [12]",
         {{Type::Brackets, "[ * ]"},
          {Type::Brackets, "[*]"},
          {Type::Brackets, "[]"},
          {Type::Brackets, "[12]"},
          {Type::Eof, "EOF"}}},
        // Strings keep their quotes and escapes; an escaped quote does not end them.
        {R"("a b" "" "say \"hi\"" "c:\\" "x\ny" "\n")",
         {{Type::String, R"("a b")"},
          {Type::String, R"("")"},
          {Type::String, R"("say \"hi\"")"},
          {Type::String, R"("c:\\")"},
          {Type::String, R"("x\ny")"},
          {Type::String, R"("\n")"},
          {Type::Eof, "EOF"}}},
        {"# vantu scene\r\n# version: 1\nx",
         {{Type::Comment, "# vantu scene"},
          {Type::Comment, "# version: 1"},
          {Type::Id, "x"},
          {Type::Eof, "EOF"}}},
        // Bytes above 0x7F separate tokens but stay inside strings and comments.
        {"a\xc3\xa9"
         "b \"\xc3\xa9\" #\xc3\xa9",
         {{Type::Id, "a"},
          {Type::Id, "b"},
          {Type::String, "\"\xc3\xa9\""},
          {Type::Comment, "#\xc3\xa9"},
          {Type::Eof, "EOF"}}},
        // 0xFF is a byte like the others above 0x7F: only the text running out ends it.
        {"a \xff b \"\xff\" #\xff", {{Type::Id, "a"}, {Type::Id, "b"}, {Type::String, "\"\xff\""},
                                   {Type::Comment, "#\xff"}, {Type::Eof, "EOF"}}},
        {"\"\xff", {{Type::Eof, "UNEXPECTED EOF while parsing STRING"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        expectTokens(scan(c.text), c.tokens);
    }
}

TEST(LexerTest, ReportsErrorsWithTheirPositions)
{
    struct Case {
        std::string text;
        Type type;
        std::string message;
    };
    const Case cases[] = {
        // The offending character is not consumed: the position is the one before it.
        {"a @", Type::Invalid, "INVALID TOKEN (1,2): '@'"},
        {"@", Type::Invalid, "INVALID TOKEN (1,0): '@'"},
        {"a\n  }", Type::Invalid, "INVALID TOKEN (2,2): '}'"},
        {"(1 x)", Type::Invalid, "INVALID PAREN LIST TOKEN (1,3): 'x'"},
        {"{1 \"a\"}", Type::Invalid, "INVALID BRACE LIST TOKEN (1,3): '\"'"},
        {"[a]", Type::Invalid, "INVALID BRACKET LIST TOKEN (1,1): 'a'"},
        {"[-1]", Type::Invalid, "INVALID BRACKET LIST TOKEN (1,1): '-'"},
        {"\"abc", Type::Eof, "UNEXPECTED EOF while parsing STRING"},
        {"(1 2", Type::Eof, "UNEXPECTED EOF while parsing PARENS"},
        {"{1 2", Type::Eof, "UNEXPECTED EOF while parsing BRACES"},
        {"[1", Type::Eof, "UNEXPECTED EOF while parsing BRACKETS"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const std::vector<Token> tokens = scan(c.text);
        EXPECT_EQ(tokens.back().type, c.type);
        EXPECT_EQ(str(tokens.back().text), c.message);
    }
}

TEST(LexerTest, StampsTokensWithTheirLastCharacter)
{
    const std::vector<Token> tokens = scan("ab cd;\r\n  \"x\ny\" (1\n2)\n");
    struct Position {
        int32_t line;
        int32_t column;
    };
    // A CR LF pair is one line break; the Eof token carries the position of the last
    // character consumed, the final line end.
    const Position expected[] = {{1, 2}, {1, 5}, {1, 6}, {3, 2}, {4, 2}, {4, 3}};
    ASSERT_EQ(tokens.size(), std::size(expected));
    for (size_t i = 0; i < tokens.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tokens[i].line, expected[i].line);
        EXPECT_EQ(tokens[i].column, expected[i].column);
    }

    const std::vector<Token> single = scan("x;\n");
    ASSERT_EQ(single.size(), 3u);
    EXPECT_EQ(single[2].type, Type::Eof);
    EXPECT_EQ(single[2].line, 1);
    EXPECT_EQ(single[2].column, 3);
}

TEST(LexerTest, EndOfInputRepeats)
{
    StringLexer lexer(String("\"cut"));
    EXPECT_EQ(str(lexer.next().text), "UNEXPECTED EOF while parsing STRING");
    for (int i = 0; i < 3; ++i) {
        const Token token = lexer.next();
        EXPECT_EQ(token.type, Type::Eof);
        EXPECT_EQ(str(token.text), "EOF");
    }
}

TEST(LexerTest, ReadsFiles)
{
    test::ScratchDir scratch;
    ASSERT_TRUE(scratch.ok());
    scratch.put("scene.vsa", "# vantu scene\r\nxform x:\r\n  .a = vec3(1, 2, 3);\r\n");

    File file;
    ASSERT_TRUE(
        file.open(String(scratch.path("scene.vsa").c_str()), File::Mode::Read, File::Format::Text));
    FileLexer lexer(file);
    expectTokens(scanAll(lexer), {{Type::Comment, "# vantu scene"},
                                  {Type::Id, "xform"},
                                  {Type::Id, "x"},
                                  {Type::Colon, ":"},
                                  {Type::Dot, "."},
                                  {Type::Id, "a"},
                                  {Type::Equals, "="},
                                  {Type::Id, "vec3"},
                                  {Type::Parens, "(1 2 3)"},
                                  {Type::Semicolon, ";"},
                                  {Type::Eof, "EOF"}});
    EXPECT_EQ(lexer.line(), 3);

    // Empty and unreadable files read as an empty text.
    scratch.put("empty.vsa", "");
    File empty;
    ASSERT_TRUE(empty.open(String(scratch.path("empty.vsa").c_str()), File::Mode::Read,
                           File::Format::Text));
    FileLexer emptyLexer(empty);
    expectTokens(scanAll(emptyLexer), {{Type::Eof, "EOF"}});

    File unopened;
    FileLexer unopenedLexer(unopened);
    expectTokens(scanAll(unopenedLexer), {{Type::Eof, "EOF"}});
}

// The lexer as it scans one character at a time, with none of the sources' shortcuts for
// long lists: the reference for them.
class CharacterLexer final : public Lexer {
public:
    explicit CharacterLexer(std::string source) : m_source(std::move(source))
    {
        m_atEnd = m_source.empty();
        m_lookahead = m_atEnd ? End : m_source[0];
    }
    char consume() override
    {
        const char c = advance();
        m_atEnd = size_t(m_position) >= m_source.size();
        m_lookahead = m_atEnd ? End : m_source[size_t(m_position)];
        return c;
    }
    uint64_t remaining() const override { return m_source.size() - size_t(m_position); }

private:
    std::string m_source;
};

// Scans the lexer to its end and compares every token, with its position, and the lexer's
// own position with those of the reference. How many lists the lexer left in place.
int expectScansLike(Lexer &lexer, const std::vector<Token> &expected, const Lexer &reference)
{
    int inPlace = 0;
    const std::vector<Token> got = scanAll(lexer);
    EXPECT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < std::min(got.size(), expected.size()); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].type, expected[i].type);
        EXPECT_EQ(str(got[i].fullText()), str(expected[i].text));
        EXPECT_EQ(got[i].line, expected[i].line);
        EXPECT_EQ(got[i].column, expected[i].column);
        inPlace += got[i].source != nullptr;
    }
    EXPECT_EQ(lexer.position(), reference.position());
    EXPECT_EQ(lexer.line(), reference.line());
    EXPECT_EQ(lexer.column(), reference.column());
    return inPlace;
}

TEST(LexerTest, FilesReadInChunksScanLikeTheSameTextInMemory)
{
    // Long number lists cross the file lexer's chunk boundaries, with line breaks, nesting,
    // separators, runs of blanks, a space before the closing brace and an invalid character
    // inside them; the tokens, their positions and the lexer's own position must be those of
    // the text scanned a character at a time, from a file and from memory alike.
    std::string text = "# header\r\nmesh m:\n  .triangles = vec3u[4]{";
    const char *const separators[] = {" ", "  ", "\n  ", ",", " \t ", "   "};
    for (int i = 0; text.size() < 200000; ++i)
        text += std::to_string(i * 7919 % 100003) +
                separators[i % 13 == 0 ? 2 : (i % 5 ? (i % 17 == 0 ? 1 : 0) : 3 + i % 3)];
    text += " };\n  .q = {1 2 ";
    text += "};\n  .p = vec3(1 (2) 3);\n";
    text += "  .x = {-1.5e-3 +2 0.1F nan inf";
    text.append(70000, '9');
    text += "};\n";
    const std::string invalid = text + "  .y = (1 2 $ 3);\n";
    const std::string ended = text + "  .z = 5;\xFF .w = 6;\n";
    // Characters close to those of numbers, in runs long enough to be looked at eight at once.
    const std::string slash = text + "  .v = {12345678 -1.5 12345678/12345678};\n";
    const std::string high = text + "  .v = {12345678 -1.5 123456\xB0 12345678};\n";

    test::ScratchDir scratch;
    ASSERT_TRUE(scratch.ok());
    for (const std::string &source : {text, invalid, ended, slash, high}) {
        scratch.put("scene.vsa", source);
        File whole, chunked;
        for (File *file : {&whole, &chunked})
            ASSERT_TRUE(file->open(String(scratch.path("scene.vsa").c_str()), File::Mode::Read,
                                   File::Format::Text));
        FileLexer fromFile(whole);
        FileLexer inChunks(chunked, 0);
        StringLexer inMemory(String(source.data(), source.size()));
        CharacterLexer reference(source);
        const std::vector<Token> expected = scanAll(reference);
        for (Lexer *lexer : {static_cast<Lexer *>(&fromFile), static_cast<Lexer *>(&inChunks),
                             static_cast<Lexer *>(&inMemory)}) {
            SCOPED_TRACE(lexer == &fromFile ? "file" : lexer == &inChunks ? "chunks" : "memory");
            const int inPlace = expectScansLike(*lexer, expected, reference);
            // The long list at the start is left where it stands, unless read as it goes.
            EXPECT_EQ(inPlace > 0, lexer != &inChunks);
        }
    }
}

TEST(LexerTest, ListsLeftInPlaceScanLikeOneCharacterAtATime)
{
    // Long lists are found by their closing brace and checked on several threads in parts of
    // a quarter megabyte: each case puts what could make that differ from a scan one
    // character at a time where the parts meet, at the ends, or across lines.
    std::string items;
    for (int i = 0; items.size() < 600000; ++i)
        items += std::to_string(i * 7919 % 100003) + (i % 3 ? " -0." : " ") + "5 ";
    const size_t middle = items.size() / 2;
    auto with = [&](size_t at, const std::string &text) {
        return items.substr(0, at) + text + items.substr(at);
    };
    struct Case {
        const char *name;
        std::string text;
        bool inPlace;
    };
    const Case cases[] = {
        {"plain", "x = {" + items + "};\ny;", true},
        {"at the very start", "{" + items + "} z", true},
        {"after a line break", "x =\n{" + items + "}\n;", true},
        {"line breaks", "x = {\r\n" + with(middle, "\n\n") + "\n}\t;", true},
        {"a line break in the last part only", "x = {" + with(items.size() - 3, "\r\n") + "};",
         true},
        {"separators and high bytes", "x = {" + with(middle, ", (1) [2]\t\x01\xC3\xA9") + "  ,}",
         true},
        {"a comment", "x = {" + with(middle, "# 1.5 nan\n") + "};", false},
        {"a string holding the brace", "x = {" + with(middle, "\"}\"") + "};", false},
        {"a bad character where two parts meet", "x = {" + with(middle, "x") + "};", false},
        {"a bad character before the brace", "x = {" + items + "@};", false},
        {"a bad character first", "x = {g" + items + "};", false},
        {"nested braces", "x = {" + with(middle, "{1 2}") + "};", false},
        {"the end marker", "x = {" + with(middle, "\xFF") + "};", false},
        {"no closing brace", "x = {" + items, false},
        {"a short list", "x = {1 2\n 3};", false},
    };
    test::ScratchDir scratch;
    ASSERT_TRUE(scratch.ok());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        scratch.put("scene.vsa", c.text);
        File file;
        ASSERT_TRUE(file.open(String(scratch.path("scene.vsa").c_str()), File::Mode::Read,
                              File::Format::Text));
        FileLexer fromFile(file);
        StringLexer inMemory(String(c.text.data(), c.text.size()));
        CharacterLexer reference(c.text);
        const std::vector<Token> expected = scanAll(reference);
        EXPECT_EQ(expectScansLike(fromFile, expected, reference) > 0, c.inPlace);
        EXPECT_EQ(expectScansLike(inMemory, expected, reference) > 0, c.inPlace);
    }
}

} // namespace
} // namespace qx::vantu_sdk::impl
