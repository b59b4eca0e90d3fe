#include "vantu_sdk/layout.h"

namespace qx::vantu_sdk {

String Layout::label(const String &lang) const
{
    return m_ptr ? m_ptr->label(lang) : String("");
}

} // namespace qx::vantu_sdk
