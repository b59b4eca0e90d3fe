#include "nodes/utility/colorlists.h"

#include "vantu_sdk/colorconfig.h"

#include <cstdint>
#include <mutex>

namespace qx::nodes {

namespace {

std::mutex s_displaysMutex;
StringVector s_displays;
std::mutex s_viewsMutex;
StringVector s_views;
std::mutex s_looksMutex;
StringVector s_looks;

void appendNew(StringVector &list, const StringVector &names)
{
    for (const String &name : names)
        if (!name.isEmpty() && !list.contains(name))
            list.push_back(name);
}

// A cache is filled once, by the first call that finds it empty (the look list may stay
// empty and is then asked again). The number of names is taken under the lock: once filled a
// cache never changes, so its first count names can be read after the lock is released.
template <class Fill>
void appendCached(StringVector *values, std::mutex &mutex, StringVector &cache, Fill &&fill)
{
    if (!values)
        return;
    StringVector names;
    uint64_t count = 0;
    {
        std::lock_guard lock(mutex);
        if (cache.isEmpty())
            fill(cache);
        names = cache;
        count = cache.count();
    }
    for (uint64_t i = 0; i < count; ++i)
        values->push_back(names[i]);
}

void appendColorSpaces(StringVector *values)
{
    if (!values)
        return;
    const StringVector names = colorSpaces();
    for (const String &name : names)
        values->push_back(name);
}

} // namespace

StringVector colorSpaces()
{
    return vantu_sdk::ColorConfig::colorSpaces();
}

} // namespace qx::nodes

using qx::StringVector;

extern "C" void ocioDisplay_colorSpace_enumValues(StringVector *values)
{
    qx::nodes::appendColorSpaces(values);
}

extern "C" void settings_colorSpace_enumValues(StringVector *values)
{
    ocioDisplay_colorSpace_enumValues(values);
}

extern "C" void renderPass_colorSpace_enumValues(StringVector *values)
{
    if (!values)
        return;
    values->push_back(qx::String("Auto"));
    qx::nodes::appendColorSpaces(values);
}

extern "C" void optional_colorSpace_enumValues(StringVector *values)
{
    if (!values)
        return;
    values->push_back(qx::String("None"));
    qx::nodes::appendColorSpaces(values);
}

extern "C" void ocioDisplay_display_enumValues(StringVector *values)
{
    using namespace qx::nodes;
    appendCached(values, s_displaysMutex, s_displays, [](StringVector &cache) {
        appendNew(cache, qx::vantu_sdk::ColorConfig::displays());
        if (cache.isEmpty())
            cache.push_back(qx::String("default"));
    });
}

// The views of the configuration's default display, whatever display a node has chosen.
extern "C" void ocioDisplay_view_enumValues(StringVector *values)
{
    using namespace qx::nodes;
    if (!values)
        return;
    const qx::String defaultDisplay = qx::vantu_sdk::ColorConfig::defaultDisplay();
    const qx::String display = defaultDisplay.isEmpty() ? qx::String("default") : defaultDisplay;
    appendCached(values, s_viewsMutex, s_views, [&display](StringVector &cache) {
        appendNew(cache, qx::vantu_sdk::ColorConfig::views(display));
        if (cache.isEmpty()) {
            cache.push_back(qx::String("sRGB"));
            cache.push_back(qx::String("Rec709"));
        }
    });
}

extern "C" void ocioDisplay_looks_enumValues(StringVector *values)
{
    using namespace qx::nodes;
    appendCached(values, s_looksMutex, s_looks, [](StringVector &cache) {
        appendNew(cache, qx::vantu_sdk::ColorConfig::looks());
    });
}

// The view list follows the configuration's default display, not a node's choice, so a
// change of display has nothing to update.
extern "C" void ocioDisplayChanged(const qx::vantu_sdk::interfaces::IInput *)
{
}
