#pragma once

#include "foundation/bufref.h"
#include "foundation/refcounted.h"
#include "vantu_sdk/attr.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/nullobjects.h"
#include "vantu_sdk/output.h"

namespace qx::vantu_sdk {

class EvalCtx;

// Counted handle of an input; empty when it wraps no input.
class Input : public Attr, public RefersTo<interfaces::IInput> {
public:
    // Never null: an empty handle reaches an object that does nothing and answers neutral
    // values.
    interfaces::IInput *operator->() const { return m_ptr ? m_ptr : nullobjects::input(); }
    Input() = default;
    explicit Input(interfaces::IInput *input) : RefersTo(input) {}
    Input(const Input &other) = default;
    Input &operator=(const Input &other) = default;
    ~Input() override = default;

    String name() const override;
    AttrType type() const override;
    String typeString() const override;
    String desc() const override;
    AttrInfo info() const override;
    String label(const String &language) const override;
    String help(const String &language) const override;
    bool isInput() const override { return true; }
    bool isOutput() const override { return false; }
    Node node() const override;
    String path() const override;
    uint64_t index() const override;
    bool isBuffer(DataType type) const override;
    bool isArray(AttrType elemType) const override;
    bool isArrayElement(AttrType elemType) const override;
    bool isObject() const override;
    bool isObjectArray() const override;

    Input meta(const String &name, AttrType type) const;
    Input createInput(const String &name, AttrType type);
    bool hasInput(const String &name, AttrType type) const;
    // Adds an untyped member of that name when it is missing.
    Input input(const String &name);
    Input operator[](const String &name) { return input(name); }
    // Looks only; never creates.
    Input operator[](const String &name) const;
    void removeInput(const String &name);

    // The text read (a connected output evaluated when eval, without a context whatever ctx
    // is); empty when the read fails.
    String asString(bool eval, EvalCtx *ctx) const;
    bool setString(const String &value);
    void operator=(const String &value) { setString(value); }
    // The buffer re-sliced as items of T; an empty view when the read fails.
    template <class T> BufRefT<T> asBufferT(bool eval, EvalCtx *ctx) const
    {
        BufRef view;
        if (!m_ptr || !m_ptr->get(view, eval, ctx)) {
            BufRefT<T> empty;
            empty.stride = sizeof(T);
            return empty;
        }
        return view.as<T>();
    }

    bool connect(const Output &output);
    void disconnect();
    bool connected() const;
    Output output() const;

    // Declarations generated from the type tables come last in the class.
#define QX_INPUT_HANDLE_TYPE_TEST(name) bool is##name() const override;
    QX_ATTR_TYPE_TESTS(QX_INPUT_HANDLE_TYPE_TEST)
#undef QX_INPUT_HANDLE_TYPE_TEST
};

} // namespace qx::vantu_sdk
