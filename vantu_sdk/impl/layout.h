#pragma once

#include "foundation/hashmap.h"
#include "foundation/string.h"
#include "foundation/vector.h"
#include "vantu_sdk/interfaces/ilayout.h"

#include <atomic>
#include <cstdint>

namespace qx::vantu_sdk::interfaces {
class IInput;
}

namespace qx::vantu_sdk::impl {

// One item of a layout tree. A parent holds one reference to each child; the tree is built
// by the definition parser and never changes afterwards.
class Layout final : public interfaces::ILayout {
public:
    ~Layout() override;
    Layout(const Layout &) = delete;
    Layout &operator=(const Layout &) = delete;

    // A new childless item, expanded, with one reference for the caller. The labels gain an
    // English entry, the name in title case, when they have none or an empty one.
    static Layout *createItem(LayoutType type, const String &name,
                              ds::HashMap<String, String> labels, AttrType attrType,
                              AttrType arrayType);

    void incRef() override;
    void decRef() override;

    LayoutType type() const override { return m_type; }
    String name() const override { return m_name; }
    String label(String lang) const override;
    bool expand() const override { return m_expand; }
    AttrType attrType() const override { return m_attrType; }
    AttrType arrayType() const override { return m_arrayType; }
    uint64_t numLayouts() const override { return m_children.size(); }
    interfaces::ILayout *layout(uint64_t i) const override;
    bool isInvalid() const override { return m_type == LayoutType::Invalid; }
    bool isLayout() const override { return m_type == LayoutType::Layout; }
    bool isHeader() const override { return m_type == LayoutType::Header; }
    bool isInput() const override { return m_type == LayoutType::Input; }
    bool isObject() const override { return m_type == LayoutType::Object; }
    bool isObjectArray() const override { return m_type == LayoutType::ObjectArray; }
    bool isSeparator() const override { return m_type == LayoutType::Separator; }

    // Building, for the definition parser. The appended child is returned borrowed.
    void setExpand(bool expand) { m_expand = expand; }
    Layout *addHeader(const String &name, const ds::HashMap<String, String> &labels);
    Layout *addSeparator();
    // An Object, ObjectArray or Input item standing for input, with a copy of its labels;
    // null, and nothing appended, for a null input or one without metadata.
    Layout *addInput(const interfaces::IInput *input);

private:
    Layout(LayoutType type, const String &name, AttrType attrType, AttrType arrayType);
    Layout *append(Layout *child);

    std::atomic<uint32_t> m_refCount{1};
    LayoutType m_type;
    String m_name;
    ds::HashMap<String, String> m_labels;
    bool m_expand = true;
    AttrType m_attrType;
    AttrType m_arrayType;
    ds::Vector<Layout *> m_children;
};

} // namespace qx::vantu_sdk::impl
