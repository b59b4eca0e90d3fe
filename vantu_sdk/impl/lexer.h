#pragma once

#include "foundation/file.h"
#include "foundation/string.h"
#include "foundation/vector.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qx::vantu_sdk::impl {

// The items of a list body (its runs of number characters), counted in parts so that the
// parts can be read on several threads, each knowing where its first item goes. Part p is
// [starts[p], starts[p + 1]) of the body and owns the items that begin in it, whose count
// before it is firsts[p]; the last entry of firsts counts them all.
struct ListItems {
    std::vector<uint64_t> starts;
    std::vector<uint64_t> firsts;
    // The characters of all items.
    uint64_t itemBytes = 0;
    // Whether every character may stand in a list left in place (items, blanks and the
    // separators that drop out of its text), and the line breaks: their count and the offset
    // of the last one, -1 without any.
    bool inPlace = true;
    uint64_t lineBreaks = 0;
    int64_t lastBreak = -1;
};

// Counts the items of the list body, the length characters after a list's opening brace,
// in one pass on several threads.
ListItems scanListItems(const char *body, uint64_t length);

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

    Token() = default;
    Token(Type type, const String &text, int32_t line, int32_t column)
        : type(type), text(text), line(line), column(column)
    {
    }

    Type type = Type::Eof;
    String text;
    int32_t line = 0;
    int32_t column = 0;
    // A long { } list left where it stands in the lexer's text, from its opening to its
    // closing brace, with an empty text: megabytes of numbers are neither copied nor
    // normalised, and the value readers read the items in place. Valid while the lexer is.
    const char *source = nullptr;
    uint64_t sourceLength = 0;
    // The items of a list left in place, counted while it was checked.
    std::shared_ptr<const ListItems> items;

    // The text; for a list left in its source, the normalised text, made now.
    String fullText() const;
};

// The tokenizer of text scenes over a character source. Line and column always give the
// 1-based position of the most recently consumed character. Every byte may occur in the input;
// only the source running out ends it.
class Lexer {
public:
    // The lookahead value once the input has ended (atEnd() tells the end from the byte).
    static constexpr char End = char(0xFF);

    virtual ~Lexer() = default;

    // Consumes the lookahead character and returns it.
    virtual char consume() = 0;
    // About how many characters follow the lookahead; only a hint for reserving room.
    virtual uint64_t remaining() const = 0;
    // The reader is done with a list left in place: a source that owns its text may give
    // the memory under it back. The token's text must not be asked for afterwards.
    virtual void release(const Token &) {}

    // Scans the next token, skipping blanks before it. At the end of the input every call
    // gives an Eof token "EOF"; a character that starts no token gives an Invalid token and
    // stays unconsumed.
    Token next();

    static bool isNumberChar(char c);
    // Whether an identifier reads as one of the value words true, false and null (in any
    // letter case) instead of as a name.
    static bool isKeyword(const String &text);

    char lookahead() const { return m_lookahead; }
    bool atEnd() const { return m_atEnd; }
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
    // at a time would. From a text in memory it takes more in one piece, as list() would take
    // it a character at a time: further runs each after a single space.
    void consumeNumberRun(std::string &buffer);
    // Consumes the lookahead of a source whose text is in memory (m_text).
    char consumeText();
    // The lookahead from m_text at m_next.
    void loadLookahead();

    char m_last = 0;
    char m_lookahead = 0;
    // Set by the source when no lookahead is left; the lookahead is then End.
    bool m_atEnd = false;
    int32_t m_position = 0;
    int32_t m_line = 1;
    int32_t m_column = 0;

    // A source that holds its text in memory sets these: the text, its length and the index of
    // the lookahead in it. Long lists are then found and checked in place, and runs of list
    // items taken in one piece; a source that reads as it goes leaves m_text null.
    const char *m_text = nullptr;
    uint64_t m_textLength = 0;
    uint64_t m_next = 0;
    // Whether long { } lists may be left in the text (Token::source).
    bool m_listsInPlace = false;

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
    // A long list at the lookahead that holds only items and plain separators, consumed and
    // left in the text; false, with nothing consumed, for any other list.
    bool listInPlace(char close, Token::Type type, Token &out);
};

// A lexer over a text in memory.
class StringLexer final : public Lexer {
public:
    explicit StringLexer(const String &source);
    char consume() override;
    uint64_t remaining() const override;

private:
    String m_source;
};

// A lexer over a file opened for reading in text form; a file that cannot be read reads as
// an empty text. The rest of the file is read into memory at once, up to mostHeld bytes; a
// longer file, or one whose text finds no memory, is read a chunk at a time instead.
class FileLexer final : public Lexer {
public:
    explicit FileLexer(const File &file, uint64_t mostHeld = UINT64_MAX);
    ~FileLexer() override;
    FileLexer(const FileLexer &) = delete;
    FileLexer &operator=(const FileLexer &) = delete;
    char consume() override;
    uint64_t remaining() const override;
    void release(const Token &token) override;

private:
    // One call per character made long texts slow.
    static constexpr uint64_t ChunkSize = 0x10000;

    // Reads the rest of the file into m_held; false when it is longer than mostHeld or
    // cannot be held.
    bool readWhole(uint64_t mostHeld);

    char readByte();
    // Reads the next chunk; false at the end of the file or when it cannot be read.
    bool refill();

    File m_file;
    char *m_held = nullptr;
    ds::Vector<uint8_t> m_chunk;
    uint64_t m_chunkNext = 0;
};

} // namespace qx::vantu_sdk::impl
