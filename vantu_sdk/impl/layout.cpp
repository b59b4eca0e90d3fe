/*
 * Builds a tree of reference-counted layout items and answers queries on it. createItem makes each
 * item with a single reference, and the add methods pass that reference to the parent through
 * append. Dropping an item's last reference deletes it, and its destructor then releases its
 * children, so a whole tree goes with its root except for subtrees still referenced elsewhere.
 */
#include "vantu_sdk/impl/layout.h"

#include "foundation/os.h"
#include "vantu_sdk/impl/attrinfo.h"
#include "vantu_sdk/interfaces/iinput.h"

namespace qx::vantu_sdk::impl {

Layout::Layout(LayoutType type, const String &name, AttrType attrType, AttrType arrayType)
    : m_type(type), m_name(name), m_attrType(attrType), m_arrayType(arrayType)
{
}

Layout::~Layout()
{
    for (Layout *child : m_children)
        child->decRef();
}

Layout *Layout::createItem(LayoutType type, const String &name, ds::HashMap<String, String> labels,
                           AttrType attrType, AttrType arrayType)
{
    // labels was taken by value, so filling in the English entry leaves the caller's map as it
    // was.
    Layout *item = new Layout(type, name, attrType, arrayType);
    const String english("en");
    const String *given = labels.tryGet(english);
    // Consumers show the English label when the user's language has none, so every item has
    // one.
    if (!given || given->isEmpty())
        labels.set(english, name.titleCased());
    item->m_labels = labels;
    return item;
}

void Layout::incRef()
{
    m_refCount.fetch_add(1);
}

void Layout::decRef()
{
    // fetch_sub returns the count before the subtraction: 1 means this call dropped the last
    // reference, while 2 leaves one holder. Being atomic, it lets just one thread see the 1 and
    // delete.
    if (m_refCount.fetch_sub(1) == 1)
        delete this;
}

String Layout::label(String lang) const
{
    return os::localizedItem(m_labels, lang);
}

interfaces::ILayout *Layout::layout(uint64_t i) const
{
    // The child comes back without an added reference; a caller keeping it beyond the parent's
    // life must call incRef.
    return i < m_children.size() ? m_children[i] : nullptr;
}

Layout *Layout::append(Layout *child)
{
    // The child's first reference, from createItem, becomes the parent's.
    m_children.push_back(child);
    return child;
}

Layout *Layout::addHeader(const String &name, const ds::HashMap<String, String> &labels)
{
    return append(createItem(LayoutType::Header, name, labels, AttrType::Null, AttrType::Null));
}

Layout *Layout::addSeparator()
{
    return append(createItem(LayoutType::Separator, String(""), ds::HashMap<String, String>(),
                             AttrType::Null, AttrType::Null));
}

Layout *Layout::addInput(const interfaces::IInput *input)
{
    if (!input || !input->info())
        return nullptr;
    // Arrays of anything but objects stay Input, their element type carried by arrayType.
    LayoutType type = LayoutType::Input;
    if (input->isObject())
        type = LayoutType::Object;
    else if (input->isArray(AttrType::Object))
        type = LayoutType::ObjectArray;
    // A copy: later changes of the input's labels do not reach the finished tree.
    const ds::HashMap<String, String> labels = static_cast<AttrInfo *>(input->info())->labels();
    return append(createItem(type, input->name(), labels, input->type(), input->arrayType()));
}

} // namespace qx::vantu_sdk::impl
