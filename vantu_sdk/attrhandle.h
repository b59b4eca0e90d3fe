#pragma once

#include "foundation/refcounted.h"
#include "vantu_sdk/attr.h"

namespace qx::vantu_sdk {

namespace interfaces {
class IInput;
class IOutput;
} // namespace interfaces

// The members the Input and Output handles share: each forwards to the attribute the handle
// wraps, and an empty handle answers the neutral value.
template <class Interface> class AttrHandle : public Attr, public RefersTo<Interface> {
public:
    AttrHandle() = default;
    explicit AttrHandle(Interface *attr) : RefersTo<Interface>(attr) {}

    String name() const override;
    AttrType type() const override;
    String typeString() const override;
    String desc() const override;
    AttrInfo info() const override;
    String label(const String &language) const override;
    String help(const String &language) const override;
    Node node() const override;
    String path() const override;
    uint64_t index() const override;
    bool isBuffer(DataType type) const override;
    bool isArray(AttrType elemType) const override;
    bool isArrayElement(AttrType elemType) const override;
    bool isObject() const override;
    bool isObjectArray() const override;

    // Declarations generated from the type tables come last in the class.
#define QX_ATTR_HANDLE_TYPE_TEST(name) bool is##name() const override;
    QX_ATTR_TYPE_TESTS(QX_ATTR_HANDLE_TYPE_TEST)
#undef QX_ATTR_HANDLE_TYPE_TEST

protected:
    using RefersTo<Interface>::m_ptr;
};

extern template class AttrHandle<interfaces::IInput>;
extern template class AttrHandle<interfaces::IOutput>;

} // namespace qx::vantu_sdk
