#include "vantu_sdk/attrhandle.h"

#include "foundation/logging.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/ioutput.h"

namespace qx::vantu_sdk {

template <class I> String AttrHandle<I>::name() const
{
    return m_ptr ? m_ptr->name() : String("");
}

template <class I> AttrType AttrHandle<I>::type() const
{
    return m_ptr ? m_ptr->type() : AttrType::Null;
}

template <class I> String AttrHandle<I>::typeString() const
{
    return m_ptr ? m_ptr->typeString() : String("Null");
}

template <class I> String AttrHandle<I>::desc() const
{
    return m_ptr ? m_ptr->desc() : String("");
}

template <class I> AttrInfo AttrHandle<I>::info() const
{
    return AttrInfo(m_ptr ? m_ptr->info() : nullptr);
}

template <class I> String AttrHandle<I>::label(const String &language) const
{
    return m_ptr ? m_ptr->label(language) : String("");
}

template <class I> String AttrHandle<I>::help(const String &language) const
{
    return m_ptr ? m_ptr->help(language) : String("(no help available)");
}

template <class I> Node AttrHandle<I>::node() const
{
    return Node(m_ptr ? m_ptr->node() : nullptr);
}

template <class I> String AttrHandle<I>::path() const
{
    return m_ptr ? m_ptr->path() : String("");
}

template <class I> uint64_t AttrHandle<I>::index() const
{
    if (m_ptr)
        return m_ptr->index();
    logError(isInput() ? "index() called on orphan Input, returning 0"
                       : "index() called on orphan Output, returning 0");
    return 0;
}

#define QX_ATTR_HANDLE_TYPE_TEST_DEF(name)                                                         \
    template <class I> bool AttrHandle<I>::is##name() const                                       \
    {                                                                                              \
        return m_ptr && m_ptr->is##name();                                                         \
    }
QX_ATTR_TYPE_TESTS(QX_ATTR_HANDLE_TYPE_TEST_DEF)
#undef QX_ATTR_HANDLE_TYPE_TEST_DEF

template <class I> bool AttrHandle<I>::isBuffer(DataType type) const
{
    return m_ptr && m_ptr->isBuffer(type);
}

template <class I> bool AttrHandle<I>::isArray(AttrType elemType) const
{
    return m_ptr && m_ptr->isArray(elemType);
}

template <class I> bool AttrHandle<I>::isArrayElement(AttrType elemType) const
{
    return m_ptr && m_ptr->isArrayElement(elemType);
}

template <class I> bool AttrHandle<I>::isObject() const
{
    return m_ptr && m_ptr->isObject();
}

template <class I> bool AttrHandle<I>::isObjectArray() const
{
    return m_ptr && m_ptr->isObjectArray();
}

template class AttrHandle<interfaces::IInput>;
template class AttrHandle<interfaces::IOutput>;

} // namespace qx::vantu_sdk
