#include "vantu_sdk/vantusvg.h"

#include "foundation/compression.h"
#include "foundation/hashmap.h"
#include "foundation/vector.h"

#include <cstdint>
#include <cstring>
#include <mutex>

namespace qx::vantu_sdk {

// The embedded documents (zlib streams made at build time from icons/<name>.svg).
namespace icons {
#define VANTU_SVG_ICON(name)                                                                       \
    extern const uint8_t name##_svgStream[];                                                       \
    extern const uint64_t name##_svgStreamSize;                                                    \
    extern const uint64_t name##_svgStreamInflatedSize;
#include "vantusvgicons.inc"
#undef VANTU_SVG_ICON
} // namespace icons

// One accessor per icon: the document, inflated on the first call and kept until exit. An
// inflation that yields nothing leaves it empty, to be tried again on the next call. Only
// findVantuSvg calls them, under its lock.
#define VANTU_SVG_ICON(name)                                                                       \
    const ds::Vector<uint8_t> &name##_svg()                                                        \
    {                                                                                              \
        static ds::Vector<uint8_t> s_decompressed;                                                 \
        if (s_decompressed.empty())                                                                \
            s_decompressed = decompress(icons::name##_svgStream, icons::name##_svgStreamSize,      \
                                        false, icons::name##_svgStreamInflatedSize);               \
        return s_decompressed;                                                                     \
    }
#include "vantusvgicons.inc"
#undef VANTU_SVG_ICON

namespace {

using SvgAccessor = const ds::Vector<uint8_t> &(*)();

// The embedded icons by name + "_svg", filled once (on first use) and never changed.
const ds::HashMap<String, SvgAccessor> &svgProcs()
{
    static const ds::HashMap<String, SvgAccessor> s_svgProcs = [] {
        ds::HashMap<String, SvgAccessor> procs;
#define VANTU_SVG_ICON(name) procs.set(String(#name "_svg"), &name##_svg);
#include "vantusvgicons.inc"
#undef VANTU_SVG_ICON
        return procs;
    }();
    return s_svgProcs;
}

} // namespace

String findVantuSvg(const String &name)
{
    const String key = name + "_svg";
    const SvgAccessor *accessor = svgProcs().tryGet(key);
    if (!accessor)
        return String("");
    // Each icon is turned into text once; callers may come from several threads.
    static ds::HashMap<String, String> s_icons;
    static std::mutex s_iconsMutex;
    std::lock_guard lock(s_iconsMutex);
    if (const String *text = s_icons.tryGet(key))
        return *text;
    const ds::Vector<uint8_t> &bytes = (*accessor)();
    // Up to the first NUL, as the text of a C string would be.
    const char *chars = reinterpret_cast<const char *>(bytes.data);
    const uint64_t length = chars ? strnlen(chars, bytes.count) : 0;
    return s_icons.set(key, length ? String(chars, length) : String(""));
}

bool hasVantuSvg(const String &name)
{
    return svgProcs().contains(name + "_svg");
}

} // namespace qx::vantu_sdk
