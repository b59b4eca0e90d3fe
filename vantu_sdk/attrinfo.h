#pragma once

#include "foundation/refcounted.h"
#include "foundation/string.h"
#include "vantu_sdk/enumitem.h"
#include "vantu_sdk/interfaces/iattrinfo.h"
#include "vantu_sdk/nullobjects.h"

namespace qx::vantu_sdk {

// Counted handle of attribute metadata; every operation but findEnumItem is reached
// through the interface pointer.
class AttrInfo : public RefersTo<interfaces::IAttrInfo> {
public:
    // Never null: an empty handle reaches an object that does nothing and answers neutral
    // values.
    interfaces::IAttrInfo *operator->() const { return m_ptr ? m_ptr : nullobjects::attrInfo(); }
    AttrInfo() = default;
    explicit AttrInfo(interfaces::IAttrInfo *info) : RefersTo(info) {}
    AttrInfo(const AttrInfo &other) = default;
    AttrInfo &operator=(const AttrInfo &other) = default;
    ~AttrInfo() override;

    // The first item whose text equals value ignoring ASCII case; empty when there is none
    // or the handle is empty.
    EnumItem findEnumItem(String value) const;
};

} // namespace qx::vantu_sdk
