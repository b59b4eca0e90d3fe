#pragma once

#include "foundation/refcounted.h"
#include "foundation/string.h"
#include "vantu_sdk/interfaces/ilayout.h"
#include "vantu_sdk/nullobjects.h"

namespace qx::vantu_sdk {

// Counted handle of a layout item; an empty handle answers an empty label.
class Layout : public RefersTo<interfaces::ILayout> {
public:
    // Never null: an empty handle reaches an object that does nothing and answers neutral
    // values.
    interfaces::ILayout *operator->() const { return m_ptr ? m_ptr : nullobjects::layout(); }
    Layout() = default;
    explicit Layout(interfaces::ILayout *layout) : RefersTo(layout) {}

    String label(const String &lang) const;
};

} // namespace qx::vantu_sdk
