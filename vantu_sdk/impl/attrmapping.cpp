#include "vantu_sdk/impl/attrmapping.h"

#include "foundation/hashmap.h"
#include "foundation/logging.h"
#include "foundation/vector.h"

namespace qx::vantu_sdk::impl {

namespace {

using RenameTable = ds::HashMap<String, ds::Vector<AttrMapping>>;

String updateAttrName(const String &nodeType, const String &name, const char *kind,
                      const RenameTable &table)
{
    if (table.empty())
        return name;
    const ds::Vector<AttrMapping> *rules = table.tryGet(nodeType);
    if (!rules)
        return name;
    for (const AttrMapping &rule : *rules) {
        if (rule.oldName == name) {
            logInfo("Updated %s %s from '%s' to '%s'.", nodeType.buf(), kind, name.buf(),
                    rule.newName.buf());
            return rule.newName;
        }
    }
    return name;
}

} // namespace

String updateInputName(const String &nodeType, const String &name)
{
    static const RenameTable s_updated = [] {
        RenameTable table;
        table["layer"].push_back({String("opacity"), String("surfaceOpacity")});
        return table;
    }();
    return updateAttrName(nodeType, name, "input", s_updated);
}

String updateOutputName(const String &nodeType, const String &name)
{
    // No output has been renamed so far.
    static const RenameTable s_updated;
    return updateAttrName(nodeType, name, "output", s_updated);
}

} // namespace qx::vantu_sdk::impl
