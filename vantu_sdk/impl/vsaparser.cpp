#include "vantu_sdk/impl/vsaparser.h"

#include "foundation/blockalloc.h"
#include "foundation/compression.h"
#include "foundation/logging.h"
#include "foundation/number.h"
#include "foundation/parallel.h"
#include "foundation/stringvector.h"
#include "vantu_sdk/impl/attrmapping.h"
#include "vantu_sdk/impl/input.h"
#include "vantu_sdk/impl/node.h"
#include "vantu_sdk/impl/scene.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/ioutput.h"
#include "vantu_sdk/interfaces/iscene.h"
#include "vantu_sdk/node.h"
#include "vantu_sdk/output.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <charconv>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace qx::vantu_sdk::impl {

using interfaces::IInput;
using interfaces::INode;
using interfaces::IOutput;
using interfaces::IScene;

namespace {

using Type = Token::Type;

// The characters of list items: a list's items are its runs of number characters.
const std::array<bool, 256> s_itemChars = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[size_t(c)] = Lexer::isNumberChar(char(c));
    return table;
}();

bool isItemChar(char c)
{
    return s_itemChars[static_cast<unsigned char>(c)];
}

bool isSet(const Token &token)
{
    return token.type != Type::Eof && token.type != Type::Invalid;
}

bool isKeyword(const Token &token, const char *keyword)
{
    return token.type == Type::Id && token.text.compareNoCase(String(keyword)) == 0;
}

// A Buffer cell's own copy of another's block.
AttrData copyCell(const AttrData &source)
{
    AttrData cell = AttrData::make(source.type);
    cell.makeCopy(source);
    if (source.type == AttrType::Buffer) {
        BufferPayload buffer = source.as<BufferPayload>();
        if (buffer.data && buffer.size) {
            auto *data = static_cast<uint8_t *>(allocateBlock(buffer.size));
            if (!data)
                throw std::bad_alloc();
            std::memcpy(data, buffer.data, buffer.size);
            buffer.data = data;
        } else {
            buffer.data = nullptr;
        }
        cell.store(buffer);
    }
    return cell;
}

// Texts of scene files name 58 element types by their display names in lower case: all but
// Null and Ptr, whose items have no meaning outside the process. One-component types form
// the scalar table.
ds::HashMap<String, DataType> makeBufferTypes(bool scalar)
{
    ds::HashMap<String, DataType> map;
    for (uint32_t code = 0; code < DataTypeCount; ++code) {
        const auto type = static_cast<DataType>(code);
        if (type == DataType::Null || type == DataType::Ptr)
            continue;
        if ((typeElemCount(type) == 1) == scalar)
            map.set(String(typeName(type)).toLower(), type);
    }
    return map;
}

const ds::HashMap<String, DataType> &scalarBufferTypes()
{
    static const ds::HashMap<String, DataType> s_types = makeBufferTypes(true);
    return s_types;
}

const ds::HashMap<String, DataType> &vectorBufferTypes()
{
    static const ds::HashMap<String, DataType> s_types = makeBufferTypes(false);
    return s_types;
}

const ds::HashMap<String, AttrType> &scalarTypes()
{
    static const ds::HashMap<String, AttrType> s_types = [] {
        ds::HashMap<String, AttrType> map;
        for (AttrType type :
             {AttrType::Vec2, AttrType::Vec3, AttrType::Vec4, AttrType::Pos2, AttrType::Pos3,
              AttrType::Quat, AttrType::Rgba, AttrType::Mat3, AttrType::Mat4})
            map.set(String(attrTypeDocName(type)), type);
        return map;
    }();
    return s_types;
}

// The text of a string literal without its quotes; an escaped quote or backslash stands for
// itself, every other backslash stays.
String unescape(const String &literal)
{
    const uint64_t length = literal.length();
    if (length < 2)
        return String("");
    const char *text = literal.buf() + 1;
    const uint64_t count = length - 2;
    std::string out;
    out.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        if (text[i] == '\\' && i + 1 < count && (text[i + 1] == '\\' || text[i + 1] == '"')) {
            out += text[i + 1];
            ++i;
            continue;
        }
        out += text[i];
    }
    return String(out.data(), out.size());
}

String withoutBrackets(const String &text)
{
    std::string out;
    for (uint64_t i = 0; i < text.length(); ++i)
        if (text.buf()[i] != '[' && text.buf()[i] != ']')
            out += text.buf()[i];
    return String(out.data(), out.size());
}

// A decimal count made of digits only, small enough not to overflow.
bool parseCount(const String &text, uint64_t &out)
{
    const char *bytes = text.buf();
    uint64_t first = 0;
    if (text.length() == 0)
        return false;
    for (uint64_t i = 0; i < text.length(); ++i)
        if (bytes[i] < '0' || bytes[i] > '9')
            return false;
    while (first + 1 < text.length() && bytes[first] == '0')
        ++first;
    // Nineteen digits cannot overflow 64 bits; longer counts are far beyond any buffer.
    if (text.length() - first > 19)
        return false;
    return String::parse(text, out, String::Radix::Dec);
}

} // namespace

// --- Records ------------------------------------------------------------------------------

VsaParser::AssignInfo::AssignInfo(const AssignInfo &other)
    : target(other.target), source(other.source),
      value(other.value), values{other.values[0], other.values[1], other.values[2]},
      reference(other.reference), data(copyCell(other.data))
{
}

VsaParser::AssignInfo &VsaParser::AssignInfo::operator=(const AssignInfo &other)
{
    if (this == &other)
        return *this;
    AttrData copy = copyCell(other.data);
    target = other.target;
    source = other.source;
    value = other.value;
    for (int i = 0; i < 3; ++i)
        values[i] = other.values[i];
    reference = other.reference;
    data.free();
    data = copy;
    return *this;
}

VsaParser::AssignInfo::~AssignInfo()
{
    data.free();
}

