/*
 * Implements one typed input of a node: a cell that holds a plain value, a text, a node reference,
 * a buffer or a list of child inputs, with optional metadata beside it. The typed setters lead
 * into setPlain, setString, setNode and setBuffer, which store the value and report the change to
 * the owning node together with the previous cell. An input of type Null takes the type of the
 * first value set on it. A container holds a reference on its children and keeps their list in the
 * cell, so code that edits the list has to store it back.
 */
#include "vantu_sdk/impl/input.h"

#include "foundation/blockalloc.h"
#include "foundation/logging.h"
#include "foundation/number.h"
#include "vantu_sdk/impl/attrinfo.h"
#include "vantu_sdk/impl/node.h"
#include "vantu_sdk/impl/nodechangescope.h"
#include "vantu_sdk/impl/output.h"
#include "vantu_sdk/interfaces/iattrinfo.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/ioutput.h"
#include "vantu_sdk/interfaces/iscene.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace qx::vantu_sdk::impl {

using interfaces::IAttrInfo;
using interfaces::IInput;
using interfaces::INode;

namespace {

constexpr uint64_t s_pointerSize = sizeof(IInput *);
constexpr uint64_t s_allBits = std::numeric_limits<uint64_t>::max();

// The cast is unchecked: a node that reaches this code must be an impl::Node, and likewise an
// input passed to implInput must be an impl::Input.
Node *implNode(INode *node)
{
    return static_cast<Node *>(node);
}

Input *implInput(IInput *input)
{
    return static_cast<Input *>(input);
}

const Input *implInput(const IInput *input)
{
    return static_cast<const Input *>(input);
}

// Mixes v into h. The result depends on the order of the two, so hashing the same parts in another
// order gives another hash: combineHash(0, 5) is 0x9e3779be, combineHash(5, 0) is 0x9e377aff.
uint64_t combineHash(uint64_t h, uint64_t v)
{
    return h ^ (v + 0x9e3779b9ULL + (h << 6) + (h >> 2));
}

// Null and empty text both give null, so a null result means out of memory only if the text was
// not empty; setString tests for exactly that.
char *copyText(const char *text)
{
    const size_t length = text ? std::strlen(text) : 0;
    if (length == 0)
        return nullptr;
    char *copy = static_cast<char *>(std::malloc(length + 1));
    if (copy)
        std::memcpy(copy, text, length + 1);
    return copy;
}

// The payload is raw bytes, so the double is copied out; reading it through a double pointer would
// break the aliasing rules. The index is not checked against the type.
double doubleAt(const AttrData &cell, int index)
{
    double value;
    std::memcpy(&value, cell.payload + sizeof(double) * index, sizeof(double));
    return value;
}

// Components within 1e-12 of each other, or both NaN, are the same value: a NaN never equals
// anything else, so an input holding NaN can still be changed.
bool sameDouble(double a, double b)
{
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    // The first test is needed for infinities: the difference of two equal ones is NaN, which
    // fails the tolerance test.
    return a == b || std::fabs(a - b) < 1e-12;
}

// Equality of two cells of the same plain type.
bool samePlainValue(const AttrData &stored, const AttrData &value)
{
    switch (value.type) {
    case AttrType::Bool: return (stored.as<uint8_t>() != 0) == (value.as<uint8_t>() != 0);
    case AttrType::Int:
    case AttrType::UInt: return stored.as<uint64_t>() == value.as<uint64_t>();
    // A single Real is compared exactly, while the default case allows each component 1e-12. A
    // Real going from 0 to 1e-13 is therefore stored and reported, but the same step in a vector
    // component is dropped as no change.
    case AttrType::Real: {
        const double a = stored.as<double>();
        const double b = value.as<double>();
        return a == b || (std::isnan(a) && std::isnan(b));
    }
    default:
        for (int i = 0; i < attrTypeDoubles(value.type); ++i)
            if (!sameDouble(doubleAt(stored, i), doubleAt(value, i)))
                return false;
        return true;
    }
}

// Writes the value's own part into a cell of the same type: a Vec3 leaves the fourth double.
void storeOwnPart(AttrData &stored, const AttrData &value)
{
    // setPlain passes a copy of the old cell as stored, so the bytes not written here survive the
    // change. A Bool writes one byte and a Vec3 three doubles, 24 bytes.
    switch (value.type) {
    case AttrType::Bool: std::memcpy(stored.payload, value.payload, 1); break;
    case AttrType::Int:
    case AttrType::UInt:
    case AttrType::Real: std::memcpy(stored.payload, value.payload, 8); break;
    default:
        std::memcpy(stored.payload, value.payload, sizeof(double) * attrTypeDoubles(value.type));
        break;
    }
}

// The value converted into a cell of the input's type; attrTypeConverts holds.
AttrData convertedValue(const AttrData &value, AttrType inputType)
{
    AttrData cell = AttrData::make(inputType);
    switch (attrTypeGroup(value.type)) {
    case AttrGroup::Scalar: {
        // A Real is stored in its signed or its unsigned form. The branch without a test uses the
        // unsigned one, so it fits only a UInt input.
        if (value.type == AttrType::Real) {
            const double real = value.as<double>();
            if (inputType == AttrType::Int)
                cell.store(saturatingCast<int64_t>(real));
            else
                cell.store(realToUInt(real));
            break;
        }
        // Whole numbers travel as their 64 bits, and only the step to Real looks at the sign. An
        // Int of -1 becomes 18446744073709551615 in a UInt input, 1 in a Bool input and -1.0 in a
        // Real input.
        const uint64_t bits =
            value.type == AttrType::Bool ? (value.as<uint8_t>() ? 1 : 0) : value.as<uint64_t>();
        switch (inputType) {
        case AttrType::Bool: cell.store<uint8_t>(bits != 0 ? 1 : 0); break;
        case AttrType::Int:
        case AttrType::UInt: cell.store(bits); break;
        default:
            cell.store(value.type == AttrType::Int ? double(int64_t(bits)) : double(bits));
            break;
        }
        break;
    }
    case AttrGroup::Vector: {
        double c[4] = {0.0, 0.0, 0.0, 0.0};
        const int count = attrTypeComponents(value.type);
        for (int i = 0; i < count; ++i)
            c[i] = doubleAt(value, i);
        // Components the source lacks stay 0, except that a Pos3 gets a fourth component of 1: the
        // position (1, 2, 3) is stored as (1, 2, 3, 1), a Vec3 with the same numbers as (1, 2, 3,
        // 0). All four doubles are written, also for a shorter input.
        if (value.type == AttrType::Pos3)
            c[3] = 1.0;
        std::memcpy(cell.payload, c, sizeof(c));
        break;
    }
    case AttrGroup::Matrix:
        // The nine elements become the upper left block of an otherwise zero matrix whose last
        // element is 1. Row 1, column 2 moves from index 5 to index 6, because the rows are now
        // four long.
        if (value.type == AttrType::Mat3) {
            const Mat3d m3 = value.as<Mat3d>();
            Mat4d m4{};
            for (int row = 0; row < 3; ++row)
                for (int column = 0; column < 3; ++column)
                    m4.m[row * 4 + column] = m3.m[row * 3 + column];
            m4.m[15] = 1.0;
            cell.store(m4);
        } else {
            // The fourth row and column are dropped, so converting to Mat3 and back does not
            // restore them.
            const Mat4d m4 = value.as<Mat4d>();
            Mat3d m3{};
            for (int row = 0; row < 3; ++row)
                for (int column = 0; column < 3; ++column)
                    m3.m[row * 3 + column] = m4.m[row * 4 + column];
            cell.store(m3);
        }
        break;
    case AttrGroup::Other: break;
    }
    return cell;
}

// The value as the setters' messages show it.
String valueText(const AttrData &value)
{
    switch (value.type) {
    case AttrType::Bool: return String(value.as<uint8_t>() ? "true" : "false");
    case AttrType::Int: return String(value.as<int64_t>());
    case AttrType::UInt: return String(value.as<uint64_t>());
    case AttrType::Real: return formatDouble(value.as<double>(), 12);
    case AttrType::Mat3: return String::format(9, value.as<Mat3d>());
    case AttrType::Mat4: return String::format(16, value.as<Mat4d>());
    // The whole Vec4d is read for shorter vectors too; the component count passed along says how
    // many of its numbers belong to the value.
    default: return String::format(uint64_t(attrTypeComponents(value.type)), value.as<Vec4d>());
    }
}

// A cell of the setter's type holding exactly the value (unused payload zero).
template <class T> AttrData plainCell(AttrType type, const T &value)
{
    // Cells are read back as uint8_t, int64_t and uint64_t, so a bool and the long long types are
    // stored as those. On 64-bit Linux int64_t is long, which C++ treats as a type different from
    // long long.
    AttrData cell = AttrData::make(type);
    if constexpr (std::is_same_v<T, bool>)
        cell.store<uint8_t>(value ? 1 : 0);
    else if constexpr (std::is_same_v<T, long long>)
        cell.store<int64_t>(value);
    else if constexpr (std::is_same_v<T, unsigned long long>)
        cell.store<uint64_t>(value);
    else
        cell.store(value);
    return cell;
}

// The plain value of a stored cell as its own setter would receive it.
AttrData ownValue(const AttrData &stored)
{
    // Starting from a new cell leaves behind payload bytes that are not part of the type, such as
    // the fourth double a Vec3 cell may still carry from a conversion.
    AttrData cell = AttrData::make(stored.type);
    if (stored.type == AttrType::Bool)
        cell.store<uint8_t>(stored.as<uint8_t>() ? 1 : 0);
    else if (attrTypeGroup(stored.type) == AttrGroup::Scalar)
        std::memcpy(cell.payload, stored.payload, 8);
    else
        std::memcpy(cell.payload, stored.payload, sizeof(double) * attrTypeDoubles(stored.type));
    return cell;
}

// A block that Input::take offers to setBuffer: the input keeps it instead of a copy when the
// view describes it whole. Null once taken.
thread_local uint8_t *s_offeredBlock = nullptr;

INode *storedNode(const AttrData &cell)
{
    return cell.type == AttrType::Node ? cell.as<INode *>() : nullptr;
}

// The name of the element at index. Arrays of every node name their elements alike, so the
// names of the first elements are made once and shared.
String elementName(uint64_t index)
{
    constexpr uint64_t s_sharedNames = 256;
    // Filled on the first call. C++ guards the initialisation of a local static against concurrent
    // first calls, and afterwards the vector is only read.
    static const std::vector<String> s_names = [] {
        std::vector<String> names;
        names.reserve(s_sharedNames);
        for (uint64_t i = 0; i < s_sharedNames; ++i)
            names.push_back(String::format("[%llu]", static_cast<unsigned long long>(i)));
        return names;
    }();
    if (index < s_sharedNames)
        return s_names[index];
    return String::format("[%llu]", static_cast<unsigned long long>(index));
}

INode *storedNode(const StoredValue &slot)
{
    return slot.type() == AttrType::Node ? slot.as<INode *>() : nullptr;
}

// The view borrows the cell's block and is good only as long as that block. Its stride is the
// element size, because setBuffer stores elements packed; this is also what lets setBuffer
// recognise a view of its own block.
BufRef storedView(const AttrData &cell)
{
    const BufferPayload buffer = cell.as<BufferPayload>();
    BufRef view;
    view.ptr = buffer.data;
    view.type = buffer.type;
    view.count = buffer.count;
    view.stride = typeSize(buffer.type);
    return view;
}

} // namespace

