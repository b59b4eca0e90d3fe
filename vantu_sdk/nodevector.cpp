#include "vantu_sdk/nodevector.h"

#include "vantu_sdk/interfaces/inodeiterator.h"

namespace qx::vantu_sdk {

void NodeVector::erase(const Node &node)
{
    // node may be one of the elements, which move as others go.
    const interfaces::INode *target = node.get();
    ds::Vector<Node> &list = items();
    for (uint64_t i = list.count; i > 0; --i)
        if (list[i - 1].get() == target)
            list.extract(i - 1);
}

NodeVector toVector(interfaces::INodeIterator *iterator)
{
    NodeVector nodes;
    if (!iterator)
        return nodes;
    iterator->incRef();
    for (interfaces::INode *node = iterator->first(); node; node = iterator->next())
        nodes.push_back(Node(node));
    iterator->decRef();
    iterator->decRef();
    return nodes;
}

} // namespace qx::vantu_sdk
