#include "vantu_sdk/vantusvg.h"

#include "foundation/hashmap.h"
#include "foundation/vector.h"

#include <cstdint>
#include <mutex>

namespace qx::vantu_sdk {

namespace {

// An embedded icon: its document, inflated on the first call and kept until exit.
using SvgAccessor = const ds::Vector<uint8_t> &(*)();

// The embedded icons by name + "_svg". No icon documents are built into the program yet, so
// the table is empty and every lookup finds nothing.
const ds::HashMap<String, SvgAccessor> &svgProcs()
{
    static const ds::HashMap<String, SvgAccessor> s_svgProcs;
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
    ds::Vector<char> chars;
    for (uint8_t byte : bytes)
        chars.push_back(char(byte));
    chars.push_back('\0');
    return s_icons.set(key, String(chars.data));
}

} // namespace qx::vantu_sdk
