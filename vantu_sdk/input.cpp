#include "vantu_sdk/input.h"

#include "vantu_sdk/interfaces/inode.h"

namespace qx::vantu_sdk {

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
