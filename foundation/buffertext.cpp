/*
 * Turns the typed items of a buffer view into scene text, with single spaces between components,
 * and packs strided items tightly. A switch on the element type picks a template instance that
 * copies each component out of the raw bytes and formats it into a small stack buffer. Large
 * buffers are cut into pieces that are formatted in parallel, a round at a time, and passed to the
 * sink in buffer order. Joined together, the pieces give the same text as formatting the whole
 * range at once.
 */
#include "foundation/buffertext.h"

#include "foundation/number.h"
#include "foundation/parallel.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <thread>
#include <type_traits>
#include <vector>

namespace qx {

namespace {

// Copies the bytes because a component may lie at an address not aligned for T, where reading
// through a cast pointer would be undefined.
template <class T> T load(const uint8_t *component)
{
    T value;
    std::memcpy(&value, component, sizeof(T));
    return value;
}

} // namespace

// Small integers are widened first so that they print as numbers and not as characters. An element
// type without a case gives an empty text.
String componentText(DataType elemType, const uint8_t *component)
{
    switch (elemType) {
    case DataType::Bool: return String(component[0] ? "true" : "false");
    case DataType::Char: return String(int32_t(load<int8_t>(component)));
    case DataType::Byte: return String(uint32_t(component[0]));
    case DataType::Int16: return String(int32_t(load<int16_t>(component)));
    case DataType::Int32: return String(load<int32_t>(component));
    case DataType::Int64: return String(load<int64_t>(component));
    case DataType::UInt16: return String(uint32_t(load<uint16_t>(component)));
    case DataType::UInt32: return String(load<uint32_t>(component));
    case DataType::UInt64: return String(load<uint64_t>(component));
    case DataType::Float: return formatExact(load<float>(component));
    case DataType::Double: return formatExact(load<double>(component));
    default: return String();
    }
}

namespace {

// The decimal text of an integer, or the scene text of a float or double.
template <class T> char *componentChars(char *at, T value)
{
    if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
        // A length of zero means nothing was written to the buffer, and the text is then made as a
        // String and copied.
        if (const size_t length = formatExactInto(value, at))
            return at + length;
        const String text = formatExact(value);
        std::memcpy(at, text.buf(), text.length());
        return at + text.length();
    } else if constexpr (std::is_same_v<T, bool>) {
        const char *word = value ? "true" : "false";
        const size_t length = value ? 4 : 5;
        std::memcpy(at, word, length);
        return at + length;
    } else {
        // The longest 64-bit integer text has 20 characters, as in "-9223372036854775808", so 24
        // are enough. No terminator is written; the returned pointer marks the end.
        return std::to_chars(at, at + 24, value).ptr;
    }
}

// Stored is the type in the buffer and T the type the text is made from: an int8_t is read as one
// byte and printed as an int32_t.
template <class T, class Stored = T>
void appendTexts(std::string &out, const BufRef &view, uint64_t begin, uint64_t end)
{
    const uint64_t elemCount = typeElemCount(view.type);
    const uint8_t *first = view.ptr + view.offset;
    // Room for a space and the longest component text: a double of 309 digits and 12
    // decimals.
    char scratch[512];
    for (uint64_t i = begin; i < end; ++i) {
        const uint8_t *item = first + i * view.stride;
        for (uint64_t c = 0; c < elemCount; ++c) {
            Stored stored;
            std::memcpy(&stored, item + c * sizeof(Stored), sizeof(Stored));
            char *at = scratch;
            // Only the very first component of the buffer goes without a space. A range that
            // starts later begins with one, so items (1, 2) and (3, 4) formatted apart give "1 2"
            // and " 3 4", which join correctly.
            if (i > 0 || c > 0)
                *at++ = ' ';
            T value;
            // Flags are read as bytes and compared with zero, since copying a byte other than 0 or
            // 1 into a bool would be undefined.
            if constexpr (std::is_same_v<T, bool>)
                value = stored != 0;
            else
                value = T(stored);
            at = componentChars(at, value);
            out.append(scratch, size_t(at - scratch));
        }
    }
}

} // namespace

