#pragma once

#include "foundation/file.h"
#include "foundation/string.h"
#include "foundation/vector.h"

#include <cstdint>
#include <string>

namespace qx::vantu_sdk::impl {

// One token of a text scene. Numbers, strings and lists keep their raw text; the value
// readers interpret it. Line and column are those of the token's last character.
struct Token {
    enum class Type : int32_t {
        Eof = 0,
        Invalid = 1,
        Id = 2,
        Integer = 3,
        Real = 4,
        Comment = 5,
        Braces = 6,
        Parens = 7,
        Brackets = 8,
        String = 9,
        Dot = 15,
        Comma = 16,
        Colon = 17,
        Semicolon = 18,
        Apostrophe = 19,
        Slash = 21,
        Backslash = 22,
        Equals = 29,
        Plus = 30,
        Star = 32,
        Pipe = 33,
        True = 35,
        False = 36,
        Null = 37,
    };

    Type type = Type::Eof;
    String text;
    int32_t line = 0;
    int32_t column = 0;
};

// The tokenizer of text scenes over a character source. Line and column always give the
// 1-based position of the most recently consumed character; the byte 0xFF ends the input.
class Lexer {
public:
    // The lookahead value that marks the end of the input.
    static constexpr char End = char(0xFF);

    virtual ~Lexer() = default;

    // Consumes the lookahead character and returns it.
    virtual char consume() = 0;
    // About how many characters follow the lookahead; only a hint for reserving room.
    virtual uint64_t remaining() const = 0;

    // Scans the next token, skipping blanks before it. At the end of the input every call
    // gives an Eof token "EOF"; a character that starts no token gives an Invalid token and
    // stays unconsumed.
    Token next();

    static bool isNumberChar(char c);
    // Whether an identifier reads as one of the value words true, false and null (in any
    // letter case) instead of as a name.
    static bool isKeyword(const String &text);

    char lookahead() const { return m_lookahead; }
    int32_t position() const { return m_position; }
    int32_t line() const { return m_line; }
    int32_t column() const { return m_column; }

protected:
    // Moves the lookahead into the consumed slot and counts it; the source then loads the
    // next lookahead.
    char advance();

    // A token of one consumed character.
    Token token(Token::Type type);
    Token token(Token::Type type, const std::string &buffer);
    Token unexpectedEof(const char *what);
    Token invalidListToken(const char *what);
    // One step of collecting a ( ) or { } list into buffer.
    void list(std::string &buffer, char open, char close);
    // Consumes the run of number characters at the lookahead into buffer, as consume() one
    // at a time would. A source may take more in one piece, as list() would take it a
    // character at a time: further runs each after a single space (number lists are long).
    virtual void consumeNumberRun(std::string &buffer);
    // Appends the list items from start (the lookahead's place in the source) on that
    // consumeNumberRun may take in one piece, number characters and single spaces each
    // followed by one, and counts them as consumed; end limits the scan. How many it took:
    // the source then moves its lookahead on by as many.
    int32_t takeListItems(std::string &buffer, const char *start, const char *end);

    char m_last = 0;
    char m_lookahead = 0;
    int32_t m_position = 0;
    int32_t m_line = 1;
    int32_t m_column = 0;

private:
    Token identifier();
    Token string();
    Token comment();
    Token number();
    Token listToken(char open, char close, Token::Type type, const char *name, const char *names);
    Token brackets();
    // Appends a separating space unless the list is about to close or the buffer already
    // ends at a separation.
    void spaceRule(std::string &buffer, char open, char close);
};

// A lexer over a text in memory.
class StringLexer final : public Lexer {
public:
    explicit StringLexer(const String &source);
    char consume() override;
    uint64_t remaining() const override;

protected:
    void consumeNumberRun(std::string &buffer) override;

private:
    String m_source;
};

// A lexer over a file opened for reading in text form; a file that cannot be read reads as
// an empty text.
class FileLexer final : public Lexer {
public:
    explicit FileLexer(const File &file);
    char consume() override;
    uint64_t remaining() const override;

protected:
    void consumeNumberRun(std::string &buffer) override;

private:
    // The file is read a chunk at a time; one call per character made long texts slow.
    static constexpr uint64_t ChunkSize = 0x10000;

    char readByte();
    // Reads the next chunk; false at the end of the file or when it cannot be read.
    bool refill();

    File m_file;
    ds::Vector<uint8_t> m_chunk;
    uint64_t m_next = 0;
};

} // namespace qx::vantu_sdk::impl