String VsaParser::AssignInfo::valueString() const
{
    String text = value.fullText();
    if (isSet(values[0]))
        text = text + String("[]");
    if (text.length() > 20)
        text = text.substring(0, 20) + String("...");
    return text;
}

void VsaParser::DeferredTable::set(IInput *input, const AssignInfo &info)
{
    if (!records.contains(input))
        order.push_back(input);
    records.set(input, Deferred{vantu_sdk::Input(input), info});
}

void VsaParser::DeferredTable::clear()
{
    records.clear();
    order.reserve(0);
}

// --- Token stream -------------------------------------------------------------------------

void VsaParser::fillLookahead()
{
    m_index = 0;
    for (Token &slot : m_ring)
        slot = Token{Type::Eof, String(""), 0, 0};
    for (int32_t i = 0; i < LookaheadCount; ++i)
        consume();
}

Token VsaParser::consume()
{
    const Token taken = m_ring[m_index];
    m_current = taken;
    m_scanned = m_lexer->next();
    if (m_scanned.type == Type::Invalid)
        throw std::runtime_error(std::string(m_scanned.text.buf(), m_scanned.text.length()));
    m_ring[m_index] = m_scanned;
    m_index = (m_index + 1) % LookaheadCount;
    return taken;
}

bool VsaParser::match(Token &out, Token::Type type)
{
    if (lookahead(1).type != type)
        return false;
    out = consume();
    return true;
}

const Token &VsaParser::lookahead(int32_t i) const
{
    return m_ring[(m_index + i - 1) % LookaheadCount];
}

// --- Errors -------------------------------------------------------------------------------

void VsaParser::tokenError(const String &expected, const Token &found)
{
    throw std::runtime_error(String::format("BAD TOKEN (%d,%d): expected '%s', found '%s'.",
                                            found.line, found.column, expected.buf(),
                                            found.fullText().buf())
                                 .buf());
}

void VsaParser::internalError(const char *kind, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const String message = String::formatv(format, args);
    va_end(args);
    throw std::runtime_error(
        String::format("%s (%d,%d): %s.", kind, m_current.line, m_current.column, message.buf())
            .buf());
}

void VsaParser::parseError(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const String message = String::formatv(format, args);
    va_end(args);
    internalError("PARSE ERROR", "%s", message.buf());
}

void VsaParser::bufferError(const String &item, uint64_t index, const String &name, uint64_t count)
{
    internalError("BUFFER ERROR", "Cannot add %s @ index %llu of %s[%llu].", item.buf(),
                  static_cast<unsigned long long>(index), name.buf(),
                  static_cast<unsigned long long>(count));
}

void VsaParser::typeError(const String &what, const IInput *input, bool array)
{
    const String message =
        String::format("cannot assign %s%s to %s @ %s", what.buf(), array ? "[]" : "",
                       input->typeString().buf(), input->path().buf());
    throw std::runtime_error(
        String::format("TYPE ERROR (%d,%d): %s.", m_current.line, m_current.column, message.buf())
            .buf());
}

void VsaParser::typeWarning(const String &what, const IInput *input)
{
    const String message = String::format("narrowing %s to %s @ %s", what.buf(),
                                          input->typeString().buf(), input->path().buf());
    logWarning("TYPE WARNING (%d,%d): %s.", m_current.line, m_current.column, message.buf());
}

// --- Statements ---------------------------------------------------------------------------

bool VsaParser::parse(IScene *scene, Lexer *lexer)
{
    m_scene = scene;
    m_lexer = lexer;
    m_withNode = nullptr;
    bool ok = true;
    try {
        fillLookahead();
        statements();
        resolveConnections();
        resolveReferences();
    } catch (const std::runtime_error &error) {
        logError("%s", error.what());
        ok = false;
    }
    m_connections.clear();
    m_references.clear();
    m_definedTypes.reserve(0);
    m_withNode = nullptr;
    return ok;
}

void VsaParser::statements()
{
    while (lookahead(1).type != Type::Eof) {
        const Token &first = lookahead(1);
        const Token &second = lookahead(2);
        const Token &third = lookahead(3);
        if (first.type == Type::Comment) {
            comment(consume().text);
            continue;
        }
        if (isKeyword(first, "define") && second.type == Type::Id &&
            third.type == Type::Semicolon) {
            consume();
            const String name = consume().text;
            consume();
            INode *node = m_scene ? m_scene->findNode(name) : nullptr;
            // The scene reports a name it cannot define.
            if (!node && m_scene)
                node = m_scene->defineNode(name);
            if (node)
                m_definedTypes.push_back(node);
            continue;
        }
        if (isKeyword(first, "with") && second.type == Type::Id && third.type == Type::Colon) {
            consume();
            const String name = consume().text;
            consume();
            m_withNode = m_scene ? m_scene->findNode(name) : nullptr;
            if (!m_withNode)
                for (INode *defined : m_definedTypes)
                    if (defined->type() == name)
                        m_withNode = defined;
            continue;
        }
        if (isKeyword(first, "remove") && second.type == Type::Id &&
            third.type == Type::Semicolon) {
            consume();
            const String name = consume().text;
            consume();
            // A missing node is the scene's to report.
            if (m_scene)
                m_scene->removeNode(name);
            continue;
        }
        if (first.type == Type::Id && second.type == Type::Id &&
            (third.type == Type::Semicolon || third.type == Type::Colon)) {
            const String type = consume().text;
            const String name = consume().text;
            const bool select = consume().type == Type::Colon;
            // A node of that name is taken whatever its type; creation may fail (the scene
            // says why), and then there is no node to select.
            INode *node = m_scene ? m_scene->findNode(name) : nullptr;
            if (!node && m_scene)
                node = m_scene->createNode(type, name, String(""));
            if (select)
                m_withNode = node;
            continue;
        }
        if (!parseAssign())
            parseError("unrecognized token '%s'.", lookahead(1).fullText().buf());
    }
}

