#include "foundation/string.h"

#include "foundation/spookyhash.h"
#include "foundation/stringvector.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

namespace qx {

namespace {

constexpr uint64_t HashSeed = 424242;

uint64_t hashBytes(const char *bytes, uint64_t length)
{
    uint64_t h1 = HashSeed;
    uint64_t h2 = HashSeed;
    spookyHash128(bytes, length, &h1, &h2);
    return h1;
}

// Every default-constructed handle shares one immortal null string, so that containers of
// strings (whose every slot holds a constructed String) cost no allocation per slot.
impl::String *nullString()
{
    static impl::String *s_null = [] {
        auto *s = new impl::String();
        s->incRef();
        return s;
    }();
    return s_null;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isAlpha(char c) { return isLower(c) || isUpper(c); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
char toLowerAscii(char c) { return isUpper(c) ? char(c - 'A' + 'a') : c; }
char toUpperAscii(char c) { return isLower(c) ? char(c - 'a' + 'A') : c; }

bool isCIdentifier(const char *text, uint64_t length)
{
    if (length == 0 || !(isAlpha(text[0]) || text[0] == '_'))
        return false;
    for (uint64_t i = 1; i < length; ++i)
        if (!(isAlpha(text[i]) || isDigit(text[i]) || text[i] == '_'))
            return false;
    return true;
}

bool bytesMatch(const char *text, const char *needle, uint64_t count, bool noCase)
{
    for (uint64_t i = 0; i < count; ++i) {
        char a = text[i];
        char b = needle[i];
        if (noCase) {
            a = toLowerAscii(a);
            b = toLowerAscii(b);
        }
        if (a != b)
            return false;
    }
    return true;
}

// Position of the first occurrence of needle in text, both read as C strings; -1 if none.
int64_t findFirst(const char *text, const char *needle, bool noCase)
{
    const size_t textLength = std::strlen(text);
    const size_t needleLength = std::strlen(needle);
    if (needleLength == 0 || needleLength > textLength)
        return -1;
    for (size_t i = 0; i + needleLength <= textLength; ++i)
        if (bytesMatch(text + i, needle, needleLength, noCase))
            return int64_t(i);
    return -1;
}

// True when byte c occurs in the set's text (its terminating NUL excluded).
bool inSet(const String &set, char c) { return c != '\0' && std::strchr(set.buf(), c); }

} // namespace

namespace impl {

String::String(const char *text, uint64_t count)
{
    if (!text)
        return;
    length = count == 0 ? std::strlen(text) : count;
    bytes = static_cast<char *>(std::malloc(length + 1));
    if (!bytes)
        throw std::bad_alloc();
    std::memcpy(bytes, text, length);
    bytes[length] = '\0';
    hash = hashBytes(bytes, length);
}

String::~String() { std::free(bytes); }

} // namespace impl

String::String() : RefersTo(nullString()) {}

String::String(impl::String *object) : RefersTo(object) {}

String::String(const char *text, uint64_t count)
    : RefersTo(text ? new impl::String(text, count) : nullString())
{
}

// The NUL character gives the empty text.
String::String(char c) : String(&c, c == '\0' ? 0 : 1) {}

String::String(int32_t value) : String(std::to_string(value).c_str()) {}
String::String(int64_t value) : String(std::to_string(value).c_str()) {}
String::String(uint32_t value) : String(std::to_string(value).c_str()) {}
String::String(uint64_t value) : String(std::to_string(value).c_str()) {}

String &String::operator=(const char *text)
{
    *this = String(text);
    return *this;
}

bool String::operator==(const String &other) const
{
    if (m_ptr == other.m_ptr)
        return true;
    if (hash() != other.hash())
        return false;
    return std::strcmp(buf(), other.buf()) == 0;
}

int32_t compareBytes(const char *a, const char *b, bool noCase)
{
    if (a == b)
        return 0;
    for (;; ++a, ++b) {
        signed char x = static_cast<signed char>(*a);
        signed char y = static_cast<signed char>(*b);
        // The end of a text counts as greater than every byte.
        if (x == 0)
            return y == 0 ? 0 : 1;
        if (y == 0)
            return -1;
        if (noCase) {
            x = static_cast<signed char>(toLowerAscii(char(x)));
            y = static_cast<signed char>(toLowerAscii(char(y)));
        }
        if (x != y)
            return x < y ? -1 : 1;
    }
}

bool String::operator<(const String &other) const
{
    return compareBytes(buf(), other.buf(), false) == -1;
}

String String::operator+(const String &other) const
{
    if (other.length() == 0)
        return *this;
    if (length() == 0)
        return other;
    std::string joined(buf());
    joined += other.buf();
    return String(joined.c_str());
}

String &String::operator<<(const String &other)
{
    *this = *this + other;
    return *this;
}

String &String::operator<<(const char *text) { return *this << String(text); }

String &String::operator<<(uint32_t value) { return *this << String(value); }

String String::format(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    String result = formatv(format, args);
    va_end(args);
    return result;
}

String String::formatv(const char *format, va_list args)
{
    if (!format)
        format = "";
    va_list measureArgs;
    va_copy(measureArgs, args);
    const int count = std::vsnprintf(nullptr, 0, format, measureArgs);
    va_end(measureArgs);
    if (count <= 0)
        return String();

    char *text = static_cast<char *>(std::malloc(size_t(count) + 1));
    if (!text)
        throw std::bad_alloc();
    va_list writeArgs;
    va_copy(writeArgs, args);
    std::vsnprintf(text, size_t(count) + 1, format, writeArgs);
    va_end(writeArgs);
    text[count] = '\0';
    String result(text);
    std::free(text);
    return result;
}

String String::formatTime(uint64_t t)
{
    time_t when = t == 0 ? std::time(nullptr) : time_t(t);
    struct tm local;
    if (!localtime_r(&when, &local))
        return String();
    char text[64];
    if (!asctime_r(&local, text))
        return String();
    return format("%s", text).trim();
}

int32_t String::compareNoCase(const String &other) const
{
    return compareBytes(buf(), other.buf(), true);
}

String String::toSimpleCID(const String &fallback) const
{
    if (length() == 0) {
        if (fallback.length() == 0)
            return String("unnamed");
        return fallback.toSimpleCID(String("unnamed"));
    }
    if (isCIdentifier(buf(), length()))
        return *this;

    std::string work;
    const char first = buf()[0];
    if (!(isAlpha(first) || first == '_'))
        work += '_';
    work.append(buf(), length());
    for (char &c : work)
        if (!(isAlpha(c) || isDigit(c) || c == '_'))
            c = '_';
    return String(work.data(), work.size());
}

String String::trim(bool, bool) const
{
    if (length() == 0)
        return String();
    const char *text = buf();
    uint64_t begin = 0;
    uint64_t end = length();
    while (begin < end && isSpace(text[begin]))
        ++begin;
    while (end > begin && isSpace(text[end - 1]))
        --end;
    if (begin == end)
        return String();
    return String(text + begin, end - begin);
}

String String::trimChars(const String &front, const String &back) const
{
    const String &backSet = back.length() == 0 ? front : back;
    const char *text = buf();
    uint64_t begin = 0;
    uint64_t end = length();
    if (front.length() != 0)
        while (begin < end && inSet(front, text[begin]))
            ++begin;
    if (backSet.length() != 0)
        while (end > begin && inSet(backSet, text[end - 1]))
            --end;
    if (begin == end)
        return String();
    return String(text + begin, end - begin);
}

String String::trimCharsEnd(const String &chars) const { return trimChars(String(), chars); }

String String::toUpper(bool) const
{
    std::string copy(buf());
    for (char &c : copy)
        c = toUpperAscii(c);
    return String(copy.c_str());
}

String String::toLower(bool) const
{
    std::string copy(buf());
    for (char &c : copy)
        c = toLowerAscii(c);
    return String(copy.c_str());
}

String String::capitalized(bool) const
{
    std::string copy(buf());
    if (!copy.empty())
        copy[0] = toUpperAscii(copy[0]);
    return String(copy.c_str());
}

String String::titleCased(bool) const
{
    const char *text = buf();
    std::string out;
    bool capitalise = true;
    for (const char *p = text; *p;) {
        if (isSpace(*p)) {
            ++p;
            continue;
        }
        if (capitalise) {
            if (p != text)
                out += ' ';
            out += toUpperAscii(*p);
        } else {
            out += *p;
        }
        const char next = p[1];
        if (next == '\0')
            break;
        if (next == ' ')
            capitalise = true;
        else if (isUpper(next) && isLower(*p))
            capitalise = true;
        else
            capitalise = false;
        ++p;
    }
    return String(out.c_str());
}

bool String::contains(const String &s, Comparison c) const
{
    if (length() == 0 || s.length() == 0 || buf()[0] == '\0')
        return false;
    return findFirst(buf(), s.buf(), c == Comparison::NoCase) >= 0;
}

bool String::startsWith(const String &s, Comparison c) const
{
    if (length() == 0 || s.length() == 0)
        return false;
    return findFirst(buf(), s.buf(), c == Comparison::NoCase) == 0;
}

bool String::endsWith(const String &s, Comparison c) const
{
    if (length() < s.length() || length() == 0 || s.length() == 0)
        return false;
    const uint64_t at = length() - s.length();
    const char *text = buf();
    for (int64_t i = int64_t(at); i >= 0; --i)
        if (bytesMatch(text + i, s.buf(), s.length(), c == Comparison::NoCase))
            return uint64_t(i) == at;
    return false;
}

String String::substring(size_t start, size_t count) const
{
    if (start > length())
        start = length();
    const size_t available = length() - start;
    if (count > available)
        count = available;
    if (count == 0)
        return String();
    return String(buf() + start, count);
}

String String::replace(const String &from, const String &to, bool repeat, Comparison) const
{
    if (length() == 0)
        return String();
    if (from.length() == 0 || from.length() > length() || from == to)
        return *this;

    const std::string needle(from.buf());
    const std::string replacement(to.buf());
    const bool toContainsFrom = replacement.find(needle) != std::string::npos;
    std::string work(buf(), length());
    while (work.find(needle) != std::string::npos) {
        std::string pass;
        size_t position = 0;
        for (size_t hit; (hit = work.find(needle, position)) != std::string::npos;) {
            pass.append(work, position, hit - position);
            pass += replacement;
            position = hit + needle.size();
        }
        pass.append(work, position, std::string::npos);
        work = std::move(pass);
        if (!repeat || toContainsFrom)
            break;
    }
    if (work.empty())
        return String();
    return String(work.data(), work.size());
}

String String::replace(char from, char to, bool, Comparison) const
{
    std::string copy(buf());
    for (char &c : copy)
        if (c == from)
            c = to;
    return String(copy.c_str());
}

String String::removeFirst(const String &s, Comparison c) const
{
    if (length() == 0 || s.length() == 0)
        return *this;
    const int64_t at = findFirst(buf(), s.buf(), c == Comparison::NoCase);
    if (at < 0)
        return *this;
    return substring(0, size_t(at)) + substring(size_t(at) + s.length());
}

String String::escape() const
{
    if (length() == 0)
        return String();
    std::string out;
    for (const char *p = buf(); *p; ++p) {
        if (*p == '"' || *p == '\\')
            out += '\\';
        out += *p;
    }
    return String(out.c_str());
}

StringVector String::split(char separator, bool, Comparison) const
{
    StringVector pieces;
    if (length() == 0) {
        pieces.push_back(*this);
        return pieces;
    }
    const char *text = buf();
    uint64_t start = 0;
    for (uint64_t i = 0; i <= length(); ++i) {
        if (i == length() || text[i] == separator) {
            if (i > start)
                pieces.push_back(String(text + start, i - start));
            start = i + 1;
        }
    }
    return pieces;
}

} // namespace qx
