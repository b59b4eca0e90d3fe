#pragma once

#include "foundation/string.h"
#include "foundation/vector.h"

#include <cstdint>

namespace qx::vantu_sdk {

// Cuts an input path ("mesh.steps[0].xform", "xform.children[*]") into name and index
// tokens. It knows nothing of nodes or inputs.
class PathParser {
public:
    // Index values of index tokens that are not element positions.
    static constexpr int64_t NameIndex = -1;
    static constexpr int64_t AppendIndex = -2;
    static constexpr int64_t InvalidIndex = -3;

    // Position class of a token.
    enum Kind : int32_t {
        // The first token, a name ended by "." or "[".
        First = 1,
        // The last token: a name running to the end, or an index not followed by ".".
        Last = 2,
        // A later name ended by ".", or an index followed by ".".
        Member = 3,
        // A later name ended by "[".
        ArrayName = 4,
        // A name ended by "[" whose index is followed by ".".
        ArrayOfObjects = 5,
    };

    struct Token {
        // The name, or an index with its brackets ("[3]").
        String text;
        int32_t kind = Last;
        // NameIndex for a name; else the element index, AppendIndex for "[*]" or InvalidIndex.
        int64_t index = NameIndex;

        bool isName() const { return index == NameIndex; }
    };

    PathParser() = delete;

    // Never fails as a whole: an unreadable index is logged and marked InvalidIndex, and an
    // empty path gives no tokens.
    static ds::Vector<Token> parsePath(const String &path);
};

} // namespace qx::vantu_sdk
