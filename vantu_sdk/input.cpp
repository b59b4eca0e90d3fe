#include "vantu_sdk/input.h"

#include "foundation/logging.h"
#include "vantu_sdk/interfaces/inode.h"

namespace qx::vantu_sdk {

String Input::name() const
{
    return m_ptr ? m_ptr->name() : String("");
}

AttrType Input::type() const
{
    return m_ptr ? m_ptr->type() : AttrType::Null;
}

String Input::typeString() const
{
    return m_ptr ? m_ptr->typeString() : String("Null");
}

String Input::desc() const
{
    return m_ptr ? m_ptr->desc() : String("");
}

AttrInfo Input::info() const
{
    return AttrInfo(m_ptr ? m_ptr->info() : nullptr);
}

String Input::label(const String &language) const
{
    return m_ptr ? m_ptr->label(language) : String("");
}

String Input::help(const String &language) const
{
    return m_ptr ? m_ptr->help(language) : String("(no help available)");
}

Node Input::node() const
{
    return Node(m_ptr ? m_ptr->node() : nullptr);
}

String Input::path() const
{
    return m_ptr ? m_ptr->path() : String("");
}

uint64_t Input::index() const
{
    if (m_ptr)
        return m_ptr->index();
    logError("index() called on orphan Input, returning 0");
    return 0;
}

#define QX_INPUT_HANDLE_TYPE_TEST_DEF(name)                                                        \
    bool Input::is##name() const                                                                   \
    {                                                                                              \
        return m_ptr && m_ptr->is##name();                                                         \
    }
QX_ATTR_TYPE_TESTS(QX_INPUT_HANDLE_TYPE_TEST_DEF)
#undef QX_INPUT_HANDLE_TYPE_TEST_DEF

bool Input::isBuffer(DataType type) const
{
    return m_ptr && m_ptr->isBuffer(type);
}

bool Input::isArray(AttrType elemType) const
{
    return m_ptr && m_ptr->isArray(elemType);
}

bool Input::isArrayElement(AttrType elemType) const
{
    return m_ptr && m_ptr->isArrayElement(elemType);
}

bool Input::isObject() const
{
    return m_ptr && m_ptr->isObject();
}

bool Input::isObjectArray() const
{
    return m_ptr && m_ptr->isObjectArray();
}

Input Input::meta(const String &name, AttrType type) const
{
    return Input(m_ptr ? m_ptr->meta(name, type) : nullptr);
}

Input Input::createInput(const String &name, AttrType type)
{
    return Input(m_ptr ? m_ptr->createInput(name, type) : nullptr);
}

bool Input::hasInput(const String &name, AttrType type) const
{
    return m_ptr && m_ptr->hasInput(name, type);
}

Input Input::input(const String &name)
{
    return Input(m_ptr ? m_ptr->input(name) : nullptr);
}

Input Input::operator[](const String &name) const
{
    const interfaces::IInput *input = m_ptr;
    return Input(input ? input->input(name) : nullptr);
}

void Input::removeInput(const String &name)
{
    if (m_ptr)
        m_ptr->removeInput(name);
}

String Input::asString(bool eval, EvalCtx *) const
{
    String text("");
    if (m_ptr && m_ptr->get(text, eval, nullptr))
        return text;
    return String("");
}

bool Input::setString(const String &value)
{
    return m_ptr && m_ptr->setString(value);
}

bool Input::connect(const Output &output)
{
    return m_ptr && m_ptr->connect(output.get());
}

void Input::disconnect()
{
    if (m_ptr)
        m_ptr->disconnect();
}

bool Input::connected() const
{
    return m_ptr && m_ptr->connected();
}

Output Input::output() const
{
    return Output(m_ptr ? m_ptr->output() : nullptr);
}

} // namespace qx::vantu_sdk