// --- Life cycle -------------------------------------------------------------------------

// Three interface pointers, five fields and the value slot: with the allocator's word an input
// takes 112 bytes, and one more field would take 128.
static_assert(sizeof(Input) <= 104);

// The new input carries one reference for its creator, which create and appendElement hand on to
// the child list. The pointer to the parent is not counted; the destructor of a container clears
// it in its children instead. elemType is used only when type is Array.
Input::Input(INode *node, IInput *parent, const String &name, AttrType type, AttrType elemType)
    : m_name(name), m_node(node), m_parent(parent), m_value(AttrData::make(type))
{
    static const String s_texform("texform");
    static const String s_uvCoord("uvCoord");
    m_onTexform = node && node->isTypeOf(s_texform);
    m_isUvCoord = name == s_uvCoord;
    // The element type lives in the list payload, so an array knows it before it has an element;
    // appendElement and typeString read it from there.
    if (type == AttrType::Array) {
        ChildrenPayload list = children();
        list.elemType = elemType;
        m_value.store(list);
    }
    m_refCount.store(1);
    setOwnPath();
}

Input::~Input()
{
    m_node = nullptr;
    m_parent = nullptr;
    // Children that others still hold (a handle, an output's list) must not reach the dead
    // container through their parent pointer.
    if (m_value.type() == AttrType::Array || m_value.type() == AttrType::Object)
        for (uint64_t i = 0; i < childCount(); ++i)
            child(i)->m_parent = nullptr;
    // The holder count is taken back while the cell still has the pointer, before free lets go of
    // it.
    if (INode *held = storedNode(m_value))
        implNode(held)->dropValueHolder();
    m_value.free();
    if (m_info) {
        m_info->decRef();
        m_info = nullptr;
    }
}

void Input::incRef()
{
    m_refCount.fetch_add(1);
}

void Input::decRef()
{
    if (m_refCount.fetch_sub(1) == 1)
        delete this;
}

// Adds a child at the end of the list. This input must be an Array or an Object, which the callers
// check, because children() reads the payload without asking for the type. The list takes over the
// reference the new child is born with.
Input *Input::create(const String &name, AttrType type, AttrType elemType, bool announce)
{
    ChildrenPayload list = children();
    Input *childInput = new Input(m_node, this, name, type, elemType);
    auto **items =
        static_cast<IInput **>(std::realloc(list.items, (list.count + 1) * s_pointerSize));
    // A failed realloc leaves the old block as it was and the cell has not been touched yet, so
    // only the new child has to be undone.
    if (!items) {
        logError("Out of memory adding '%s' to '%s'.", name.buf(), path().buf());
        childInput->decRef();
        return nullptr;
    }
    items[list.count] = childInput;
    list.items = items;
    ++list.count;
    list.size = list.count * s_pointerSize;
    m_value.store(list);
    // A child of type Null has nothing to announce yet; adopt reports it once its first value
    // gives it a type.
    if (announce && type != AttrType::Null && m_node)
        implNode(m_node)->reportInputAdded(childInput);
    return childInput;
}

String Input::path() const
{
    std::string joined;
    joined.reserve(64);
    appendPath(joined);
    return String(joined.data(), joined.size());
}

// Recurses to the root first, so the parts are appended in reading order. An element follows its
// array without a dot: node "lamp", input "colors", element "[2]" and member "x" give
// "lamp.colors[2].x". Without a node the path begins with the dot.
void Input::appendPath(std::string &out) const
{
    const char *name = m_name.buf();
    if (m_parent) {
        static_cast<const Input *>(m_parent)->appendPath(out);
        if (m_parent->type() != AttrType::Array)
            out += '.';
    } else {
        if (m_node)
            out += m_node->name().buf();
        out += '.';
    }
    out += name;
}

bool Input::belowMeta() const
{
    // The node's "_meta" object and everything in it; a name that only contains the text (a
    // material called "gold_metal") makes nothing meta.
    static const String s_meta("_meta");
    // The answer is taken from the parent's flag, so that flag has to be current first; setPath
    // therefore works from the top down.
    if (m_parent)
        return static_cast<const Input *>(m_parent)->m_inMeta;
    return m_name == s_meta;
}