void VsaParser::comment(const String &text)
{
    // Only the scene implementation keeps the file's header.
    auto *scene = dynamic_cast<Scene *>(m_scene);
    if (!scene)
        return;
    const String afterColon = [&text] {
        const char *colon = std::strchr(text.buf(), ':');
        return colon ? String(colon + 1).trim() : String("");
    }();
    if (text.contains(String("version:"))) {
        uint64_t version = 0;
        if (String::parse(afterColon, version, String::Radix::Dec))
            scene->setFileVersion(version);
        else
            logWarning("Failed to parse VSA version comment: %s", text.buf());
    } else if (text.contains(String("time:")) && !afterColon.isEmpty()) {
        scene->setFileTime(afterColon);
    }
    scene->pushFileComment(text);
}

// Connections and references are resolved first and then made, with one walk checking all
// of a kind for cycles (a walk for each would make parsing grow with the square of the scene);
// the messages come in the order of the statements as before.
void VsaParser::resolveConnections()
{
    struct Resolved {
        IInput *input = nullptr;
        vantu_sdk::Output output;
        bool disconnect = false;
        String warning;
    };
    std::vector<Resolved> resolved;
    resolved.reserve(m_connections.order.count);
    ds::Vector<Node::Link> links;
    for (IInput *input : m_connections.order) {
        Resolved &entry = resolved.emplace_back();
        entry.input = input;
        const String source = collapse(m_connections.records.at(input).info.source);
        if (source.toLower().trim() == String("null")) {
            entry.disconnect = true;
            continue;
        }
        const StringVector parts = source.split('.');
        if (parts.count() != 2) {
            entry.warning = String::format("Invalid output: %s.", source.buf());
            continue;
        }
        INode *node = m_scene ? m_scene->findNode(parts[0]) : nullptr;
        if (!node) {
            entry.warning = String::format("Cannot connect nonexistent node %s to %s.",
                                           parts[0].buf(), input->path().buf());
            continue;
        }
        IOutput *output = node->output(updateOutputName(node->type(), parts[1]));
        if (!output) {
            entry.warning = String::format("Cannot connect nonexistent output %s to %s.",
                                           source.buf(), input->path().buf());
            continue;
        }
        entry.output = vantu_sdk::Output(output);
        links.push_back(Node::Link{input->node(), node});
    }
    const Node::LinkBatch batch(links);
    for (const Resolved &entry : resolved) {
        if (entry.disconnect) {
            entry.input->disconnect();
            continue;
        }
        if (!entry.output) {
            logWarning("%s", entry.warning.buf());
            continue;
        }
        // A refused connection is reported, not dropped silently.
        if (!static_cast<Input *>(entry.input)->connect(entry.output.get(), !batch.trusted()))
            logWarning("Failed to connect '%s' to '%s'.", entry.input->path().buf(),
                       entry.output->path().buf());
    }
}

void VsaParser::resolveReferences()
{
    // The handle keeps a node alive should a node procedure run by an earlier reference
    // remove it; an empty one with a null token clears the input.
    struct Resolved {
        IInput *input;
        const Token *reference;
        vantu_sdk::Node node;
    };
    std::vector<Resolved> resolved;
    resolved.reserve(m_references.order.count);
    ds::Vector<Node::Link> links;
    for (IInput *input : m_references.order) {
        const Token &reference = m_references.records.at(input).info.reference;
        INode *node = nullptr;
        if (reference.type != Type::Null && m_scene)
            node = m_scene->findNode(reference.text);
        resolved.push_back(Resolved{input, &reference, vantu_sdk::Node(node)});
        if (node)
            links.push_back(Node::Link{input->node(), node});
    }
    const Node::LinkBatch batch(links);
    for (const Resolved &entry : resolved) {
        if (entry.reference->type == Type::Null) {
            entry.input->setNode(nullptr);
            continue;
        }
        if (!entry.node) {
            logWarning("Cannot assign nonexistent node %s to %s.", entry.reference->text.buf(),
                       entry.input->path().buf());
            continue;
        }
        static_cast<Input *>(entry.input)->setNode(entry.node.get(), !batch.trusted());
    }
}

// --- Assignments --------------------------------------------------------------------------

bool VsaParser::path(ds::Vector<Token> &out)
{
    if (lookahead(1).type == Type::Id && lookahead(2).type == Type::Dot &&
        lookahead(3).type == Type::Id) {
        for (int i = 0; i < 3; ++i)
            out.push_back(consume());
    } else if (lookahead(1).type == Type::Dot && lookahead(2).type == Type::Id) {
        for (int i = 0; i < 2; ++i)
            out.push_back(consume());
    } else {
        return false;
    }
    for (;;) {
        if (lookahead(1).type == Type::Brackets) {
            out.push_back(consume());
        } else if (lookahead(1).type == Type::Dot && lookahead(2).type == Type::Id) {
            out.push_back(consume());
            out.push_back(consume());
        } else {
            return true;
        }
    }
}

String VsaParser::collapse(const ds::Vector<Token> &tokens)
{
    std::string text;
    for (const Token &token : tokens)
        text.append(token.text.buf(), token.text.length());
    return String(text.data(), text.size());
}

bool VsaParser::parseAssign()
{
    AssignInfo info;
    if (!path(info.target))
        return false;

    bool connection = false;
    bool reference = false;
    Token token;
    if (match(token, Type::Pipe)) {
        if (!match(token, Type::Equals))
            tokenError(String("="), lookahead(1));
        if (match(token, Type::Null))
            info.source.push_back(token);
        else if (!path(info.source))
            tokenError(String("(null|path)"), lookahead(1));
        connection = true;
    } else if (match(token, Type::Equals)) {
        if (!scalar(info) && !buffer(info)) {
            const Type next = lookahead(1).type;
            if (next != Type::Id && next != Type::Null)
                tokenError(String("(scalar|buffer|reference)"), lookahead(1));
            info.reference = consume();
            info.value = info.reference;
            reference = true;
        }
    } else {
        return false;
    }
    if (!match(token, Type::Semicolon))
        tokenError(String(";"), lookahead(1));

    String pathText;
    INode *node = targetNode(info, pathText);
    IInput *input = walk(node, info, pathText);
    if (connection) {
        m_connections.set(input, info);
    } else if (reference) {
        m_references.set(input, info);
    } else {
        store(input, info);
    }
    return true;
}

