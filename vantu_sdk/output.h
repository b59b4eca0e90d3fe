#pragma once

#include "foundation/refcounted.h"
#include "vantu_sdk/attr.h"
#include "vantu_sdk/interfaces/ioutput.h"
#include "vantu_sdk/nullobjects.h"

namespace qx::vantu_sdk {

class EvalCtx;

// Counted handle of an output; empty when it wraps no output.
class Output : public Attr, public RefersTo<interfaces::IOutput> {
public:
    // Never null: an empty handle reaches an object that does nothing and answers neutral
    // values.
    interfaces::IOutput *operator->() const { return m_ptr ? m_ptr : nullobjects::output(); }
    Output() = default;
    explicit Output(interfaces::IOutput *output) : RefersTo(output) {}
    Output(const Output &other) = default;
    Output &operator=(const Output &other) = default;
    ~Output() override = default;

    String name() const override;
    AttrType type() const override;
    String typeString() const override;
    String desc() const override;
    AttrInfo info() const override;
    String label(const String &language) const override;
    String help(const String &language) const override;
    bool isInput() const override { return false; }
    bool isOutput() const override { return true; }
    Node node() const override;
    String path() const override;
    uint64_t index() const override;
    bool isBuffer(DataType type) const override;
    bool isArray(AttrType elemType) const override;
    bool isArrayElement(AttrType elemType) const override;
    bool isObject() const override;
    bool isObjectArray() const override;

    // The evaluated text, without a context whatever ctx is; empty when the evaluation fails.
    String asString(EvalCtx *ctx) const;

    // Declarations generated from the type tables come last in the class.
#define QX_OUTPUT_HANDLE_TYPE_TEST(name) bool is##name() const override;
    QX_ATTR_TYPE_TESTS(QX_OUTPUT_HANDLE_TYPE_TEST)
#undef QX_OUTPUT_HANDLE_TYPE_TEST
};

} // namespace qx::vantu_sdk
