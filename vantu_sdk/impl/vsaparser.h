#pragma once

#include "foundation/datatype.h"
#include "foundation/hashmap.h"
#include "foundation/string.h"
#include "foundation/vector.h"
#include "vantu_sdk/impl/attrdata.h"
#include "vantu_sdk/impl/lexer.h"
#include "vantu_sdk/input.h"

#include <cstdint>

namespace qx::vantu_sdk::interfaces {
class IInput;
class INode;
class IScene;
} // namespace qx::vantu_sdk::interfaces

namespace qx::vantu_sdk::impl {

// Reader of text scenes: statements are applied to the scene as they are read; connections
// and node references are kept and resolved after the last statement, so they may name nodes
// declared anywhere in the text. One parser serves one parse.
//
// Errors are thrown as std::runtime_error inside the parser and reported by parse, which
// stops at the first one; nothing applied before it is rolled back.
class VsaParser {
public:
    // What one assignment, reference or connection statement holds.
    struct AssignInfo {
        ds::Vector<Token> target;
        // The connection's source path, or its single null token.
        ds::Vector<Token> source;
        // The first token of the value (or the reference token) and up to three more that
        // the value readers keep, such as a buffer's brackets and braces.
        Token value;
        Token values[3];
        Token reference;
        // Owns its text or buffer block until the value is stored in an input.
        AttrData data = AttrData::make(AttrType::Null);

        AssignInfo() = default;
        AssignInfo(const AssignInfo &other);
        AssignInfo &operator=(const AssignInfo &other);
        ~AssignInfo();

        // The value's short text for messages: the value token, "[]" after a buffer's type
        // name, cut to 20 characters and "...".
        String valueString() const;
    };

    // The number of tokens the parser looks ahead.
    static constexpr int32_t LookaheadCount = 3;
    // The largest buffer a text scene may declare; larger ones are refused before anything
    // is allocated.
    static constexpr uint64_t s_maxBufferBytes = uint64_t(1) << 32;
    // The most members and indices an input path may name below its node.
    static constexpr uint64_t s_maxPathDepth = 256;

    VsaParser() = default;
    ~VsaParser() = default;
    VsaParser(const VsaParser &) = delete;
    VsaParser &operator=(const VsaParser &) = delete;

    // Reads every statement of the lexer's text into the scene, then resolves connections
    // and node references. False after an error, which is logged. The lexer stays the
    // caller's.
    bool parse(interfaces::IScene *scene, Lexer *lexer);

    // Token stream: takes the next token and scans one more into the lookahead. An Invalid
    // token is thrown as its text.
    Token consume();
    // Consumes the next token into out when it has the type.
    bool match(Token &out, Token::Type type);
    // The i-th token ahead, 1 to 3.
    const Token &lookahead(int32_t i) const;
    // The token most recently consumed, which places the error messages.
    const Token &current() const { return m_current; }

    // Statements that start with an input path: assignment, reference or connection. False,
    // with only the path consumed, when none starts here.
    bool parseAssign();
    // Reads "node.input" or ".input" followed by ".member" and "[index]" parts.
    bool path(ds::Vector<Token> &out);
    static String collapse(const ds::Vector<Token> &tokens);

    // Value literals: a plain value, or a typed buffer "float[3]{1 2 3}". False when the
    // next tokens are not one.
    bool scalar(AssignInfo &info);
    bool buffer(AssignInfo &info);
    // One buffer component of the given component type; false when the text is not one.
    static bool parseElem(const String &text, DataType component, uint8_t *destination);
    static bool parseElem(const char *text, uint64_t length, DataType component,
                          uint8_t *destination);
    // The buffer element type a text scene names ("vec3f", any letter case); Null for a name
    // it does not know.
    static DataType bufferType(const String &name);

    // Errors. All but typeWarning throw.
    [[noreturn]] void tokenError(const String &expected, const Token &found);
    [[noreturn]] void internalError(const char *kind, const char *format, ...)
        __attribute__((format(printf, 3, 4)));
    [[noreturn]] void parseError(const char *format, ...) __attribute__((format(printf, 2, 3)));
    [[noreturn]] void bufferError(const String &item, uint64_t index, const String &name,
                                  uint64_t count);
    [[noreturn]] void typeError(const String &what, const interfaces::IInput *input, bool array);
    void typeWarning(const String &what, const interfaces::IInput *input);

private:
    // A deferred connection or reference: the record and a counted handle of its input.
    struct Deferred {
        vantu_sdk::Input input;
        AssignInfo info;
    };
    // The latest record of each input, resolved in the order in which the inputs were first
    // named, so that a file resolves the same way every time.
    struct DeferredTable {
        ds::HashMap<interfaces::IInput *, Deferred> records;
        ds::Vector<interfaces::IInput *> order;

        void set(interfaces::IInput *input, const AssignInfo &info);
        void clear();
    };

    void fillLookahead();
    void statements();
    // A comment line: kept with the scene; the header's version and time comments also set
    // the scene's file version and time.
    void comment(const String &text);
    void resolveConnections();
    void resolveReferences();

    // The node a path's first token names; errors when there is none.
    interfaces::INode *targetNode(const AssignInfo &info, String &pathText);
    // Finds or creates the inputs along the target path.
    interfaces::IInput *walk(interfaces::INode *node, const AssignInfo &info,
                             const String &pathText);
    // Checks and converts the value and stores it in the input.
    void store(interfaces::IInput *input, AssignInfo &info);
    // The braces of a one-byte buffer holding a hexadecimal zlib block.
    void readCompressed(const String &braces, uint8_t *data, uint64_t size);
    // The items of a buffer's list, its components as numbers, from the list body between
    // the braces: the normalised text, or the list where it stands in the source, whose
    // items are separated by any characters that are not number characters.
    void readPlain(const char *body, uint64_t length, const ListItems &items, const String &name,
                   uint64_t count, DataType type, uint8_t *data, uint64_t size);

    Lexer *m_lexer = nullptr;
    Token m_ring[LookaheadCount];
    int32_t m_index = 0;
    Token m_current;
    Token m_scanned;

    interfaces::IScene *m_scene = nullptr;
    interfaces::INode *m_withNode = nullptr;
    ds::Vector<interfaces::INode *> m_definedTypes;
    DeferredTable m_connections;
    DeferredTable m_references;
};

// Parses scene text into the scene.
bool parseString(interfaces::IScene *scene, const String &text);

} // namespace qx::vantu_sdk::impl