// Tells whether the full path contains the text "_meta" anywhere, mostly without building the
// path. Unlike in belowMeta, a node called "gold_metal" does count here.
bool Input::metaByName() const
{
    static const char *const s_meta = "_meta";
    if (std::strstr(m_name.buf(), s_meta))
        return true;
    // At the root the node's name is what remains to be searched; the dot that path() puts after
    // it keeps a match from spanning node and input name.
    if (!m_parent)
        return m_node && std::strstr(m_node->name().buf(), s_meta);
    const auto *parent = static_cast<const Input *>(m_parent);
    if (parent->metaByName())
        return true;
    // A dot between the parent's path and the name, or an element's '[', keeps "_meta" from
    // spanning the two; anything else is joined and searched whole.
    if (m_parent->type() != AttrType::Array || m_name.buf()[0] == '[')
        return false;
    return path().contains(String(s_meta));
}

void Input::setOwnPath()
{
    m_inMeta = belowMeta();
}

// Paths are put together on request, so the meta flag is all that has to be refreshed, here and in
// the whole subtree, after an input was renamed or moved.
void Input::setPath()
{
    setOwnPath();
    for (uint64_t i = 0; i < childCount(); ++i)
        child(i)->setPath();
}

// With null the subtree falls silent, because the setters report a change only when m_node is set.
// appendElement relies on this while it resets a new element.
void Input::setNodeTree(INode *node)
{
    m_node = node;
    for (uint64_t i = 0; i < childCount(); ++i)
        child(i)->setNodeTree(node);
}

// Copies the input with everything below it and returns the copy with one reference for the
// caller. The metadata record is shared, not copied. Node references and connections are looked up
// by name in the scene of the new node, so the nodes they name must already be there; one that is
// not found is logged and the copy goes without it.
Input *Input::clone(INode *node, IInput *parent) const
{
    Input *copy = new Input(node, parent, m_name, AttrType::Null, AttrType::Null);
    if (m_info) {
        m_info->incRef();
        copy->m_info = m_info;
    }
    // Up to the switch the copy's cell still has the source's pointers. The cases below must
    // replace each of them, or both inputs would release the same text, block, node or children.
    copy->m_value = m_value;
    copy->m_onTexform = m_onTexform;
    copy->m_isUvCoord = m_isUvCoord;

    switch (m_value.type()) {
    case AttrType::String: copy->m_value.store(copyText(m_value.text())); break;
    case AttrType::Node: {
        const INode *referenced = storedNode(m_value);
        // Emptied before the lookup, so that each way out of this case that finds no node leaves
        // the copy without an uncounted pointer.
        copy->m_value.store<INode *>(nullptr);
        if (!referenced)
            break;
        interfaces::IScene *scene = node ? node->scene() : nullptr;
        if (!scene) {
            logError("Trying to clone node '%s' which has no scene.",
                     node ? node->name().buf() : "");
            break;
        }
        if (INode *found = scene->findNode(referenced->name())) {
            // The reference and the holder count belong together: setNode takes and drops both in
            // the same way.
            found->incRef();
            implNode(found)->addValueHolder();
            copy->m_value.store(found);
        } else {
            logError("Failed to find node '%s' in cloned scene.", referenced->name().buf());
        }
        break;
    }
    case AttrType::Buffer: {
        BufferPayload buffer = m_value.as<BufferPayload>();
        if (!buffer.data)
            break;
        // At least one byte is asked for, so a block of size 0 is still copied to a block of its
        // own.
        auto *data = static_cast<uint8_t *>(allocateBlock(buffer.size ? buffer.size : 1));
        if (data) {
            std::memcpy(data, buffer.data, buffer.size);
        } else {
            logError("Out of memory copying the buffer of '%s'.", path().buf());
            buffer.count = 0;
            buffer.size = 0;
        }
        buffer.data = data;
        copy->m_value.store(buffer);
        break;
    }
    case AttrType::Array:
    case AttrType::Object: {
        ChildrenPayload list = children();
        if (!list.items)
            break;
        // Until every child is copied the copy must not release the source's children.
        ChildrenPayload own = list;
        own.items = static_cast<IInput **>(std::calloc(list.count, s_pointerSize));
        own.count = 0;
        // If the list could not be allocated, count and size are both 0 and the copy remains a
        // container without children.
        own.size = own.items ? list.size : 0;
        copy->m_value.store(own);
        if (!own.items)
            logError("Out of memory copying the children of '%s'.", path().buf());
        for (uint64_t i = 0; own.items && i < list.count; ++i) {
            own.items[i] = implInput(list.items[i])->clone(node, copy);
            own.count = i + 1;
            copy->m_value.store(own);
        }
        break;
    }
    default: break;
    }
    copy->cloneConnection(m_output);
    return copy;
}

// Connects the copy to the output of the same name on the node of the same name in the copy's own
// scene. An input that was not connected passes null and leaves quietly; a node or output that
// cannot be found is logged and the copy stays unconnected.
void Input::cloneConnection(const interfaces::IOutput *source)
{
    const INode *sourceNode = source ? source->node() : nullptr;
    if (!sourceNode)
        return;
    interfaces::IScene *scene = m_node ? m_node->scene() : nullptr;
    if (!scene) {
        logError("Trying to clone node '%s' which has no scene.",
                 m_node ? m_node->name().buf() : "");
        return;
    }
    INode *feeder = scene->findNode(sourceNode->name());
    if (!feeder) {
        logError("Failed to find node '%s' in cloned scene.", sourceNode->name().buf());
        return;
    }
    const String outputName = source->name();
    // Null asks for an output of that name whatever its type.
    if (!feeder->hasOutput(outputName, AttrType::Null)) {
        logError("Failed to find node '%s' in cloned scene.", outputName.buf());
        return;
    }
    // Cloning tells nobody: the connection is made with the node muted. The copied scene's
    // links are those of the source, which were checked when made: a check for a cycle per
    // copied connection would make copying a chain of connections grow with its square.
    Node *owner = implNode(m_node);
    // Only a node that was not muted is unmuted afterwards, so a caller that muted it for longer,
    // as appendElement does, finds it still muted.
    const bool muting = !owner->muted();
    if (muting)
        owner->setMuted(true);
    connect(feeder->output(outputName), false);
    if (muting)
        owner->setMuted(false);
}

// Empties a buffer or an array without telling the node. An object keeps its members and has each
// of them emptied in turn, and other types keep their value. Use clearInputs or setBuffer where
// the node has to hear of the change.
void Input::clearElems()
{
    switch (m_value.type()) {
    case AttrType::Buffer: {
        BufferPayload buffer = m_value.as<BufferPayload>();
        std::free(buffer.data);
        buffer.data = nullptr;
        buffer.count = 0;
        buffer.size = 0;
        buffer.offset = 0;
        m_value.store(buffer);
        break;
    }
    case AttrType::Array: {
        ChildrenPayload list = children();
        for (uint64_t i = 0; i < list.count; ++i)
            list.items[i]->decRef();
        std::free(list.items);
        list.items = nullptr;
        list.count = 0;
        list.size = 0;
        m_value.store(list);
        break;
    }
    case AttrType::Object:
        for (uint64_t i = 0; i < childCount(); ++i)
            child(i)->clearElems();
        break;
    default: break;
    }
}

// Gives 0 for a type that is no container, so loops over the children need no type test. child()
// has no such check: its index must be below this count.
uint64_t Input::childCount() const
{
    const bool container = m_value.type() == AttrType::Array || m_value.type() == AttrType::Object;
    return container ? children().count : 0;
}

// Returns a copy of the list record. Its type is not checked, and a change to the copy counts only
// after m_value.store.
ChildrenPayload Input::children() const
{
    return m_value.as<ChildrenPayload>();
}