INode *VsaParser::targetNode(const AssignInfo &info, String &pathText)
{
    pathText = collapse(info.target);
    INode *node = nullptr;
    if (info.target[0].type == Type::Dot) {
        node = m_withNode;
        if (!node)
            parseError("'with' node not set (input: %s)", pathText.buf());
        pathText = node->name() + pathText;
    } else {
        node = m_scene ? m_scene->findNode(info.target[0].text) : nullptr;
        if (!node)
            parseError("node '%s' not found ", pathText.buf());
    }
    return node;
}

IInput *VsaParser::walk(INode *node, const AssignInfo &info, const String &pathText)
{
    ds::Vector<const Token *> elements;
    for (uint64_t i = 1; i < info.target.count; ++i)
        if (info.target[i].type == Type::Id || info.target[i].type == Type::Brackets)
            elements.push_back(&info.target[i]);

    // Inputs nest one level per element; a hostile path of thousands of indices would nest
    // arrays deeper than anything can later walk them.
    if (elements.count > s_maxPathDepth)
        parseError("input path nested too deeply (%llu levels)",
                   static_cast<unsigned long long>(elements.count));

    const AttrType valueType = info.data.type;
    const String nodeType = node->type();
    IInput *current = nullptr;
    for (uint64_t i = 0; i < elements.count; ++i) {
        const Token &element = *elements[i];
        const String name = updateInputName(nodeType, element.text);
        const bool last = i + 1 == elements.count;

        // The type the element must have for the rest of the path, and its element type
        // when that is an array.
        AttrType type = valueType;
        AttrType elemType = AttrType::Null;
        if (!last) {
            if (elements[i + 1]->type == Type::Id) {
                type = AttrType::Object;
            } else {
                type = AttrType::Array;
                if (i + 2 == elements.count)
                    elemType = valueType;
                else
                    elemType =
                        elements[i + 2]->type == Type::Id ? AttrType::Object : AttrType::Array;
            }
        }

        // "[*]" appends: no element is named so, and looking for one among the elements
        // would make a list of n appended elements take n * n / 2 comparisons.
        const bool appending = current && current->type() == AttrType::Array &&
                               element.type == Type::Brackets &&
                               withoutBrackets(element.text) == String("*");
        IInput *found = nullptr;
        if (!current) {
            if (node->hasInput(name, AttrType::Null))
                found = node->input(name);
        } else if (!appending && current->hasInput(name, AttrType::Null)) {
            found = current->input(name);
        }

        if (found && !last && found->type() != AttrType::Null) {
            if (found->isBuffer(DataType::Null)) {
                typeError(String(attrTypeName(type)), found, false);
            } else if (found->isArray(AttrType::Null)) {
                if (type != AttrType::Array)
                    typeError(String(attrTypeName(type)), found, false);
                if (elemType != AttrType::Null && elemType != found->arrayType())
                    typeError(String(attrTypeName(elemType)), found, true);
            } else if (type != AttrType::Null && type != found->type()) {
                typeError(String(attrTypeName(type)), found, false);
            }
        }

        if (!found) {
            if (!current) {
                found = type == AttrType::Array ? node->createArray(name, elemType)
                                                : node->createInput(name, type);
            } else if (current->type() == AttrType::Array) {
                // An array without an element type takes elements of any type.
                const AttrType arrayType = current->arrayType();
                if (arrayType != AttrType::Null && type != AttrType::Null && type != arrayType)
                    typeError(String(attrTypeName(type)), current, false);
                const String indexText = withoutBrackets(element.text);
                const uint64_t count = current->inputCount();
                uint64_t index = count;
                if (indexText != String("*") &&
                    !String::parse(indexText, index, String::Radix::Dec))
                    parseError("invalid input array index: %s", element.text.buf());
                // Scene files are outside input: an index far beyond the elements must not
                // allocate millions of them.
                if (index > count && index - count > Input::s_maxElementGrowth)
                    parseError("invalid input array index: %s", element.text.buf());
                while (current->inputCount() <= index)
                    if (!current->appendElement())
                        parseError("input '%s' not found.", pathText.buf());
                found = current->input(index);
            } else {
                found = type == AttrType::Array ? current->createArray(name, elemType)
                                                : current->createInput(name, type);
            }
        }
        if (!found)
            parseError("input '%s' not found.", pathText.buf());
        current = found;
    }
    if (!current)
        parseError("input '%s' not found.", pathText.buf());
    return current;
}

void VsaParser::store(IInput *input, AssignInfo &info)
{
    const AttrType valueType = info.data.type;
    if (input->isArray(AttrType::Null) || input->isObject())
        typeError(info.valueString(), input, false);

    if (input->isBuffer(DataType::Null)) {
        if (valueType != AttrType::Buffer)
            typeError(String(attrTypeName(valueType)), input, false);
        const DataType declared = input->bufferType();
        const DataType given = info.data.as<BufferPayload>().type;
        if (declared != DataType::Null && declared != given)
            typeError(String(typeName(given)), input, true);
    } else if (input->type() != valueType) {
        // An untyped input takes the value's own type; Arrays and Objects carry no value.
        if (input->type() != AttrType::Null || valueType == AttrType::Array ||
            valueType == AttrType::Object) {
            AttrData converted = AttrData::make(input->type());
            bool narrowed = false;
            if (!convert(info.data, converted, narrowed))
                typeError(String(attrTypeName(valueType)), input, false);
            if (narrowed)
                typeWarning(String(attrTypeName(valueType)), input);
            info.data.free();
            info.data = converted;
        }
    }

    // Sibling buffers that have no element type yet take the one assigned to this element.
    if (info.data.type == AttrType::Buffer && input->isArrayElement(AttrType::Null)) {
        IInput *array = input->parent();
        const DataType given = info.data.as<BufferPayload>().type;
        for (uint64_t i = 0; i < array->inputCount(); ++i) {
            IInput *element = array->input(i);
            if (element == input || element->bufferType() != DataType::Null ||
                (element->type() != AttrType::Buffer && element->type() != AttrType::Null))
                continue;
            AttrData empty = AttrData::make(AttrType::Buffer);
            BufferPayload buffer{};
            buffer.type = given;
            empty.store(buffer);
            static_cast<Input *>(element)->replaceValue(empty);
        }
    }

    static_cast<Input *>(input)->replaceValue(info.data);
    info.data = AttrData::make(AttrType::Null);
    if (INode *node = input->node())
        node->setDirty(true);
}

