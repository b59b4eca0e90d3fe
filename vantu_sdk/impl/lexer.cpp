#include "vantu_sdk/impl/lexer.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace qx::vantu_sdk::impl {

namespace {

// Characters compare as signed bytes, so everything above 0x7F but the end marker is a
// blank: such bytes never join an identifier, number or list item.
bool isBlank(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return c != Lexer::End && (byte <= 0x20 || byte >= 0x7F);
}

bool isControl(char c)
{
    return c != ' ' && isBlank(c);
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isListSeparator(char c)
{
    switch (c) {
    case '(':
    case ')':
    case ',':
    case '[':
    case ']':
    case '{':
    case '}': return true;
    default: return false;
    }
}

String lowerText(const std::string &text)
{
    return String(text.c_str()).toLower();
}

// isNumberChar as a table, for the scans of long number lists.
const std::array<bool, 256> s_numberChars = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[size_t(c)] = Lexer::isNumberChar(char(c));
    return table;
}();

// The end of the list items from start on that may be taken in one piece: number characters,
// and spaces that do not follow a space. A last space is left for list() to judge, since what
// follows it is not known here. The character before start is a number character.
const char *listItemsEnd(const char *start, const char *end)
{
    constexpr uint64_t Ones = 0x0101010101010101ULL, Highs = 0x8080808080808080ULL;
    // 0x80 in each byte of x that is zero, exactly: no carry crosses a byte.
    auto zeroBytes = [](uint64_t x) { return ~(((x & ~Highs) + ~Highs) | x) & Highs; };
    const char *at = start;
    for (;;) {
        // Eight at a time while they are all the common characters of number lists (digits,
        // point, minus and spaces) and no space follows a space.
        while (at > start && end - at >= 8) {
            uint64_t word, previous;
            std::memcpy(&word, at, sizeof(word));
            std::memcpy(&previous, at - 1, sizeof(previous));
            const uint64_t spaces = zeroBytes(word ^ (Ones * ' '));
            // '-' to '9' but '/': with no byte above 0x7F, no sum carries across a byte.
            const uint64_t range = (word + Ones * (0x80 - '-')) & ~(word + Ones * (0x80 - ':'));
            const uint64_t common = ((range & ~zeroBytes(word ^ (Ones * '/'))) | spaces) & Highs;
            if ((word & Highs) || common != Highs || (spaces & zeroBytes(previous ^ (Ones * ' '))))
                break;
            at += 8;
        }
        if (at == end)
            break;
        if (*at == ' ' ? at > start && at[-1] == ' '
                       : !s_numberChars[static_cast<unsigned char>(*at)])
            break;
        ++at;
    }
    if (at > start && at[-1] == ' ')
        --at;
    return at;
}

} // namespace

bool Lexer::isNumberChar(char c)
{
    if (isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))
        return true;
    switch (c) {
    case '+':
    case '-':
    case '.':
    case 'i':
    case 'n':
    case 'u':
    case 'I':
    case 'N':
    case 'U': return true;
    default: return false;
    }
}

char Lexer::advance()
{
    if (m_last == '\n') {
        ++m_line;
        m_column = 1;
    } else {
        ++m_column;
    }
    m_last = m_lookahead;
    ++m_position;
    return m_last;
}

Token Lexer::token(Token::Type type)
{
    const char c = consume();
    return Token{type, String(c), m_line, m_column};
}

Token Lexer::token(Token::Type type, const std::string &buffer)
{
    return Token{type, String(buffer.data(), buffer.size()), m_line, m_column};
}

Token Lexer::unexpectedEof(const char *what)
{
    return Token{Token::Type::Eof, String::format("UNEXPECTED EOF while parsing %s", what), m_line,
                 m_column};
}

Token Lexer::invalidListToken(const char *what)
{
    return Token{
        Token::Type::Invalid,
        String::format("INVALID %s LIST TOKEN (%d,%d): '%c'", what, m_line, m_column, m_lookahead),
        m_line, m_column};
}