Input *Input::child(uint64_t index) const
{
    return implInput(children().items[index]);
}

// --- Identity and metadata --------------------------------------------------------------

String Input::typeString() const
{
    switch (m_value.type()) {
    case AttrType::Array: return String(attrTypeName(arrayType())) + String("[]");
    case AttrType::Buffer: return String(typeName(bufferType())) + String("[]");
    default: return String(attrTypeName(m_value.type()));
    }
}

String Input::label(const String &language) const
{
    // An element shows its own name, such as "[0]", even if it has metadata. An input without
    // metadata shows its name unchanged, and one whose metadata gives no label shows it in title
    // case.
    if ((m_parent && m_parent->type() == AttrType::Array) || !m_info)
        return m_name;
    const String text = m_info->label(language);
    return text.isEmpty() ? name().titleCased() : text;
}

String Input::help(const String &language) const
{
    return m_info ? m_info->help(language) : String("");
}

// Searches the siblings for this very object, so the cost grows with their number. The container
// is the parent or, for an input at the top, the node. An orphan also gets 0, told apart from a
// first input only by the logged error.
uint64_t Input::index() const
{
    const interfaces::IInputContainer *container = m_parent;
    if (!container)
        container = m_node;
    if (container) {
        const uint64_t count = container->inputCount();
        for (uint64_t i = 0; i < count; ++i)
            if (container->input(i) == this)
                return i;
    }
    logError("Input::index() called on orphan input '%s', returning 0.", path().buf());
    return 0;
}

void Input::setInfo(IAttrInfo *info)
{
    // The new record is counted before the old one is released, so setting the record that is
    // already held cannot destroy it.
    if (info)
        info->incRef();
    if (m_info)
        m_info->decRef();
    m_info = info;
}

#define QX_INPUT_TYPE_TEST(name)                                                                   \
    bool Input::is##name() const                                                                   \
    {                                                                                              \
        return m_value.type() == AttrType::name;                                                   \
    }
QX_ATTR_TYPE_TESTS(QX_INPUT_TYPE_TEST)
#undef QX_INPUT_TYPE_TEST

bool Input::isBuffer(DataType type) const
{
    // Null as the argument stands for any element type, here and in isArray.
    return m_value.type() == AttrType::Buffer && (type == DataType::Null || type == bufferType());
}

bool Input::isArray(AttrType elemType) const
{
    return m_value.type() == AttrType::Array &&
           (elemType == AttrType::Null || elemType == arrayType());
}

bool Input::isArrayElement(AttrType elemType) const
{
    return m_parent && m_parent->isArray(elemType);
}

uint64_t Input::hash(const StringVector &skip) const
{
    return hashNamed(skip, m_name.hash());
}

// Hashes the type, the value and the name of the feeding node under the given name hash. A result
// of 0 means the input does not count, and a container leaves such children out. The name hash is
// a parameter because elements of a node array may be hashed under another place than their own.
uint64_t Input::hashNamed(const StringVector &skip, uint64_t nameHash) const
{
    static const String s_preview("preview");
    static const String s_material("material");
    static const String s_nameMetaRule(interfaces::IScene::NameMetaRule);
    if (m_inMeta || (!skip.isEmpty() && skip.contains(m_name)))
        return 0;
    // The hash of render states that earlier builds saved; first in the list, so that every
    // other hash looks no further for it.
    if (!skip.isEmpty() && skip[0] == s_nameMetaRule && metaByName())
        return 0;
    // A material's preview settings do not change what is rendered.
    if (m_parent && m_node && static_cast<const Input *>(m_parent)->m_name == s_preview &&
        m_node->isTypeOf(s_material))
        return 0;

    // The type goes in first, so an Int 5 and a UInt 5, whose texts are the same, hash
    // differently. It goes in as its number, so renumbering AttrType would change the hashes.
    uint64_t v = String(int32_t(m_value.type())).hash();
    switch (m_value.type()) {
    case AttrType::Null: break;
    case AttrType::String: v = combineHash(v, String(m_value.text()).hash()); break;
    case AttrType::Node:
        if (const INode *node = storedNode(m_value))
            v = combineHash(v, node->name().hash());
        break;
    case AttrType::Buffer: {
        const BufferPayload buffer = m_value.as<BufferPayload>();
        v = combineHash(v, String(buffer.count).hash());
        v = combineHash(v, String(buffer.size).hash());
        v = combineHash(v, String(int32_t(buffer.type)).hash());
        v = combineHash(v, String(buffer.offset).hash());
        // The bytes are mixed in one by one, so the time taken grows with the size of the buffer.
        if (buffer.data)
            for (uint64_t i = 0; i < buffer.size; ++i)
                v = combineHash(v, buffer.data[i]);
        break;
    }
    case AttrType::Array:
    case AttrType::Object: {
        // An element of a node array that holds no node (a reference the file named but the
        // scene refused) is not saved, and the elements after it are saved one place further
        // up: they count as the files will give them back, so that the hash survives a save.
        const bool nodeArray =
            m_value.type() == AttrType::Array && children().elemType == AttrType::Node;
        // Counts only the elements that are kept. With the elements A, empty, B the last one is
        // hashed under the name "[1]", the place it will have when the file is read again. An
        // element with a connection is kept even if it holds no node.
        uint64_t kept = 0;
        for (uint64_t i = 0; i < childCount(); ++i) {
            const Input *element = child(i);
            if (nodeArray && !storedNode(element->m_value) && !element->m_output)
                continue;
            const uint64_t childHash = nodeArray
                                           ? element->hashNamed(skip, elementName(kept++).hash())
                                           : element->hash(skip);
            if (childHash)
                v = combineHash(v, childHash);
        }
        break;
    }
    // Plain values count through their text, so two values that print alike hash alike even if
    // setPlain reported a change between them. Altering the format in valueText alters the hashes.
    default: v = combineHash(v, valueText(m_value).hash()); break;
    }
    uint64_t h = combineHash(nameHash, v);
    // A connection counts through the name of the node that feeds it, not its value.
    if (const INode *feeder = m_output ? m_output->node() : nullptr)
        h = combineHash(h, feeder->name().hash());
    return h;
}

// Mirrors the input's place below the node's meta object: member "b" of input "a" has its metadata
// in the object "b" inside "a". An empty name or type Null returns that object, otherwise the
// named entry in it. Objects and entries are created when absent, so this const method can still
// add inputs to the node's meta tree.
IInput *Input::meta(const String &name, AttrType type) const
{
    IInput *object = nullptr;
    if (!m_parent) {
        if (m_node)
            if (IInput *root = m_node->meta())
                object = root->createInput(m_name, AttrType::Object);
    } else if (m_parent->type() == AttrType::Array) {
        // Elements share the meta object of their array.
        object = m_parent->meta(String(""), AttrType::Null);
    } else if (IInput *parentMeta = m_parent->meta(String(""), AttrType::Null)) {
        object = parentMeta->createInput(m_name, AttrType::Object);
    }
    if (!object || type == AttrType::Null || name.isEmpty())
        return object;
    return object->createInput(name, type);
}

uint64_t Input::precision() const
{
    return m_info ? m_info->precision() : 3;
}

double Input::step() const
{
    return m_info ? m_info->step() : 1.0;
}

String Input::units() const
{
    return m_info ? m_info->units() : String("");
}

StringVector Input::accepted() const
{
    // The input's own record decides alone when there is one; an element without one falls back to
    // its array's. Both forms of accepts follow the same order, and with no record at all they
    // accept nothing.
    if (m_info)
        return m_info->accepted();
    if (m_parent && m_parent->type() == AttrType::Array && m_parent->info())
        return m_parent->info()->accepted();
    return StringVector();
}