// --- Values -------------------------------------------------------------------------------

DataType VsaParser::bufferType(const String &name)
{
    const String lower = name.toLower();
    if (const DataType *type = scalarBufferTypes().tryGet(lower))
        return *type;
    if (const DataType *type = vectorBufferTypes().tryGet(lower))
        return *type;
    return DataType::Null;
}

bool VsaParser::scalar(AssignInfo &info)
{
    const Token &next = lookahead(1);
    switch (next.type) {
    case Type::True:
    case Type::False: {
        info.value = consume();
        bool value = false;
        String::parse(info.value.text, value);
        info.data = AttrData::make(AttrType::Bool);
        info.data.store<uint8_t>(value ? 1 : 0);
        return true;
    }
    case Type::Real: {
        info.value = consume();
        double value = 0.0;
        if (!String::parse(info.value.text, value))
            return false;
        info.data = AttrData::make(AttrType::Real);
        info.data.store(value);
        return true;
    }
    case Type::Integer: {
        info.value = consume();
        const String &text = info.value.text;
        // A lower-case u marks an unsigned value; either way the text gives the 64 bits.
        if (text.endsWith(String("u"))) {
            uint64_t value = 0;
            if (!String::parse(text, value, String::Radix::Dec))
                return false;
            info.data = AttrData::make(AttrType::UInt);
            info.data.store(value);
        } else {
            int64_t value = 0;
            if (!String::parse(text, value, String::Radix::Dec))
                return false;
            info.data = AttrData::make(AttrType::Int);
            info.data.store(value);
        }
        return true;
    }
    case Type::String: {
        info.value = consume();
        const String text = unescape(info.value.text);
        info.data = AttrData::make(AttrType::String);
        if (text.length() > 0) {
            char *copy = static_cast<char *>(std::malloc(text.length() + 1));
            if (!copy)
                parseError("out of memory reading a string of %llu characters",
                           static_cast<unsigned long long>(text.length()));
            std::memcpy(copy, text.buf(), text.length() + 1);
            info.data.store(copy);
        }
        return true;
    }
    case Type::Braces:
        info.value = consume();
        info.data = AttrData::make(AttrType::Object);
        return true;
    case Type::Brackets:
        info.value = consume();
        info.data = AttrData::make(AttrType::Array);
        return true;
    case Type::Id: break;
    default: return false;
    }

    const AttrType *named = scalarTypes().tryGet(next.text.toLower());
    if (!named || lookahead(2).type != Type::Parens)
        return false;
    const AttrType type = *named;
    info.value = consume();
    // The first further slot marks buffers in messages; a vector keeps its list in the second.
    info.values[1] = consume();
    const String content = info.values[1].text.trimChars(String("()"));
    const StringVector pieces = content.split(' ');
    AttrData cell = AttrData::make(type);
    if (type == AttrType::Rgba) {
        Rgbad colour{0.0, 0.0, 0.0, 1.0};
        if (!String::parse(content, 4, colour)) {
            colour = Rgbad{0.0, 0.0, 0.0, 1.0};
            if (!String::parse(content, 3, colour))
                return false;
            colour.a = 1.0;
        }
        cell.store(colour);
    } else {
        const uint64_t count = uint64_t(attrTypeDoubles(type));
        if (pieces.count() < count)
            return false;
        double components[16] = {};
        for (uint64_t i = 0; i < count; ++i)
            if (!String::parse(pieces[i], components[i]))
                return false;
        std::memcpy(cell.payload, components, count * sizeof(double));
    }
    info.data = cell;
    return true;
}