Token Lexer::next()
{
    while (isBlank(m_lookahead))
        consume();
    const char c = m_lookahead;
    if (c == End)
        return Token{Token::Type::Eof, String("EOF"), m_line, m_column};
    switch (c) {
    case '"': return string();
    case '#': return comment();
    case '(': return listToken('(', ')', Token::Type::Parens, "PAREN", "PARENS");
    case '{': return listToken('{', '}', Token::Type::Braces, "BRACE", "BRACES");
    case '[': return brackets();
    case '.': return token(Token::Type::Dot);
    case ',': return token(Token::Type::Comma);
    case ':': return token(Token::Type::Colon);
    case ';': return token(Token::Type::Semicolon);
    case '\'': return token(Token::Type::Apostrophe);
    case '/': return token(Token::Type::Slash);
    case '\\': return token(Token::Type::Backslash);
    case '=': return token(Token::Type::Equals);
    case '+': return token(Token::Type::Plus);
    case '*': return token(Token::Type::Star);
    case '|': return token(Token::Type::Pipe);
    default: break;
    }
    if (isLetter(c) || c == '_')
        return identifier();
    if (isDigit(c) || c == '-')
        return number();
    return Token{Token::Type::Invalid,
                 String::format("INVALID TOKEN (%d,%d): '%c'", m_line, m_column, c), m_line,
                 m_column};
}

bool Lexer::isKeyword(const String &text)
{
    return text.compareNoCase(String("true")) == 0 || text.compareNoCase(String("false")) == 0 ||
           text.compareNoCase(String("null")) == 0;
}

Token Lexer::identifier()
{
    std::string buffer;
    while (isLetter(m_lookahead) || isDigit(m_lookahead) || m_lookahead == '_')
        buffer += consume();
    const String lower = lowerText(buffer);
    if (lower == String("true"))
        return token(Token::Type::True, "true");
    if (lower == String("false"))
        return token(Token::Type::False, "false");
    if (lower == String("null"))
        return token(Token::Type::Null, "null");
    return token(Token::Type::Id, buffer);
}

Token Lexer::string()
{
    std::string buffer;
    for (;;) {
        if (m_lookahead == End)
            return unexpectedEof("STRING");
        const char c = consume();
        buffer += c;
        // An escaped pair is taken whole, so its quote cannot end the string.
        if (c == '\\' && (m_lookahead == '\\' || m_lookahead == '"'))
            buffer += consume();
        if (m_lookahead == '"') {
            buffer += consume();
            return token(Token::Type::String, buffer);
        }
    }
}

Token Lexer::comment()
{
    std::string buffer;
    while (m_lookahead != '\n' && m_lookahead != '\r' && m_lookahead != End)
        buffer += consume();
    return token(Token::Type::Comment, buffer);
}

Token Lexer::number()
{
    std::string buffer(1, consume());
    while (isNumberChar(m_lookahead))
        buffer += consume();
    const bool real = buffer.find_first_of(".fFnNaAiI") != std::string::npos;
    return token(real ? Token::Type::Real : Token::Type::Integer, buffer);
}

void Lexer::spaceRule(std::string &buffer, char open, char close)
{
    if (m_lookahead == close || buffer.empty())
        return;
    const char last = buffer.back();
    if (last == open || last == ' ' || isControl(last))
        return;
    buffer += ' ';
}

void Lexer::list(std::string &buffer, char open, char close)
{
    const char c = m_lookahead;
    if (c == open || c == close) {
        buffer += consume();
    } else if (isListSeparator(c)) {
        consume();
        spaceRule(buffer, open, close);
    } else if (isBlank(c)) {
        while (isBlank(m_lookahead))
            consume();
        spaceRule(buffer, open, close);
    } else {
        consumeNumberRun(buffer);
    }
}

int32_t Lexer::takeListItems(std::string &buffer, const char *start, const char *end)
{
    const char *stop = listItemsEnd(start, end);
    const auto taken = int32_t(stop - start);
    if (taken > 0) {
        buffer.append(start, size_t(taken));
        // No character taken is a line break, so each only moves the column on.
        m_column += taken;
        m_position += taken;
        m_last = stop[-1];
    }
    return taken;
}

void Lexer::consumeNumberRun(std::string &buffer)
{
    while (isNumberChar(m_lookahead))
        buffer += consume();
}