bool Input::accepts(const String &type) const
{
    if (m_info)
        return m_info->accepts(type);
    if (m_parent && m_parent->type() == AttrType::Array && m_parent->info())
        return m_parent->info()->accepts(type);
    return false;
}

bool Input::accepts(const INode *node) const
{
    if (m_info)
        return m_info->accepts(node);
    if (m_parent && m_parent->type() == AttrType::Array && m_parent->info())
        return m_parent->info()->accepts(node);
    return false;
}

AttrType Input::arrayType() const
{
    return m_value.type() == AttrType::Array ? children().elemType : AttrType::Null;
}

DataType Input::bufferType() const
{
    return m_value.type() == AttrType::Buffer ? m_value.as<BufferPayload>().type : DataType::Null;
}

// --- Array elements ---------------------------------------------------------------------

IInput *Input::appendElement()
{
    if (m_value.type() != AttrType::Array) {
        logError("Cannot append to (non-array) %s '%s'.", attrTypeName(m_value.type()),
                 m_name.buf());
        return nullptr;
    }
    const ChildrenPayload list = children();
    // With no element to copy, one of the array's element type is made. create is told not to
    // announce it, because the node hears of it through reportElementAppended instead.
    if (list.count == 0) {
        Input *first = create(elementName(0), list.elemType, AttrType::Null, false);
        if (first && list.elemType != AttrType::Null && m_node)
            implNode(m_node)->reportElementAppended(first);
        return first;
    }

    Node *owner = m_node ? implNode(m_node) : nullptr;
    const bool muting = owner && !owner->muted();
    if (muting)
        owner->setMuted(true);
    // Element 0 is the pattern for later ones: the copy brings its members and shares its
    // metadata, and zeroInput below takes the copied values back to their defaults. The node is
    // muted meanwhile, so the half-made copy is not reported.
    Input *element = child(0)->clone(m_node, this);
    if (muting)
        owner->setMuted(false);

    auto **items =
        static_cast<IInput **>(std::realloc(list.items, (list.count + 1) * s_pointerSize));
    // The old list is still valid and still in the cell, so dropping the copy is all there is to
    // undo.
    if (!items) {
        logError("Out of memory appending to '%s'.", path().buf());
        element->decRef();
        return nullptr;
    }
    ChildrenPayload grown = list;
    grown.items = items;
    grown.items[list.count] = element;
    grown.count = list.count + 1;
    grown.size = grown.count * s_pointerSize;
    m_value.store(grown);
    element->m_name = elementName(list.count);
    element->setPath();
    // The copy is reset while detached from the node, so nothing of it is reported before
    // the element itself is announced.
    element->setNodeTree(nullptr);
    zeroInput(element);
    element->setNodeTree(m_node);

    if (owner)
        owner->reportElementAppended(element);
    return element;
}

// Takes the element off only if it is still the last one, compared by identity; otherwise nothing
// changes and the answer is false. removeInput drops the array's reference, so a caller that wants
// to reattach the element must hold one of its own.
bool Input::detachLastElement(const IInput *element)
{
    if (m_value.type() != AttrType::Array || childCount() == 0 ||
        child(childCount() - 1) != element)
        return false;
    return removeInput(childCount() - 1);
}

// Puts a detached element back with its values as they are. It must still name this array as its
// parent and must not be in the list already. It goes to the end and is named for that place, so
// its name can differ from the one it had before.
bool Input::reattachElement(Input *element)
{
    if (m_value.type() != AttrType::Array || !element || element->m_parent != this ||
        containsElement(element))
        return false;
    ChildrenPayload list = children();
    auto **items =
        static_cast<IInput **>(std::realloc(list.items, (list.count + 1) * s_pointerSize));
    if (!items) {
        logError("Out of memory appending to '%s'.", path().buf());
        return false;
    }
    // Counted only once the list has room, so the failure above leaves nothing to take back.
    element->incRef();
    items[list.count] = element;
    list.items = items;
    list.size = (list.count + 1) * s_pointerSize;
    element->m_name = elementName(list.count);
    ++list.count;
    m_value.store(list);
    element->setPath();
    element->setNodeTree(m_node);
    if (m_node)
        implNode(m_node)->reportInputAdded(element);
    return true;
}

bool Input::containsElement(const IInput *element) const
{
    if (m_value.type() != AttrType::Array)
        return false;
    for (uint64_t i = 0; i < childCount(); ++i)
        if (children().items[i] == element)
            return true;
    return false;
}

// --- Setters ----------------------------------------------------------------------------

void Input::adopt(AttrType type)
{
    // From here on the input has a type, and later values are converted to it or refused. The
    // announcement that create skipped for a Null child is made now; the caller then stores the
    // value and reports it separately.
    m_value = AttrData::make(type);
    logInfo("Setting ad hoc input '%s' to type %s.", path().buf(), attrTypeName(type));
    if (m_node)
        implNode(m_node)->reportInputAdded(this);
}

// Called with the new value already in the cell. previous may carry a pointer to the old text,
// block or node, so the setters release that only after this call returns.
void Input::changed(const AttrData &previous)
{
    if (m_node)
        implNode(m_node)->onInputChanged(this, &previous);
}

// Stores a value of a plain type. An equal value of the input's own type returns true without a
// report; a value of another type is converted if the types allow it, with a warning in the log.
// False means the types do not convert, and the input then keeps its value.
bool Input::setPlain(const AttrData &value)
{
    const AttrType valueType = value.type;
    if (m_value.type() == valueType) {
        if (samePlainValue(m_value, value))
            return true;
        const AttrData previous = m_value;
        AttrData stored = previous;
        storeOwnPart(stored, value);
        m_value = stored;
        changed(previous);
        return true;
    }
    // A Null input that has just adopted the type skips the comparison above, so even a first
    // value of 0 is stored and reported as a change.
    if (m_value.type() == AttrType::Null)
        adopt(valueType);
    if (!attrTypeConverts(valueType, m_value.type())) {
        logError("Cannot set %s '%s' to %s [%s].", attrTypeName(m_value.type()), path().buf(),
                 attrTypeName(valueType), valueText(value).buf());
        return false;
    }
    const AttrData previous = m_value;
    if (m_value.type() == valueType) {
        AttrData stored = previous;
        storeOwnPart(stored, value);
        m_value = stored;
    } else {
        // A conversion always counts as a change, even when it stores the same value.
        logWarning("Setting %s '%s' to %s [%s].", attrTypeName(m_value.type()), path().buf(),
                   attrTypeName(valueType), valueText(value).buf());
        m_value = convertedValue(value, m_value.type());
    }
    changed(previous);
    return true;
}

// Each value type gets a setter with the type in its name and an overload of set that calls it, so
// the C++ type of the argument picks the cell type that setPlain compares with the input's.
#define QX_INPUT_SETTER_DEF(name, T)                                                               \
    bool Input::set##name(T const &value)                                                          \
    {                                                                                              \
        return setPlain(plainCell(AttrType::name, value));                                         \
    }                                                                                              \
    bool Input::set(T const &value)                                                                \
    {                                                                                              \
        return set##name(value);                                                                   \
    }
QX_INPUT_VALUE_SETTERS(QX_INPUT_SETTER_DEF)
#undef QX_INPUT_SETTER_DEF

bool Input::set(const String &value)
{
    return setString(value);
}

bool Input::set(const char *value)
{
    return setString(value);
}

bool Input::set(INode *value)
{
    return setNode(value);
}

bool Input::set(const BufRef &value)
{
    return setBuffer(value);
}

bool Input::setString(const String &value)
{
    return setString(value.buf());
}