// Appends items begin up to, but not including, end. For an unsupported element type it returns
// false and leaves out as it was.
bool appendComponentTexts(std::string &out, const BufRef &view, uint64_t begin, uint64_t end)
{
    switch (typeElemType(view.type)) {
    case DataType::Bool: appendTexts<bool, uint8_t>(out, view, begin, end); return true;
    case DataType::Char: appendTexts<int32_t, int8_t>(out, view, begin, end); return true;
    case DataType::Byte: appendTexts<uint32_t, uint8_t>(out, view, begin, end); return true;
    case DataType::Int16: appendTexts<int32_t, int16_t>(out, view, begin, end); return true;
    case DataType::Int32: appendTexts<int32_t>(out, view, begin, end); return true;
    case DataType::Int64: appendTexts<int64_t>(out, view, begin, end); return true;
    case DataType::UInt16: appendTexts<uint32_t, uint16_t>(out, view, begin, end); return true;
    case DataType::UInt32: appendTexts<uint32_t>(out, view, begin, end); return true;
    case DataType::UInt64: appendTexts<uint64_t>(out, view, begin, end); return true;
    case DataType::Float: appendTexts<float>(out, view, begin, end); return true;
    case DataType::Double: appendTexts<double>(out, view, begin, end); return true;
    default: return false;
    }
}

bool forEachTextPiece(const BufRef &view, const std::function<bool(const std::string &)> &sink)
{
    // Items per piece: enough for a thread's start to be worth it, few enough to keep the
    // text of one round of pieces small beside the buffer.
    constexpr uint64_t PieceItems = 32768;
    std::string text;
    // An empty range appends nothing, so this call only tests whether the element type is
    // supported before any work starts.
    if (!appendComponentTexts(text, view, 0, 0))
        return false;
    // Rounded up: 32768 items make one piece and 32769 make two.
    const uint64_t pieces = (view.count + PieceItems - 1) / PieceItems;
    // An empty buffer also takes this way, so the sink is still called once, with an empty text.
    if (pieces <= 1) {
        appendComponentTexts(text, view, 0, view.count);
        return sink(text);
    }
    // hardware_concurrency may return 0 when the number is unknown; at least one piece per round
    // is needed for the loop to advance.
    const uint64_t perRound = std::clamp<uint64_t>(std::thread::hardware_concurrency(), 1, 16);
    std::vector<std::string> texts(perRound);
    for (uint64_t round = 0; round < pieces; round += perRound) {
        const uint64_t count = std::min(perRound, pieces - round);
        // Each task touches only its own entry of texts, so no lock is needed.
        runInParallel(count, [&](uint64_t t) {
            // Built apart and moved in: strings side by side in one vector share cache lines.
            const uint64_t begin = (round + t) * PieceItems;
            // Taking the string out of its slot lets the storage from the previous round be used
            // again.
            std::string piece = std::move(texts[t]);
            piece.clear();
            // The last piece is cut at the item count: with 70000 items the third covers 65536 to
            // 69999.
            appendComponentTexts(piece, view, begin, std::min(view.count, begin + PieceItems));
            texts[t] = std::move(piece);
        });
        // The sink runs on the calling thread and in order. Its false ends the work at once, and
        // the caller cannot tell that from an unsupported type.
        for (uint64_t t = 0; t < count; ++t)
            if (!sink(texts[t]))
                return false;
    }
    return true;
}

// The result points either into the view or into scratch, so both must outlive its use.
const uint8_t *packedItems(const BufRef &view, uint64_t itemSize, ds::Vector<uint8_t> &scratch)
{
    const uint8_t *first = view.ptr + view.offset;
    if (view.stride == itemSize)
        return first;
    scratch.reserve(0);
    scratch.reserve(view.count * itemSize);
    scratch.count = view.count * itemSize;
    // Closes the gaps between items: with a stride of 16 and items of 12 bytes, item 2 moves from
    // byte 32 to byte 24.
    for (uint64_t i = 0; i < view.count; ++i)
        std::memcpy(scratch.data + i * itemSize, first + i * view.stride, itemSize);
    return scratch.data;
}

} // namespace qx
