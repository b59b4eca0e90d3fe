#include "vantu_sdk/enumitem.h"

namespace qx::vantu_sdk {

String EnumItem::label(const String &lang) const
{
    return m_ptr ? m_ptr->label(lang) : String("");
}

String EnumItem::help(const String &lang) const
{
    return m_ptr ? m_ptr->help(lang) : String("");
}

} // namespace qx::vantu_sdk
