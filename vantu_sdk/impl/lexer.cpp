#include "vantu_sdk/impl/lexer.h"

#include "foundation/blockalloc.h"
#include "foundation/parallel.h"

#include <sys/mman.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace qx::vantu_sdk::impl {

namespace {

// Everything above 0x7F is a blank: such bytes never join an identifier, number or list item.
// The end of the input is told apart by the lexer's own flag, not by a byte value, so that
// 0xFF may stand in strings and comments like any other byte.
bool isBlank(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte >= 0x7F;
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

constexpr uint64_t Ones = 0x0101010101010101ULL, Highs = 0x8080808080808080ULL;

// 0x80 in each byte of x that is zero, exactly: no carry crosses a byte.
uint64_t zeroBytes(uint64_t x)
{
    return ~(((x & ~Highs) + ~Highs) | x) & Highs;
}

// 0x80 in each byte of the word that is a space.
uint64_t spaceBytes(uint64_t word)
{
    return zeroBytes(word ^ (Ones * ' '));
}

// Whether all eight characters of the word are the common characters of number lists:
// digits, points, minus signs and spaces.
bool isCommonListWord(uint64_t word)
{
    // '-' to '9' but '/': with no byte above 0x7F, no sum carries across a byte.
    const uint64_t range = (word + Ones * (0x80 - '-')) & ~(word + Ones * (0x80 - ':'));
    const uint64_t common = ((range & ~zeroBytes(word ^ (Ones * '/'))) | spaceBytes(word)) & Highs;
    return !(word & Highs) && common == Highs;
}

// The end of the list items from start on that may be taken in one piece: number characters,
// and spaces that do not follow a space. A last space is left for list() to judge, since what
// follows it is not known here. The character before start is a number character.
const char *listItemsEnd(const char *start, const char *end)
{
    const char *at = start;
    for (;;) {
        // Eight at a time while they are all common characters and no space follows a space.
        while (at > start && end - at >= 8) {
            uint64_t word, previous;
            std::memcpy(&word, at, sizeof(word));
            std::memcpy(&previous, at - 1, sizeof(previous));
            if (!isCommonListWord(word) || (spaceBytes(word) & spaceBytes(previous)))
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

// The character classes of list bodies: items, and everything a list left in place may hold
// between its braces (items, blanks and the separators that drop out of its text). An inner
// brace, a byte 0xFF or anything else sends the list the long way, which reports or nests it.
constexpr uint8_t ItemChar = 1, InPlaceChar = 2;
const std::array<uint8_t, 256> s_listChars = [] {
    std::array<uint8_t, 256> table{};
    for (int c = 0; c < 256; ++c) {
        const bool item = Lexer::isNumberChar(char(c));
        const bool inPlace = c != 0xFF && c != '{' && c != '}' &&
                             (item || isBlank(char(c)) || isListSeparator(char(c)));
        table[size_t(c)] = uint8_t((item ? ItemChar : 0) | (inPlace ? InPlaceChar : 0));
    }
    return table;
}();

// Scans a list left in place again, a run of items at a time, without leaving it in place.
class ListLexer final : public Lexer {
public:
    ListLexer(const char *text, uint64_t length)
    {
        m_text = text;
        m_textLength = length;
        loadLookahead();
    }
    char consume() override { return consumeText(); }
    uint64_t remaining() const override { return m_textLength - m_next; }
};

// The number of bytes of x with their high bit set, x having no other bits: the multiply adds
// them up in the top byte (the library's popcount is a call without -mpopcnt).
uint64_t highBits(uint64_t x)
{
    return ((x >> 7) * 0x0101010101010101ULL) >> 56;
}

#if defined(__SSE2__)
// Counts the items that begin in whole 16-byte blocks from at on, and their characters, while
// the blocks hold only the common characters of number lists; where it stopped. previous tells
// whether the character before at is an item character, and is brought up to date. The sums
// are kept in byte lanes, added up every 255 blocks before a lane could wrap.
const char *countCommonBlocks(const char *at, const char *stop, bool &previous, uint64_t &count,
                              uint64_t &bytes)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i space = _mm_set1_epi8(' ');
    const __m128i belowCommon = _mm_set1_epi8('-' - 1);
    const __m128i aboveCommon = _mm_set1_epi8('9' + 1);
    const __m128i slash = _mm_set1_epi8('/');
    // The item mask of the block before: only its last byte is looked at.
    __m128i last = _mm_slli_si128(_mm_cvtsi32_si128(previous ? 0xFF : 0), 15);
    bool stopped = false;
    while (!stopped && stop - at >= 16) {
        __m128i starts = zero, items = zero;
        for (int round = 0; round < 255; ++round) {
            if (stop - at < 16) {
                stopped = true;
                break;
            }
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
            const __m128i spaces = _mm_cmpeq_epi8(block, space);
            // Bytes above 0x7F compare as negative, below '-'.
            const __m128i itemChars = _mm_andnot_si128(
                _mm_cmpeq_epi8(block, slash),
                _mm_and_si128(_mm_cmpgt_epi8(block, belowCommon),
                              _mm_cmplt_epi8(block, aboveCommon)));
            if (_mm_movemask_epi8(_mm_or_si128(itemChars, spaces)) != 0xFFFF) {
                stopped = true;
                break;
            }
            const __m128i before = _mm_or_si128(_mm_slli_si128(itemChars, 1), _mm_srli_si128(last, 15));
            // Each mask byte is -1 where it holds.
            starts = _mm_sub_epi8(starts, _mm_andnot_si128(before, itemChars));
            items = _mm_sub_epi8(items, itemChars);
            last = itemChars;
            at += 16;
        }
        const __m128i startSums = _mm_sad_epu8(starts, zero), itemSums = _mm_sad_epu8(items, zero);
        count += uint64_t(_mm_cvtsi128_si32(startSums)) +
                 uint64_t(_mm_cvtsi128_si32(_mm_srli_si128(startSums, 8)));
        bytes += uint64_t(_mm_cvtsi128_si32(itemSums)) +
                 uint64_t(_mm_cvtsi128_si32(_mm_srli_si128(itemSums, 8)));
    }
    previous = (_mm_movemask_epi8(last) & 0x8000) != 0;
    return at;
}
#endif

} // namespace

ListItems scanListItems(const char *body, uint64_t length)
{
    constexpr uint64_t PartBytes = uint64_t(1) << 18;
    const uint64_t partCount = std::max<uint64_t>(1, length / PartBytes);
    const uint64_t partLength = length / partCount;
    ListItems items;
    items.starts.resize(partCount + 1);
    for (uint64_t p = 0; p < partCount; ++p)
        items.starts[p] = p * partLength;
    items.starts[partCount] = length;
    items.firsts.assign(partCount + 1, 0);
    std::vector<ListItems> parts(partCount);
    runInParallel(partCount, [&](uint64_t p) {
        ListItems &part = parts[p];
        const char *at = body + items.starts[p];
        const char *const stop = body + items.starts[p + 1];
        // An item begins at an item character that follows anything else.
        bool previous = p > 0 && (s_listChars[static_cast<unsigned char>(at[-1])] & ItemChar);
        uint64_t count = 0, bytes = 0;
        while (at < stop) {
#if defined(__SSE2__)
            if (const char *next = countCommonBlocks(at, stop, previous, count, bytes);
                next != at) {
                at = next;
                continue;
            }
#endif
            if constexpr (std::endian::native == std::endian::little) {
                // Eight at a time while they are the common characters of number lists.
                if (stop - at >= 8) {
                    uint64_t word;
                    std::memcpy(&word, at, sizeof(word));
                    if (isCommonListWord(word)) {
                        const uint64_t spaces = spaceBytes(word);
                        const uint64_t itemBytes = ~spaces & Highs;
                        // Byte i follows byte i - 1; the first follows the previous word.
                        const uint64_t follows = (spaces << 8) | (previous ? 0 : 0x80);
                        count += highBits(itemBytes & follows);
                        bytes += highBits(itemBytes);
                        previous = (itemBytes >> 63) != 0;
                        at += 8;
                        continue;
                    }
                }
            }
            const uint8_t kind = s_listChars[static_cast<unsigned char>(*at)];
            if (!(kind & InPlaceChar))
                part.inPlace = false;
            if (*at == '\n') {
                ++part.lineBreaks;
                part.lastBreak = at - body;
            }
            const bool item = (kind & ItemChar) != 0;
            count += uint64_t(item && !previous);
            bytes += uint64_t(item);
            previous = item;
            ++at;
        }
        items.firsts[p + 1] = count;
        part.itemBytes = bytes;
    });
    for (uint64_t p = 0; p < partCount; ++p) {
        const ListItems &part = parts[p];
        items.firsts[p + 1] += items.firsts[p];
        items.itemBytes += part.itemBytes;
        items.inPlace = items.inPlace && part.inPlace;
        items.lineBreaks += part.lineBreaks;
        if (part.lastBreak >= 0)
            items.lastBreak = part.lastBreak;
    }
    return items;
}

String Token::fullText() const
{
    if (!source)
        return text;
    ListLexer lexer(source, sourceLength);
    return lexer.next().text;
}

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
    while (!m_atEnd && isBlank(m_lookahead))
        consume();
    const char c = m_lookahead;
    if (m_atEnd)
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
        if (m_atEnd)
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
    while (m_lookahead != '\n' && m_lookahead != '\r' && !m_atEnd)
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
        while (!m_atEnd && isBlank(m_lookahead))
            consume();
        spaceRule(buffer, open, close);
    } else {
        consumeNumberRun(buffer);
    }
}

void Lexer::consumeNumberRun(std::string &buffer)
{
    if (!isNumberChar(m_lookahead))
        return;
    buffer += consume();
    if (!m_text) {
        while (isNumberChar(m_lookahead))
            buffer += consume();
        return;
    }
    // The lookahead stands at m_next, after the number character just consumed.
    const char *start = m_text + m_next;
    const char *stop = listItemsEnd(start, m_text + m_textLength);
    const auto taken = uint64_t(stop - start);
    if (taken == 0)
        return;
    buffer.append(start, taken);
    // No character taken is a line break, so each only moves the column on.
    m_column = int32_t(int64_t(m_column) + int64_t(taken));
    m_position = int32_t(int64_t(m_position) + int64_t(taken));
    m_last = stop[-1];
    m_next += taken;
    loadLookahead();
}

char Lexer::consumeText()
{
    const char c = advance();
    if (m_next < m_textLength)
        ++m_next;
    loadLookahead();
    return c;
}

void Lexer::loadLookahead()
{
    m_atEnd = m_next >= m_textLength;
    m_lookahead = m_atEnd ? End : m_text[m_next];
}

bool Lexer::listInPlace(char close, Token::Type type, Token &out)
{
    // Shorter lists cost little to collect, and checking them on several threads would cost
    // more.
    constexpr uint64_t LongList = uint64_t(1) << 16;
    if (m_next >= m_textLength)
        return false;
    const char *start = m_text + m_next;
    const auto *closing =
        static_cast<const char *>(std::memchr(start + 1, close, m_textLength - m_next - 1));
    if (!closing || uint64_t(closing - start) < LongList)
        return false;
    auto items =
        std::make_shared<ListItems>(scanListItems(start + 1, uint64_t(closing - start) - 1));
    if (!items->inPlace)
        return false;

    // Each character consumed after a line break starts a line: the character before the
    // list counts as much as the list's own.
    const uint64_t count = uint64_t(closing - start) + 1;
    uint64_t lineBreaks = items->lineBreaks;
    // The last line break's offset from the opening brace.
    int64_t lastBreak = items->lineBreaks ? items->lastBreak + 1 : 0;
    if (m_last == '\n') {
        ++lineBreaks;
        if (!items->lineBreaks)
            lastBreak = -1;
    }
    if (lineBreaks > 0) {
        m_line = int32_t(int64_t(m_line) + int64_t(lineBreaks));
        m_column = int32_t(int64_t(count) - 1 - lastBreak);
    } else {
        m_column = int32_t(int64_t(m_column) + int64_t(count));
    }
    m_position = int32_t(int64_t(m_position) + int64_t(count));
    m_last = close;
    m_next += count;
    loadLookahead();
    out = Token{type, String(""), m_line, m_column};
    out.source = start;
    out.sourceLength = count;
    out.items = std::move(items);
    return true;
}

Token Lexer::listToken(char open, char close, Token::Type type, const char *name, const char *names)
{
    // Only a { } list may stay in place: the value readers read ( ) lists as vectors from
    // their text.
    Token inPlace;
    if (open == '{' && m_listsInPlace && m_text && listInPlace(close, type, inPlace))
        return inPlace;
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
        if (m_atEnd)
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
        if (m_atEnd)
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
    m_text = m_source.buf();
    m_textLength = m_source.length();
    m_listsInPlace = true;
    m_lookahead = m_textLength > 0 ? m_text[0] : 0;
}

uint64_t StringLexer::remaining() const
{
    return m_textLength - m_next;
}

char StringLexer::consume()
{
    return consumeText();
}

FileLexer::FileLexer(const File &file, uint64_t mostHeld) : m_file(file)
{
    m_listsInPlace = true;
    if (readWhole(mostHeld))
        loadLookahead();
    else
        m_lookahead = readByte();
}

FileLexer::~FileLexer()
{
    std::free(m_held);
}

bool FileLexer::readWhole(uint64_t mostHeld)
{
    if (!m_file.okToRead())
        return false;
    const int64_t at = m_file.position();
    const uint64_t size = m_file.size();
    if (at < 0 || uint64_t(at) >= size || size - uint64_t(at) > mostHeld)
        return false;
    const uint64_t length = size - uint64_t(at);
    m_held = static_cast<char *>(allocateBlock(length));
    if (!m_held)
        return false;
    // In pieces on several threads: filling fresh memory and copying tens of megabytes took
    // longer than reading the numbers. A file that fails part way reads as the text before
    // the first piece that failed, as it does a chunk at a time.
    constexpr uint64_t PieceSize = uint64_t(1) << 22;
    const uint64_t pieceCount = (length + PieceSize - 1) / PieceSize;
    std::vector<uint8_t> pieceRead(pieceCount, 0);
    runInParallel(pieceCount, [&](uint64_t p) {
        const uint64_t offset = p * PieceSize;
        const uint64_t count = std::min(PieceSize, length - offset);
        pieceRead[p] = m_file.readAt(uint64_t(at) + offset, m_held + offset, count);
    });
    uint64_t done = 0;
    for (uint64_t p = 0; p < pieceCount && pieceRead[p]; ++p)
        done += std::min(PieceSize, length - done);
    m_text = m_held;
    m_textLength = done;
    m_next = 0;
    return true;
}

void FileLexer::release(const Token &token)
{
    // The whole pages inside the list: a scene's text held beside all of its buffers was the
    // peak of its reading.
    if (!token.source || !m_held || token.source < m_held ||
        token.source + token.sourceLength > m_held + m_textLength)
        return;
    const auto pageSize = uintptr_t(::sysconf(_SC_PAGESIZE));
    const auto first = (reinterpret_cast<uintptr_t>(token.source) + pageSize - 1) & ~(pageSize - 1);
    const auto last =
        (reinterpret_cast<uintptr_t>(token.source) + token.sourceLength) & ~(pageSize - 1);
    if (last > first)
        ::madvise(reinterpret_cast<void *>(first), last - first, MADV_DONTNEED);
}

char FileLexer::consume()
{
    if (m_text)
        return consumeText();
    const char c = advance();
    m_lookahead = readByte();
    return c;
}

uint64_t FileLexer::remaining() const
{
    if (m_text)
        return m_textLength - m_next;
    const int64_t at = m_file.position();
    const uint64_t size = m_file.size();
    return (m_chunk.count - m_chunkNext) +
           (at >= 0 && uint64_t(at) < size ? size - uint64_t(at) : 0);
}

char FileLexer::readByte()
{
    m_atEnd = m_chunkNext == m_chunk.count && !refill();
    if (m_atEnd)
        return End;
    return static_cast<char>(m_chunk.data[m_chunkNext++]);
}

bool FileLexer::refill()
{
    m_chunkNext = 0;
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