bool Input::setString(const char *value)
{
    // Null counts as empty text; the difference shows only in the error message below.
    const char *text = value ? value : "";
    if (m_value.type() == AttrType::String) {
        if (std::strcmp(m_value.text(), text) == 0)
            return true;
    } else if (m_value.type() == AttrType::Null) {
        adopt(AttrType::String);
    }
    if (m_value.type() != AttrType::String) {
        logError("Cannot set %s '%s' to const Char* [%s].", attrTypeName(m_value.type()),
                 path().buf(), value ? value : "<null>");
        return false;
    }
    // Copied before the old text is freed, since value may point into that text.
    char *copy = copyText(text);
    if (*text && !copy) {
        logError("Out of memory setting '%s'.", path().buf());
        return false;
    }
    // The previous value keeps a text of its own while the change is reported.
    AttrData previous;
    previous.makeCopy(m_value);
    m_value.free();
    m_value.store(copy);
    changed(previous);
    previous.free();
    return true;
}

bool Input::setNode(INode *value)
{
    return setNode(value, true);
}

// Refuses a node from another scene, the node this input belongs to and, with checkCycle, one that
// already depends on it. Passing false leaves it to the caller to know that no cycle arises. An
// input without a node skips the scene and cycle tests. Null is accepted and clears the reference.
bool Input::setNode(INode *value, bool checkCycle)
{
    if (m_value.type() == AttrType::Node && storedNode(m_value) == value)
        return true;
    if (value) {
        if (m_node && value->scene() != m_node->scene()) {
            logError("Cannot assign '%s' to '%s', it is in a different scene.", value->name().buf(),
                     path().buf());
            return false;
        }
        if (value == m_node) {
            logError("Cannot assign '%s' to itself at '%s'.", value->name().buf(), path().buf());
            return false;
        }
        if (checkCycle && m_node && Node::dependsOn(value, m_node)) {
            logError("Cannot assign '%s' to '%s', as it would create a cycle.", value->name().buf(),
                     path().buf());
            return false;
        }
    }
    // Comes after the tests above, so a node they refuse leaves a Null input without a type.
    if (m_value.type() == AttrType::Null)
        adopt(AttrType::Node);
    if (m_value.type() != AttrType::Node) {
        logError("Cannot set %s '%s' to Node.", attrTypeName(m_value.type()), path().buf());
        return false;
    }
    if (value) {
        // The cell owns one reference and one holder count on the node. The new node gets both
        // before the old one loses them.
        value->incRef();
        implNode(value)->addValueHolder();
        value->setDirty(true);
    }
    const AttrData previous = m_value;
    m_value.store(value);
    changed(previous);
    // The old node is let go after the report, which still hands it out in previous. decRef comes
    // last because it may destroy the node.
    if (INode *old = storedNode(previous)) {
        old->setDirty(true);
        implNode(old)->dropValueHolder();
        old->decRef();
    }
    return true;
}

// Stores the viewed elements as a packed block owned by the input. An empty view clears the
// buffer, a view of the input's own block only changes its description, and a block offered by
// take is kept as it is. In the other cases the elements are copied and the change is reported,
// even if the bytes are the same as before.
bool Input::setBuffer(const BufRef &value)
{
    if (m_value.type() == AttrType::Null)
        adopt(AttrType::Buffer);

    // A new buffer supersedes the copy kept from before the node's modifiers ran, except
    // while the modifiers themselves write it.
    if (m_node && !implNode(m_node)->modifying()) {
        interfaces::IInputContainer *container = m_parent;
        if (!container)
            container = m_node;
        // The kept copy sits in the same container under the name with "_stash" added: an input
        // "points" has it in "points_stash".
        const String stashName = name() + String("_stash");
        if (container->hasInput(stashName, m_value.type()))
            container->removeInput(stashName);
    }

    if (m_value.type() != AttrType::Buffer) {
        logError("Cannot set %s '%s' to  BufRef [type=%s count=%s stride=%s offset=%s].",
                 attrTypeName(m_value.type()), path().buf(), typeName(value.type),
                 String(value.count).buf(), String(value.stride).buf(), String(value.offset).buf());
        return false;
    }

    const AttrData previous = m_value;
    BufferPayload buffer = previous.as<BufferPayload>();

    // The element type of the previous buffer survives the clearing. A report goes out only if
    // there was a block to lose.
    if (!value.ptr || value.count == 0) {
        buffer.data = nullptr;
        buffer.count = 0;
        buffer.size = 0;
        buffer.offset = 0;
        m_value.zero();
        m_value.store(buffer);
        if (previous.as<BufferPayload>().data) {
            changed(previous);
            std::free(previous.as<BufferPayload>().data);
        }
        return true;
    }

    const uint64_t elemSize = typeSize(value.type);
    // A stride of 0 means the elements lie directly one after the other.
    const uint64_t stride = value.stride ? value.stride : elemSize;
    uint64_t size = 0;
    // Without the overflow test, 2^61 elements of 8 bytes would give a size of 0 and the copy
    // would run past a tiny block. A type whose size is 0 is refused here too.
    if (elemSize == 0 || __builtin_mul_overflow(value.count, elemSize, &size)) {
        logError("Cannot set %s '%s' to  BufRef [type=%s count=%s stride=%s offset=%s].",
                 attrTypeName(m_value.type()), path().buf(), typeName(value.type),
                 String(value.count).buf(), String(value.stride).buf(), String(value.offset).buf());
        return false;
    }
    // With a smaller stride, neighbouring elements would overlap in the source.
    if (stride < elemSize) {
        logError("cannot use stride=%s with %s buffer (elemSize=%zu).", String(stride).buf(),
                 typeName(value.type), size_t(elemSize));
        return false;
    }

    // A view of the input's own block (as read back from it) stays in place, but only when it
    // describes the block as it is: packed, from its start, within its size.
    const BufferPayload old = previous.as<BufferPayload>();
    if (value.ptr == old.data && size <= old.size && stride == elemSize && value.offset == 0) {
        // The block stays where it is, so nothing is freed, and the new type and count are stored
        // without a report.
        buffer.type = value.type;
        buffer.count = value.count;
        buffer.size = size;
        buffer.offset = value.offset;
        m_value.zero();
        m_value.store(buffer);
        return true;
    }

    const bool offered = s_offeredBlock && value.ptr == s_offeredBlock && stride == elemSize &&
                         value.offset == 0;
    auto *data = offered ? s_offeredBlock : static_cast<uint8_t *>(allocateBlock(size));
    if (!data) {
        logError("Out of memory setting '%s' to a buffer of %s bytes.", path().buf(),
                 String(size).buf());
        return false;
    }
    const uint8_t *source = value.ptr + value.offset;
    // Clearing the pointer is the sign to take that the block now belongs to the input.
    if (offered) {
        s_offeredBlock = nullptr;
    } else if (stride == elemSize) {
        std::memcpy(data, source, size);
    } else {
        // Closes the gaps between the elements: with 12-byte elements at a stride of 16, element 2
        // is read from byte 32 and written to byte 24.
        for (uint64_t i = 0; i < value.count; ++i)
            std::memcpy(data + i * elemSize, source + i * stride, elemSize);
    }
    buffer.data = data;
    buffer.type = value.type;
    buffer.count = value.count;
    buffer.size = size;
    buffer.offset = value.offset;
    m_value.zero();
    m_value.store(buffer);
    changed(previous);
    // Freed last, because the view may point into the old block and because previous shows that
    // block to the node during the report.
    std::free(old.data);
    return true;
}

bool Input::set(const IInput *source)
{
    if (!source)
        return false;
    // Copies the stored value only, neither the connection nor the metadata of the source. It goes
    // through the typed setters, so conversions, checks and reports work as for a value set
    // directly. An untyped source or a container is refused.
    const AttrData &stored = implInput(source)->value();
    switch (stored.type) {
    case AttrType::Null:
    case AttrType::Array:
    case AttrType::Object: return false;
    case AttrType::String: return setString(String(stored.text()));
    case AttrType::Node: return setNode(storedNode(stored));
    case AttrType::Buffer: return setBuffer(storedView(stored));
    default: return setPlain(ownValue(stored));
    }
}

