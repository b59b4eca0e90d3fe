#include "vantu_sdk/pathparser.h"

#include "foundation/logging.h"

namespace qx::vantu_sdk {

namespace {

int64_t readIndex(const String &token, const String &path)
{
    const String digits = token.trimChars(String("["), String("]"));
    if (digits == String("*"))
        return PathParser::AppendIndex;
    long long index = 0;
    if (!String::parse(digits, index, String::Radix::Dec)) {
        logError("Invalid element index in path: %s", path.buf());
        return PathParser::InvalidIndex;
    }
    return index;
}

} // namespace

ds::Vector<PathParser::Token> PathParser::parsePath(const String &path)
{
    ds::Vector<Token> tokens;
    const char *text = path.buf();
    const uint64_t length = path.length();
    uint64_t start = 0;
    for (uint64_t i = 0; i < length; ++i) {
        const char c = text[i];
        if ((c == '.' || c == '[') && i != start) {
            Token token;
            token.text = path.substring(start, i - start);
            token.kind = tokens.empty() ? First : c == '.' ? Member : ArrayName;
            tokens.push_back(token);
            start = i + 1;
        } else if (c == ']') {
            Token token;
            // The index text begins at the "[" before the segment; a path that opens with an
            // index has no such character, and its token stays empty and unreadable.
            if (start > 0)
                token.text = path.substring(start - 1, i - start + 2);
            token.index = readIndex(token.text, path);
            if (i + 1 < length && text[i + 1] == '.') {
                token.kind = Member;
                if (!tokens.empty())
                    tokens.back().kind = ArrayOfObjects;
                start = i + 2;
                ++i;
            } else {
                token.kind = Last;
                start = i + 1;
            }
            tokens.push_back(token);
        }
    }
    if (start < length) {
        Token token;
        token.text = path.substring(start);
        tokens.push_back(token);
    }
    return tokens;
}

} // namespace qx::vantu_sdk