Token Lexer::listToken(char open, char close, Token::Type type, const char *name, const char *names)
{
    // A long list is likely to run on through much of the rest of the input: room for all of
    // it spares the copies of growing. Room not written to costs no memory.
    constexpr size_t LongList = size_t(1) << 20;
    std::string buffer;
    bool reserved = false;
    int32_t depth = 0;
    for (;;) {
        if (!reserved && buffer.size() >= LongList) {
            reserved = true;
            buffer.reserve(buffer.size() + size_t(remaining()));
        }
        const char c = m_lookahead;
        if (c == End)
            return unexpectedEof(names);
        if (!isNumberChar(c) && !isBlank(c) && !isListSeparator(c))
            return invalidListToken(name);
        if (!buffer.empty() && c == open) {
            // Inner delimiters are dropped: nested lists read as one flat list.
            consume();
            ++depth;
            spaceRule(buffer, open, close);
        } else if (depth > 0 && c == close) {
            consume();
            --depth;
            spaceRule(buffer, open, close);
        } else {
            list(buffer, open, close);
        }
        if (depth == 0 && m_lookahead == close) {
            buffer += consume();
            return token(type, buffer);
        }
    }
}

Token Lexer::brackets()
{
    std::string buffer(1, consume());
    for (;;) {
        const char c = m_lookahead;
        if (c == End)
            return unexpectedEof("BRACKETS");
        if (!(c == ' ' || c == '[' || c == ']' || c == '*' || isDigit(c) || isControl(c)))
            return invalidListToken("BRACKET");
        buffer += consume();
        if (c == ']')
            return token(Token::Type::Brackets, buffer);
    }
}

StringLexer::StringLexer(const String &source) : m_source(source)
{
    m_lookahead = source.length() > 0 ? source.buf()[0] : 0;
}

uint64_t StringLexer::remaining() const
{
    return m_source.length() - std::min<uint64_t>(uint64_t(m_position), m_source.length());
}

char StringLexer::consume()
{
    const char c = advance();
    m_lookahead = uint64_t(m_position) < m_source.length() ? m_source.buf()[m_position] : End;
    return c;
}

void StringLexer::consumeNumberRun(std::string &buffer)
{
    if (!isNumberChar(m_lookahead))
        return;
    buffer += consume();
    // The lookahead stands at m_position.
    if (takeListItems(buffer, m_source.buf() + m_position, m_source.buf() + m_source.length()))
        m_lookahead = uint64_t(m_position) < m_source.length() ? m_source.buf()[m_position] : End;
}

FileLexer::FileLexer(const File &file) : m_file(file)
{
    m_lookahead = readByte();
}

char FileLexer::consume()
{
    const char c = advance();
    m_lookahead = readByte();
    return c;
}

void FileLexer::consumeNumberRun(std::string &buffer)
{
    while (isNumberChar(m_lookahead)) {
        buffer += consume();
        // The rest of the run in the chunk at once, from the lookahead (the byte before
        // m_next) on.
        if (m_lookahead == End || m_next == 0)
            break;
        const char *chunk = reinterpret_cast<const char *>(m_chunk.data);
        const int32_t taken = takeListItems(buffer, chunk + m_next - 1, chunk + m_chunk.count);
        if (taken == 0)
            break;
        m_next += uint64_t(taken) - 1;
        m_lookahead = readByte();
    }
}

uint64_t FileLexer::remaining() const
{
    const int64_t at = m_file.position();
    const uint64_t size = m_file.size();
    return (m_chunk.count - m_next) + (at >= 0 && uint64_t(at) < size ? size - uint64_t(at) : 0);
}

char FileLexer::readByte()
{
    if (m_next == m_chunk.count && !refill())
        return End;
    return static_cast<char>(m_chunk.data[m_next++]);
}

bool FileLexer::refill()
{
    m_next = 0;
    m_chunk.count = 0;
    if (!m_file.okToRead())
        return false;
    const int64_t at = m_file.position();
    const uint64_t size = m_file.size();
    if (at < 0 || uint64_t(at) >= size)
        return false;
    const uint64_t count = std::min<uint64_t>(ChunkSize, size - uint64_t(at));
    if (m_chunk.capacity < count)
        m_chunk.reserve(ChunkSize);
    m_chunk.count = count;
    if (!m_file.read(m_chunk, Compression::None)) {
        m_chunk.count = 0;
        return false;
    }
    return true;
}

} // namespace qx::vantu_sdk::impl
