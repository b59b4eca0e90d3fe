// Connecting inputs to outputs, from the input's side.

#include "vantu_sdk/impl/input.h"

#include "foundation/logging.h"
#include "vantu_sdk/impl/node.h"
#include "vantu_sdk/impl/output.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/ioutput.h"

namespace qx::vantu_sdk::impl {

using interfaces::INode;
using interfaces::IOutput;

// Asks without logging or changing anything whether a link to output is allowed: both ends need a
// node, the nodes must differ but share a scene, and the types must fit. The walk through the node
// graph comes last, after the cheap tests.
bool Input::canConnect(IOutput *output) const
{
    if (!output || !output->node() || !m_node)
        return false;
    const INode *feeder = output->node();
    if (feeder == m_node || feeder->scene() != m_node->scene())
        return false;
    if (!canFeed(output->type(), m_value.type()))
        return false;
    // Connecting would make this input's node depend on itself.
    return !Node::dependsOn(feeder, m_node);
}

bool Input::connect(IOutput *output)
{
    return connect(output, true);
}

bool Input::connect(IOutput *output, bool checkCycle)
{
    if (output == m_output)
        return true;
    if (!output) {
        disconnect();
        return true;
    }
    if (!m_node || !output->node() || output->node() == m_node)
        return false;
    if (output->connectedTo(this))
        return true;
    if (output->node()->scene() != m_node->scene()) {
        logError("Cannot connect %s '%s' to %s '%s', they are in different scenes.",
                 attrTypeName(m_value.type()), path().buf(), attrTypeName(output->type()),
                 output->path().buf());
        return false;
    }
    if (!canFeed(output->type(), m_value.type())) {
        logError("Cannot connect %s '%s' to %s '%s', they have incompatible types.",
                 attrTypeName(m_value.type()), path().buf(), attrTypeName(output->type()),
                 output->path().buf());
        return false;
    }
    // canConnect repeats the node, scene and type tests passed above, so a refusal here can mean
    // just a cycle and the message is accurate.
    if (checkCycle && !canConnect(output)) {
        logError("Cannot connect '%s' to '%s', it would create a cycle.", path().buf(),
                 output->path().buf());
        return false;
    }
    // Kept in a local because m_output is overwritten below, while the notification and the final
    // decRef still need to know whether there was an earlier link.
    auto *previous = static_cast<Output *>(m_output);
    if (previous)
        previous->unlist(this);
    static_cast<Output *>(output)->list(this);
    // Set before the node is told, so that onInputConnected already sees the new link.
    m_output = output;
    if (m_node)
        static_cast<Node *>(m_node)->onInputConnected(this, output, previous);
    // The previous output's reference goes last: the new list holds one by now.
    if (previous)
        decRef();
    return true;
}

void Input::disconnect()
{
    if (!m_output)
        return;
    if (m_node)
        m_node->setDirty(true);
    auto *previous = static_cast<Output *>(m_output);
    // Cleared before the output is called, so a call back into this method would return at once.
    // An input without a node is unlinked too, just without marking anything dirty.
    m_output = nullptr;
    // May release the last reference on this input: nothing may follow.
    previous->disconnect(this);
}

} // namespace qx::vantu_sdk::impl
