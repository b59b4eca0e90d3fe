#include "vantu_sdk/output.h"

#include "foundation/logging.h"
#include "vantu_sdk/interfaces/inode.h"

namespace qx::vantu_sdk {

String Output::name() const
{
    return m_ptr ? m_ptr->name() : String("");
}

AttrType Output::type() const
{
    return m_ptr ? m_ptr->type() : AttrType::Null;
}

String Output::typeString() const
{
    return m_ptr ? m_ptr->typeString() : String("Null");
}

String Output::desc() const
{
    return m_ptr ? m_ptr->desc() : String("");
}

AttrInfo Output::info() const
{
    return AttrInfo(m_ptr ? m_ptr->info() : nullptr);
}

String Output::label(const String &language) const
{
    return m_ptr ? m_ptr->label(language) : String("");
}

String Output::help(const String &language) const
{
    return m_ptr ? m_ptr->help(language) : String("(no help available)");
}

Node Output::node() const
{
    return Node(m_ptr ? m_ptr->node() : nullptr);
}

String Output::path() const
{
    return m_ptr ? m_ptr->path() : String("");
}

uint64_t Output::index() const
{
    if (m_ptr)
        return m_ptr->index();
    logError("index() called on orphan Output, returning 0");
    return 0;
}

#define QX_OUTPUT_HANDLE_TYPE_TEST_DEF(name)                                                       \
    bool Output::is##name() const                                                                  \
    {                                                                                              \
        return m_ptr && m_ptr->is##name();                                                         \
    }
QX_ATTR_TYPE_TESTS(QX_OUTPUT_HANDLE_TYPE_TEST_DEF)
#undef QX_OUTPUT_HANDLE_TYPE_TEST_DEF

bool Output::isBuffer(DataType type) const
{
    return m_ptr && m_ptr->isBuffer(type);
}

bool Output::isArray(AttrType elemType) const
{
    return m_ptr && m_ptr->isArray(elemType);
}

bool Output::isArrayElement(AttrType elemType) const
{
    return m_ptr && m_ptr->isArrayElement(elemType);
}

bool Output::isObject() const
{
    return m_ptr && m_ptr->isObject();
}

bool Output::isObjectArray() const
{
    return m_ptr && m_ptr->isObjectArray();
}

String Output::asString(EvalCtx *) const
{
    String text("");
    if (m_ptr && m_ptr->eval(text, nullptr))
        return text;
    return String("");
}

} // namespace qx::vantu_sdk
