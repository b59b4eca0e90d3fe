#include "vantu_sdk/attrinfo.h"

#include "vantu_sdk/interfaces/ienumitem.h"

namespace qx::vantu_sdk {

AttrInfo::~AttrInfo() = default;

EnumItem AttrInfo::findEnumItem(String value) const
{
    if (!m_ptr)
        return EnumItem();
    return EnumItem(m_ptr->findEnumItem(value));
}

} // namespace qx::vantu_sdk