// Chooses the setter by the type the cell carries at run time. Texts and buffers are copied from
// the cell, except for a block that take has offered.
bool Input::set(AttrData cell)
{
    if (!isValidAttrType(cell.type)) {
        logError("Cannot change type of Input '%s' from %s to %s.", path().buf(),
                 attrTypeName(m_value.type()), attrTypeName(cell.type));
        return false;
    }
    // A whole container can only fill an input that has no type yet. It is copied into the cell
    // without a report to the node.
    if (cell.type == AttrType::Array || cell.type == AttrType::Object) {
        if (m_value.type() != AttrType::Null) {
            logError("Input::set does not support type %s on non-null node.",
                     attrTypeName(cell.type));
            return false;
        }
        m_value.makeCopy(cell);
        return true;
    }
    if (cell.type != m_value.type() && m_value.type() != AttrType::Null &&
        !attrTypeConverts(cell.type, m_value.type())) {
        logError("Cannot change type of Input '%s' from %s to %s.", path().buf(),
                 attrTypeName(m_value.type()), attrTypeName(cell.type));
        return false;
    }
    if (m_value.type() == AttrType::Null && cell.type != AttrType::Null)
        m_value = AttrData::make(cell.type);
    switch (cell.type) {
    case AttrType::Null: return false;
    case AttrType::String: return setString(cell.text());
    case AttrType::Node: return setNode(storedNode(cell));
    case AttrType::Buffer: return setBuffer(storedView(cell));
    default: return setPlain(ownValue(cell));
    }
}

// Works like set, but lets the input keep the block of a buffer cell instead of copying it. The
// offer goes through a thread-local pointer, so a call on another thread cannot pick it up.
bool Input::take(AttrData &cell)
{
    if (cell.type != AttrType::Buffer)
        return set(cell);
    BufferPayload buffer = cell.as<BufferPayload>();
    s_offeredBlock = buffer.data;
    const bool ok = set(cell);
    // A cleared offer means setBuffer kept the block. The cell must forget it then, or the block
    // would have two owners; if it was not kept, the cell still has it.
    if (buffer.data && !s_offeredBlock) {
        buffer.data = nullptr;
        cell.store(buffer);
    }
    // Withdrawn whatever the outcome, so that a later setBuffer on this thread does not keep a
    // block that was not meant for it.
    s_offeredBlock = nullptr;
    return ok;
}

// Exchanges the cell without a check, a conversion or a report. The input takes over what the cell
// points to: a node in it must already carry the reference for this input, since only the holder
// counts are adjusted here.
void Input::replaceValue(const AttrData &cell)
{
    if (INode *held = storedNode(m_value))
        implNode(held)->dropValueHolder();
    if (INode *held = storedNode(cell))
        implNode(held)->addValueHolder();
    m_value.free();
    m_value = cell;
}

// --- Defaults and limits ----------------------------------------------------------------

template <class T, class Read> bool Input::readLimit(T &out, Read read) const
{
    // Written before a record is looked for, so callers that ignore the result, as resetValue
    // does, still get a defined value. With no record at all the answer is false.
    out = neutralValue<T>();
    if (m_info)
        return read(*m_info, out);
    // Elements share their array's defaults and limits unless they have their own.
    if (m_parent && m_parent->type() == AttrType::Array && m_parent->info())
        return read(*m_parent->info(), out);
    return false;
}

template <class T, class Write> bool Input::writeLimit(const T &value, Write write)
{
    // The first limit or default written to an input creates its record, typed like the input or,
    // while that is Null, like the value. An existing record is written in place, so inputs that
    // share it after a clone see the new limit too.
    if (!m_info) {
        const AttrType type = m_value.type() == AttrType::Null ? attrTypeOf<T>() : m_value.type();
        m_info = new AttrInfo(type);
        m_info->incRef();
    }
    return write(*m_info, value);
}

// Each list entry comes with a pair in parentheses. For (defaultVal, value) "QX_PAIR_FIRST names"
// expands to defaultVal, the method defined here, and "QX_PAIR_SECOND names" to value, the method
// called on the metadata record.
#define QX_PAIR_FIRST(a, b) a
#define QX_PAIR_SECOND(a, b) b
#define QX_INPUT_GETTER_DEF(T, names)                                                              \
    bool Input::QX_PAIR_FIRST names(T &out) const                                                  \
    {                                                                                              \
        return readLimit(out, [](const IAttrInfo &record, T &value) {                              \
            return record.QX_PAIR_SECOND names(value);                                             \
        });                                                                                        \
    }
#define QX_INPUT_SETTER_DEF(T, names)                                                              \
    bool Input::QX_PAIR_FIRST names(T const &value)                                                \
    {                                                                                              \
        return writeLimit(value, [](IAttrInfo &record, T const &argument) {                        \
            return record.QX_PAIR_SECOND names(argument);                                          \
        });                                                                                        \
    }
QX_ATTR_VALUE_TYPES(QX_INPUT_GETTER_DEF, (defaultVal, value))
QX_ATTR_VALUE_TYPES(QX_INPUT_GETTER_DEF, (hardMin, hardMin))
QX_ATTR_VALUE_TYPES(QX_INPUT_GETTER_DEF, (hardMax, hardMax))
QX_ATTR_VALUE_TYPES(QX_INPUT_GETTER_DEF, (softMin, softMin))
QX_ATTR_VALUE_TYPES(QX_INPUT_GETTER_DEF, (softMax, softMax))
QX_ATTR_VALUE_TYPES(QX_INPUT_SETTER_DEF, (setDefaultVal, setValue))
QX_ATTR_VALUE_TYPES(QX_INPUT_SETTER_DEF, (setHardMin, setHardMin))
QX_ATTR_VALUE_TYPES(QX_INPUT_SETTER_DEF, (setHardMax, setHardMax))
QX_ATTR_VALUE_TYPES(QX_INPUT_SETTER_DEF, (setSoftMin, setSoftMin))
QX_ATTR_VALUE_TYPES(QX_INPUT_SETTER_DEF, (setSoftMax, setSoftMax))
#undef QX_INPUT_SETTER_DEF
#undef QX_INPUT_GETTER_DEF
#undef QX_PAIR_SECOND
#undef QX_PAIR_FIRST

// --- Children ---------------------------------------------------------------------------

IInput *Input::findChild(const String &name) const
{
    // Case does not matter in this lookup and the first match wins; removeInput by name compares
    // with == instead.
    for (uint64_t i = 0; i < childCount(); ++i)
        if (child(i)->m_name.compareNoCase(name) == 0)
            return child(i);
    return nullptr;
}

IInput *Input::input(uint64_t index) const
{
    // The largest index, which is what -1 turns into when made unsigned, is answered with null and
    // without an error in the log.
    if (index == s_allBits)
        return nullptr;
    switch (m_value.type()) {
    case AttrType::Array:
    case AttrType::Object:
        if (index < childCount())
            return child(index);
        logError("Index %s out of range for %s '%s' (count=%s).", String(index).buf(),
                 attrTypeName(m_value.type()), m_name.buf(), String(childCount()).buf());
        return nullptr;
    // An input that holds a node passes the request on, so that node's inputs can be reached
    // through the reference. Without a node the answer is null.
    case AttrType::Node: {
        INode *node = storedNode(m_value);
        return node ? node->input(index) : nullptr;
    }
    default:
        logError("Cannot retrieve index %s from (non-array, non-object) %s '%s'.",
                 String(index).buf(), attrTypeName(m_value.type()), m_name.buf());
        return nullptr;
    }
}

IInput *Input::input(uint64_t index)
{
    return static_cast<const Input *>(this)->input(index);
}