bool VsaParser::buffer(AssignInfo &info)
{
    if (lookahead(1).type != Type::Id || lookahead(2).type != Type::Brackets ||
        lookahead(3).type != Type::Braces)
        return false;
    const DataType type = bufferType(lookahead(1).text);
    if (type == DataType::Null)
        return false;
    info.value = consume();
    info.values[0] = consume();
    info.values[1] = consume();
    const String &name = info.value.text;
    const String &brackets = info.values[0].text;
    const Token &bracesToken = info.values[1];

    uint64_t count = 0;
    if (!parseCount(brackets.trimChars(String("[]")), count))
        parseError("invalid buffer element count: %s", brackets.buf());
    const uint64_t itemSize = typeSize(type);
    uint64_t size = 0;
    if (__builtin_mul_overflow(count, itemSize, &size) || size > s_maxBufferBytes)
        internalError("BUFFER ERROR", "Cannot allocate %s[%llu] (more than %llu bytes)", name.buf(),
                      static_cast<unsigned long long>(count),
                      static_cast<unsigned long long>(s_maxBufferBytes));

    // The list body between the braces: the normalised text, or the list where it stands in
    // the source when the lexer left a long one there. Its first item decides the form.
    String braces = bracesToken.text;
    bool inPlace = bracesToken.source != nullptr;
    const char *body = inPlace ? bracesToken.source + 1 : braces.buf() + 1;
    uint64_t bodyLength = inPlace ? bracesToken.sourceLength - 2 : braces.length() - 2;
    const char *firstItem = body;
    while (firstItem < body + bodyLength && !isItemChar(*firstItem))
        ++firstItem;
    const bool compressed =
        typeElemSize(type) == 1 && firstItem < body + bodyLength && *firstItem == '.';
    if (compressed && inPlace) {
        braces = bracesToken.fullText();
        inPlace = false;
        body = braces.buf() + 1;
        bodyLength = braces.length() - 2;
    }

    // The literal between the braces is all the data there is: a count that even one
    // character per component (or the densest zlib stream, in the compressed form) could not
    // fill is refused before its block is allocated.
    const uint64_t components = count * typeElemCount(type);
    std::shared_ptr<const ListItems> items = inPlace ? bracesToken.items : nullptr;
    uint64_t most = 0;
    if (compressed) {
        most = maxInflatedSize(braces.length() / 2);
    } else {
        if (!items)
            items = std::make_shared<ListItems>(scanListItems(body, bodyLength));
        // The normalised text holds the braces, the items and a space between each two: the
        // text itself decides only where a list in place might hold too few.
        const uint64_t itemCount = items->firsts.back();
        most = inPlace ? 2 + items->itemBytes + (itemCount ? itemCount - 1 : 0) : braces.length();
        if (inPlace && components > most)
            most = bracesToken.fullText().length();
    }
    if ((compressed ? size : components) > most)
        internalError("BUFFER ERROR", "Cannot allocate %s[%llu]: the text holds at most %llu %s",
                      name.buf(), static_cast<unsigned long long>(count),
                      static_cast<unsigned long long>(most), compressed ? "bytes" : "components");

    BufferPayload payload{};
    payload.type = type;
    payload.count = count;
    payload.size = size;
    info.data = AttrData::make(AttrType::Buffer);
    info.data.store(payload);
    if (size == 0)
        return true;

    // A plain list fills its block from several threads, which also share the cost of fresh
    // memory, and zeroes what it leaves out itself.
    payload.data =
        static_cast<uint8_t *>(compressed ? allocateZeroedBlock(size) : allocateBlock(size));
    if (!payload.data)
        internalError("BUFFER ERROR", "Cannot allocate %s[%llu] (%llu bytes)", name.buf(),
                      static_cast<unsigned long long>(count),
                      static_cast<unsigned long long>(size));
    info.data.store(payload);

    if (compressed)
        readCompressed(braces, payload.data, size);
    else
        readPlain(body, bodyLength, *items, name, count, type, payload.data, size);
    if (inPlace)
        m_lexer->release(bracesToken);
    return true;
}

void VsaParser::readCompressed(const String &braces, uint8_t *data, uint64_t size)
{
    // The block between the braces: "." strategy "." raw length "." packed length "." hex.
    const char *content = braces.buf() + 1;
    const uint64_t length = braces.length() - 2;
    uint64_t dots[4] = {};
    uint64_t found = 0;
    for (uint64_t i = 0; i < length && found < 4; ++i)
        if (content[i] == '.')
            dots[found++] = i;
    if (found < 4)
        parseError("invalid compressed byte array");
    auto field = [&](int index) {
        return String(content + dots[index] + 1, dots[index + 1] - dots[index] - 1);
    };
    const String strategyText = field(0);
    uint8_t strategy = 0;
    if (strategyText.length() == 0 || !String::parse(strategyText, strategy, String::Radix::Dec))
        parseError("invalid compressed byte array");
    if (strategy < 1 || strategy > 3) {
        logError("Invalid compression strategy specified: %llu.",
                 static_cast<unsigned long long>(strategy));
        parseError("invalid compressed byte array");
    }
    if (strategy != 1) {
        logError("Invalid compression specified (only zlib is currently supported).");
        parseError("invalid compressed byte array");
    }
    uint64_t rawLength = 0;
    uint64_t packedLength = 0;
    if (!parseCount(field(1), rawLength) || !parseCount(field(2), packedLength))
        parseError("invalid compressed byte array");
    if (rawLength != size)
        parseError("decompressed length mismatch, expected %llu, found %llu",
                   static_cast<unsigned long long>(size),
                   static_cast<unsigned long long>(rawLength));
    // The hex text must be there in full, and a zlib stream of that length must be able to
    // inflate to the claimed size.
    const uint64_t available = length - dots[3] - 1;
    if (packedLength > available || rawLength > maxInflatedSize(packedLength / 2))
        parseError("invalid compressed byte array");
    const ds::Vector<uint8_t> inflated = decompress(
        reinterpret_cast<const uint8_t *>(content + dots[3] + 1), packedLength, true, rawLength);
    if (inflated.count != rawLength)
        parseError("decompressed length mismatch, expected %llu, found %llu",
                   static_cast<unsigned long long>(rawLength),
                   static_cast<unsigned long long>(inflated.count));
    std::memcpy(data, inflated.data, rawLength);
}

