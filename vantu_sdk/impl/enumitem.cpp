/*
 * Counts the references to an enum choice and looks up its label and help by language; the count
 * starts at zero, so the holder of a new item must call incRef.
 */
#include "vantu_sdk/impl/enumitem.h"

#include "foundation/os.h"

namespace qx::vantu_sdk::impl {

EnumItem::EnumItem(int64_t intValue, double realValue, const String &strValue, int64_t index)
    : m_index(index), m_intValue(intValue), m_realValue(realValue), m_strValue(strValue)
{
}

void EnumItem::incRef()
{
    m_refCount.fetch_add(1);
}

void EnumItem::decRef()
{
    // fetch_sub returns the count before the subtraction, so 1 means the last reference is gone.
    if (m_refCount.fetch_sub(1) == 1)
        delete this;
}

String EnumItem::label(const String &lang) const
{
    return os::localizedItem(m_labels, lang);
}

String EnumItem::help(const String &lang) const
{
    return os::localizedItem(m_helps, lang);
}

} // namespace qx::vantu_sdk::impl
