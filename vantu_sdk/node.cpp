#include "vantu_sdk/node.h"

#include "vantu_sdk/impl/node.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/inputvector.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/ioutput.h"
#include "vantu_sdk/output.h"
#include "vantu_sdk/outputvector.h"

namespace qx::vantu_sdk {

Node Node::convertTo(const String &type)
{
    return m_ptr ? Node(m_ptr->convertTo(type)) : Node();
}

bool Node::isTypeOf(const String &type) const
{
    return m_ptr && m_ptr->isTypeOf(type);
}

bool Node::isTypeOf(const StringVector &types) const
{
    return m_ptr && m_ptr->isTypeOf(types);
}

String Node::label(const String &language) const
{
    return m_ptr ? m_ptr->label(language) : String("");
}

String Node::help(const String &language) const
{
    return m_ptr ? m_ptr->help(language) : String("");
}

void Node::setDisplayName(const String &name)
{
    if (m_ptr)
        m_ptr->setDisplayName(name);
}

bool Node::hasInput(const String &name, AttrType type) const
{
    return m_ptr && m_ptr->hasInput(name, type);
}

bool Node::hasOutput(const String &name, AttrType type) const
{
    return m_ptr && m_ptr->hasOutput(name, type);
}

Input Node::input(const String &name)
{
    return m_ptr ? Input(m_ptr->input(name)) : Input();
}

Input Node::operator[](const String &name)
{
    return input(name);
}

Input Node::input(const String &name) const
{
    const interfaces::INode *node = m_ptr;
    return node ? Input(node->input(name)) : Input();
}

Input Node::operator[](const String &name) const
{
    return input(name);
}

Output Node::output(const String &name) const
{
    const interfaces::INode *node = m_ptr;
    return node ? Output(node->output(name)) : Output();
}

Input Node::createInput(const String &name, AttrType type)
{
    return m_ptr ? Input(m_ptr->createInput(name, type)) : Input();
}

void Node::removeInput(const String &name)
{
    if (m_ptr)
        m_ptr->removeInput(name);
}

InputVector Node::inputs() const
{
    InputVector list;
    if (const interfaces::INode *node = m_ptr) {
        const uint64_t count = node->inputCount();
        for (uint64_t i = 0; i < count; ++i)
            list.push_back(Input(node->input(i)));
    }
    return list;
}

OutputVector Node::outputs() const
{
    OutputVector list;
    if (const interfaces::INode *node = m_ptr) {
        const uint64_t count = node->outputCount();
        for (uint64_t i = 0; i < count; ++i)
            list.push_back(Output(node->output(i)));
    }
    return list;
}

void Node::setPath(const String &dir, const String &file, const String &ext)
{
    if (m_ptr)
        m_ptr->setPath(dir, file, ext);
}

void Node::setPath(const String &path)
{
    if (m_ptr)
        m_ptr->setPath(path);
}

// Every node of a scene is the SDK's own node class.
void Node::stashModifiedInputs()
{
    if (m_ptr)
        static_cast<impl::Node *>(m_ptr)->stash();
}

void Node::setApplyingModifiers(bool applying)
{
    if (m_ptr)
        static_cast<impl::Node *>(m_ptr)->setModifying(applying);
}

} // namespace qx::vantu_sdk