namespace {

// Reads a decimal number [-]digits[.digits] of at most 15 significant digits from at on: its
// digits as an integer below 10^15, hence exact in a double, divided by a power of ten up to
// 10^22, also exact, give the correctly rounded value in one rounding, as from_chars would.
// Longer texts of digits are left to from_chars.
// Where the number's characters end; null when they are not such a number.
const char *scanShortDecimal(const char *at, const char *end, double &out)
{
    static constexpr double s_powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    auto isDigit = [](char c) { return static_cast<unsigned char>(c - '0') < 10; };
    const bool negative = at < end && *at == '-';
    at += negative;
    const char *const first = at;
    uint64_t digits = 0;
    for (; at < end && isDigit(*at); ++at)
        digits = digits * 10 + uint64_t(*at - '0');
    auto count = at - first;
    int64_t decimals = 0;
    if (at < end && *at == '.') {
        const char *const fraction = ++at;
        for (; at < end && isDigit(*at); ++at)
            digits = digits * 10 + uint64_t(*at - '0');
        decimals = at - fraction;
        count += decimals;
    }
    // Nineteen digits cannot overflow; below 10^15 they have at most 15 significant ones.
    constexpr uint64_t Exact = 1000000000000000ULL;
    if (count == 0 || count > 19 || digits >= Exact || decimals > 22)
        return nullptr;
    const double value = double(digits) / s_powers[decimals];
    out = negative ? -value : value;
    return at;
}

// The number of decimal digits that begin the eight characters of word (first character in the
// low byte). A byte above 0xF9 may carry into the next, which only ever follows a non-digit.
int leadingDigits(uint64_t word)
{
    constexpr uint64_t Nibbles = 0xF0F0F0F0F0F0F0F0ULL;
    const uint64_t classes = (word & Nibbles) | (((word + 0x0606060606060606ULL) & Nibbles) >> 4);
    // 0x33 in a byte exactly when it is '0' to '9'.
    const uint64_t x = classes ^ 0x3333333333333333ULL;
    constexpr uint64_t Highs = 0x8080808080808080ULL;
    const uint64_t digits = ~(((x & ~Highs) + ~Highs) | x) & Highs;
    const uint64_t others = ~digits & Highs;
    return others ? __builtin_ctzll(others) / 8 : 8;
}

// The value of the first count (0 to 8) characters of word, all digits.
uint64_t digitsValue(uint64_t word, int count)
{
    if (count == 0)
        return 0;
    // The digits moved to the top bytes, the others shifted out: leading zeros below them.
    uint64_t value = (word << (8 * (8 - count))) & 0x0F0F0F0F0F0F0F0FULL;
    value = value * 10 + (value >> 8);
    return (((value & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
            (((value >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >>
           32;
}

uint64_t loadWord(const char *at)
{
    uint64_t word;
    std::memcpy(&word, at, sizeof(word));
    return word;
}

// scanShortDecimal for the usual texts of list numbers, up to seven digits before the point and
// fifteen after it, eight characters at a time: the same limits (nineteen digits, a value
// below 10^15) give the same value. Needs 24 characters after a sign before end; null where
// scanShortDecimal is needed.
const char *scanDecimalWords(const char *at, const char *end, double &out)
{
    static constexpr double s_powers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    static constexpr uint64_t s_scales[] = {1ULL,
                                            10ULL,
                                            100ULL,
                                            1000ULL,
                                            10000ULL,
                                            100000ULL,
                                            1000000ULL,
                                            10000000ULL,
                                            100000000ULL,
                                            1000000000ULL,
                                            10000000000ULL,
                                            100000000000ULL,
                                            1000000000000ULL,
                                            10000000000000ULL,
                                            100000000000000ULL,
                                            1000000000000000ULL};
    const bool negative = *at == '-';
    at += negative;
    if (end - at < 24 || std::endian::native != std::endian::little)
        return nullptr;
    const uint64_t whole = loadWord(at);
    const int wholeDigits = leadingDigits(whole);
    if (wholeDigits == 8)
        return nullptr;
    at += wholeDigits;
    int decimals = 0;
    uint64_t fraction = 0;
    if (*at == '.') {
        const uint64_t first = loadWord(++at);
        decimals = leadingDigits(first);
        fraction = digitsValue(first, decimals);
        if (decimals == 8) {
            const uint64_t second = loadWord(at + 8);
            const int more = leadingDigits(second);
            if (more == 8)
                return nullptr;
            fraction = fraction * s_scales[more] + digitsValue(second, more);
            decimals += more;
        }
        at += decimals;
    }
    const int count = wholeDigits + decimals;
    if (count == 0 || count > 19)
        return nullptr;
    const uint64_t digits = digitsValue(whole, wholeDigits) * s_scales[decimals] + fraction;
    if (digits >= s_scales[15])
        return nullptr;
    const double value = double(digits) / s_powers[decimals];
    out = negative ? -value : value;
    return at;
}

// Reads an unsigned integer of one to nine digits from at on; where its digits end, null when
// there are none or more.
const char *scanShortUnsigned(const char *at, const char *end, uint32_t &out)
{
    const char *const first = at;
    uint32_t value = 0;
    for (; at < end && at - first < 10 && *at >= '0' && *at <= '9'; ++at)
        value = value * 10 + uint32_t(*at - '0');
    if (at == first || at - first > 9)
        return nullptr;
    out = value;
    return at;
}

// The common texts of list numbers read directly: a plain decimal float (as parseFloat reads
// it, through a double) and an unsigned integer of up to nine digits. Where the piece read
// ends (at end or a separator); null for anything else, which parseElem then reads with every
// form it knows.
const char *parseCommonElem(const char *at, const char *end, DataType component,
                            uint8_t *destination)
{
    const char *stop = nullptr;
    if (component == DataType::Float) {
        double value = 0.0;
        stop = scanDecimalWords(at, end, value);
        if (!stop)
            stop = scanShortDecimal(at, end, value);
        if (stop && (stop == end || !isItemChar(*stop))) {
            const auto narrowed = float(value);
            std::memcpy(destination, &narrowed, sizeof(narrowed));
            return stop;
        }
    } else if (component == DataType::UInt32) {
        uint32_t value = 0;
        if (end - at >= 8 && std::endian::native == std::endian::little) {
            const uint64_t word = loadWord(at);
            if (const int digits = leadingDigits(word); digits > 0 && digits < 8) {
                value = uint32_t(digitsValue(word, digits));
                stop = at + digits;
            }
        }
        if (!stop)
            stop = scanShortUnsigned(at, end, value);
        if (stop && (stop == end || !isItemChar(*stop))) {
            std::memcpy(destination, &value, sizeof(value));
            return stop;
        }
    }
    return nullptr;
}

// A float piece that is not a short decimal, read through a double as parseFloat reads it.
bool parseFloatPiece(const char *text, uint64_t length, uint8_t *destination)
{
    double value = 0.0;
    const auto [end, status] = std::from_chars(text, text + length, value);
    if (status != std::errc() || end != text + length)
        return false;
    const auto narrowed = float(value);
    std::memcpy(destination, &narrowed, sizeof(narrowed));
    return true;
}

const char *itemEnd(const char *at, const char *end)
{
    while (at < end && isItemChar(*at))
        ++at;
    return at;
}

// Reads the items that begin in [at, partEnd) into consecutive components of width bytes from
// destination on; an item may run on to end. False when one did not parse. Common is the
// component type when it is one that parseCommonElem reads, else Null. Everything comes by
// value: with stores through a byte pointer, values reached through references would be loaded
// again for every item.
template <DataType Common>
bool readItems(const char *at, const char *partEnd, const char *end, uint8_t *destination,
               uint64_t width, DataType component)
{
    bool read = true;
    while (at < partEnd) {
        if (!isItemChar(*at)) {
            ++at;
            continue;
        }
        const char *stop = nullptr;
        if constexpr (Common != DataType::Null)
            stop = parseCommonElem(at, end, Common, destination);
        if (!stop) {
            // The others once their end is known.
            stop = itemEnd(at, end);
            const auto length = uint64_t(stop - at);
            if (!(component == DataType::Float && parseFloatPiece(at, length, destination)) &&
                !VsaParser::parseElem(at, length, component, destination))
                read = false;
        }
        at = stop;
        destination += width;
    }
    return read;
}

} // namespace

void VsaParser::readPlain(const char *body, uint64_t length, const ListItems &items,
                          const String &name, uint64_t count, DataType type, uint8_t *data,
                          uint64_t size)
{
    // The numbers are read where they stand, a part of the list on each thread: a buffer of
    // millions of components would otherwise become as many strings.
    const DataType component = typeElemType(type);
    const uint64_t width = typeElemSize(type);
    const uint64_t capacity = size / width;
    const uint64_t partCount = items.starts.size() - 1;
    const std::vector<uint64_t> &firsts = items.firsts;
    const char *const end = body + length;
    // Calls item(index, at, stop) for each item that begins in part p; an item may run on
    // past the part, to the end of the body.
    // Where the first item that begins in part p stands: an item that begins before the part
    // belongs to the part before.
    auto partStart = [&](uint64_t p) {
        const char *at = body + items.starts[p];
        const char *const partEnd = body + items.starts[p + 1];
        if (at > body && isItemChar(at[-1]))
            while (at < partEnd && isItemChar(*at))
                ++at;
        return at;
    };
    auto forEachItem = [&](uint64_t p, auto &&item) {
        uint64_t index = firsts[p];
        const char *at = partStart(p);
        const char *const partEnd = body + items.starts[p + 1];
        while (at < partEnd) {
            if (!isItemChar(*at)) {
                ++at;
                continue;
            }
            at = item(index++, at);
        }
    };
    const uint64_t pieces = firsts[partCount];
    if (pieces > capacity) {
        // The item that does not fit, named as a reading from the start names it.
        uint64_t p = 0;
        while (firsts[p + 1] <= capacity)
            ++p;
        forEachItem(p, [&](uint64_t index, const char *at) {
            const char *stop = itemEnd(at, end);
            if (index == capacity)
                bufferError(String(at, uint64_t(stop - at)), capacity, name, count);
            return stop;
        });
    }
    std::atomic<bool> failed{false};
    runInParallel(partCount, [&](uint64_t p) {
        const char *const at = partStart(p);
        const char *const partEnd = body + items.starts[p + 1];
        uint8_t *const destination = data + firsts[p] * width;
        bool read = true;
        if (component == DataType::Float)
            read = readItems<DataType::Float>(at, partEnd, end, destination, width, component);
        else if (component == DataType::UInt32)
            read = readItems<DataType::UInt32>(at, partEnd, end, destination, width, component);
        else
            read = readItems<DataType::Null>(at, partEnd, end, destination, width, component);
        if (!read)
            failed = true;
    });
    if (pieces < capacity) {
        std::memset(data + pieces * width, 0, size - pieces * width);
        logWarning("Too few elements (%llu) for %s[%llu] buffer, remainder set to zero.",
                   static_cast<unsigned long long>(pieces * width / typeSize(type)), name.buf(),
                   static_cast<unsigned long long>(count));
    }
    if (failed)
        parseError("Failed to read '%s' buffer.", name.buf());
}

namespace {

template <class T> bool parseInto(const char *text, uint64_t length, uint8_t *destination)
{
    T value{};
    if (!parseInteger(text, length, value))
        return false;
    std::memcpy(destination, &value, sizeof(T));
    return true;
}

} // namespace

bool VsaParser::parseElem(const String &text, DataType component, uint8_t *destination)
{
    return parseElem(text.buf(), text.length(), component, destination);
}

bool VsaParser::parseElem(const char *text, uint64_t length, DataType component,
                          uint8_t *destination)
{
    switch (component) {
    case DataType::Bool: {
        bool value = false;
        if (!String::parse(length ? String(text, length) : String(""), value))
            return false;
        *destination = value ? 1 : 0;
        return true;
    }
    case DataType::Char: return parseInto<int8_t>(text, length, destination);
    case DataType::Byte: return parseInto<uint8_t>(text, length, destination);
    case DataType::Int16: return parseInto<int16_t>(text, length, destination);
    case DataType::Int32: return parseInto<int32_t>(text, length, destination);
    case DataType::Int64: return parseInto<int64_t>(text, length, destination);
    case DataType::UInt16: return parseInto<uint16_t>(text, length, destination);
    case DataType::UInt32: return parseInto<uint32_t>(text, length, destination);
    case DataType::UInt64: return parseInto<uint64_t>(text, length, destination);
    case DataType::Float: {
        float value = 0.0f;
        if (!parseFloat(text, length, value))
            return false;
        std::memcpy(destination, &value, sizeof(value));
        return true;
    }
    case DataType::Double: {
        double value = 0.0;
        if (!parseDouble(text, length, value))
            return false;
        std::memcpy(destination, &value, sizeof(value));
        return true;
    }
    default: return false;
    }
}

bool parseString(IScene *scene, const String &text)
{
    StringLexer lexer(text);
    VsaParser parser;
    return parser.parse(scene, &lexer);
}

} // namespace qx::vantu_sdk::impl