IInput *Input::input(const String &name) const
{
    switch (m_value.type()) {
    case AttrType::Array:
    case AttrType::Object: return findChild(name);
    case AttrType::Node: {
        INode *node = storedNode(m_value);
        return node ? node->input(name) : nullptr;
    }
    default:
        logError("Cannot retrieve '%s' from (non-array, non-object) %s '%s'.", name.buf(),
                 attrTypeName(m_value.type()), m_name.buf());
        return nullptr;
    }
}

IInput *Input::input(const String &name)
{
    // Unlike the const overload, a miss here creates a child of type Null, which takes its type
    // from the first value set on it. Only an object can take such a child; for other types
    // createInput logs an error and returns null.
    if (IInput *found = static_cast<const Input *>(this)->input(name))
        return found;
    logInfo("Creating ad hoc input '%s'.", name.buf());
    return createInput(name, AttrType::Null);
}

bool Input::hasInput(uint64_t index, AttrType type) const
{
    const IInput *found = input(index);
    return found && (type == AttrType::Null || found->type() == type);
}

bool Input::hasInput(const String &name, AttrType type) const
{
    const IInput *found = input(name);
    return found && (type == AttrType::Null || found->type() == type);
}

IInput *Input::createInput(const String &name, AttrType type)
{
    // hasInput looks through the const input(name), which creates nothing, so the non-const call
    // below finds an existing child and does not make one. The type is tested again because
    // hasInput takes Null to mean any type, while here it asks for a child that is Null itself.
    if (hasInput(name, type)) {
        IInput *existing = input(name);
        if (existing && existing->type() == type)
            return existing;
    }
    if (m_value.type() == AttrType::Object)
        return create(name, type, AttrType::Null);
    logError("Cannot create %s '%s' in (non-object) %s '%s'.", attrTypeName(type), name.buf(),
             attrTypeName(m_value.type()), m_name.buf());
    return nullptr;
}

IInput *Input::createArray(const String &name, AttrType elemType)
{
    // An existing array is returned only if its element type agrees as well.
    if (hasInput(name, AttrType::Array)) {
        IInput *existing = input(name);
        if (existing && existing->isArray(AttrType::Null) && existing->arrayType() == elemType)
            return existing;
    }
    if (m_value.type() == AttrType::Object)
        return create(name, AttrType::Array, elemType);
    logError("Cannot create array<%s> '%s' in (non-object) %s '%s'.", attrTypeName(elemType),
             name.buf(), attrTypeName(m_value.type()), m_name.buf());
    return nullptr;
}

// Closes the gap in the list but does not drop the child's reference, so the caller must already
// have the pointer and release it. The index must be below the count. Removing index 1 from a, b,
// c moves c to place 1 and, with 8-byte pointers, shrinks the list from 24 to 16 bytes.
void Input::detachChild(uint64_t index)
{
    ChildrenPayload list = children();
    for (uint64_t i = index; i + 1 < list.count; ++i)
        list.items[i] = list.items[i + 1];
    --list.count;
    list.size = list.count * s_pointerSize;
    // An empty list is freed and set to null rather than passed to realloc with size 0, whose
    // result differs between systems. If shrinking fails, the larger block simply stays in use.
    if (list.count == 0) {
        std::free(list.items);
        list.items = nullptr;
    } else if (auto **items = static_cast<IInput **>(std::realloc(list.items, list.size))) {
        list.items = items;
    }
    m_value.store(list);
}

bool Input::removeInput(uint64_t index)
{
    if (m_value.type() != AttrType::Array && m_value.type() != AttrType::Object) {
        // For a value without children, input(index) is called just for the error it logs. An
        // input holding a node is refused without a message: the inputs of that node cannot be
        // removed through the reference.
        if (m_value.type() != AttrType::Node)
            input(index);
        return false;
    }
    Input *removed = implInput(input(index));
    if (!removed)
        return false;
    detachChild(index);
    // Later elements move up one place and take the name of their new index, so element
    // names and paths stay "[i]" at index i and the next append cannot repeat one.
    if (m_value.type() == AttrType::Array) {
        for (uint64_t i = index; i < childCount(); ++i) {
            Input *element = child(i);
            element->m_name = elementName(i);
            element->setPath();
        }
    }
    // Reported while the list's former reference still keeps the child alive; it is dropped right
    // after.
    if (m_node)
        implNode(m_node)->reportInputRemoved(removed);
    removed->decRef();
    return true;
}

bool Input::removeInput(const String &name)
{
    if (m_value.type() != AttrType::Array && m_value.type() != AttrType::Object) {
        logError("Cannot remove '%s' from (non-array, non-object) %s '%s'.", name.buf(),
                 attrTypeName(m_value.type()), m_name.buf());
        return false;
    }
    for (uint64_t i = 0; i < childCount(); ++i)
        if (child(i)->m_name == name)
            return removeInput(i);
    return false;
}

void Input::resetTemplateMember(Input *member)
{
    // resetValue answers false for containers, which are then emptied, and for a member of type
    // Null, which stays as it is.
    if (!resetValue(member) &&
        (member->type() == AttrType::Array || member->type() == AttrType::Object))
        member->clearInputs();
}

bool Input::clearInputs()
{
    const bool objectArray = isObjectArray();
    if (m_value.type() == AttrType::Object || (m_value.type() == AttrType::Array && !objectArray)) {
        // Removing from the end means no later element has to move or be renamed, and each removal
        // is reported to the node.
        while (childCount() > 0)
            removeInput(childCount() - 1);
        return true;
    }
    if (objectArray) {
        // The first element stays as the template of later appends, reset to its defaults.
        while (childCount() > 1)
            removeInput(childCount() - 1);
        if (childCount() == 1) {
            Input *first = child(0);
            for (uint64_t i = 0; i < first->childCount(); ++i)
                resetTemplateMember(first->child(i));
        }
        return true;
    }
    logError("Cannot clear (non-array, non-object) %s '%s'.", attrTypeName(m_value.type()),
             m_name.buf());
    return false;
}

// --- Reset ------------------------------------------------------------------------------

bool resetValue(IInput *input)
{
    // Goes through the setters, so a reset is compared, checked and reported like a value set by
    // hand. defaultVal fills in the neutral value of the type when there is no default, which is
    // why its result is not looked at. False means the type has no value to reset: Null, an array
    // or an object.
    switch (input->type()) {
#define QX_RESET_CASE(name, T)                                                                     \
    case AttrType::name: {                                                                         \
        T value;                                                                                   \
        input->defaultVal(value);                                                                  \
        input->set##name(value);                                                                   \
        return true;                                                                               \
    }
        QX_INPUT_VALUE_SETTERS(QX_RESET_CASE)
#undef QX_RESET_CASE
    case AttrType::String: {
        String text("");
        input->defaultVal(text);
        input->setString(text);
        return true;
    }
    case AttrType::Node: {
        INode *node = nullptr;
        input->defaultVal(node);
        input->setNode(node);
        return true;
    }
    case AttrType::Buffer: {
        BufRef view;
        input->defaultVal(view);
        input->setBuffer(view);
        return true;
    }
    default: return false;
    }
}

// Disconnects the input and takes it back to its default, working through the members of an object
// in the same way. Null is ignored.
void zeroInput(IInput *input)
{
    if (!input)
        return;
    input->disconnect();
    if (resetValue(input))
        return;
    switch (input->type()) {
    // An array loses its elements, the first included, and clearElems does not report their
    // removal; clearInputs is the way that does.
    case AttrType::Array: implInput(input)->clearElems(); break;
    case AttrType::Object: {
        const interfaces::IInputContainer *members = input;
        for (uint64_t i = 0; i < members->inputCount(); ++i)
            zeroInput(members->input(i));
        break;
    }
    default: break;
    }
}

} // namespace qx::vantu_sdk::impl
