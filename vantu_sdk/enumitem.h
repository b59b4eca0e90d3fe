#pragma once

#include "foundation/refcounted.h"
#include "foundation/string.h"
#include "vantu_sdk/interfaces/ienumitem.h"
#include "vantu_sdk/nullobjects.h"

namespace qx::vantu_sdk {

// Counted handle of an enum item; an empty handle answers empty texts.
class EnumItem : public RefersTo<interfaces::IEnumItem> {
public:
    // Never null: an empty handle reaches an object that does nothing and answers neutral
    // values.
    interfaces::IEnumItem *operator->() const { return m_ptr ? m_ptr : nullobjects::enumItem(); }
    EnumItem() = default;
    explicit EnumItem(interfaces::IEnumItem *item) : RefersTo(item) {}

    String label(const String &lang) const;
    String help(const String &lang) const;
};

} // namespace qx::vantu_sdk
