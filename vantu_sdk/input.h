#pragma once

#include "foundation/bufref.h"
#include "foundation/refcounted.h"
#include "vantu_sdk/attrhandle.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/nullobjects.h"
#include "vantu_sdk/output.h"

namespace qx::vantu_sdk {

class EvalCtx;

// Counted handle of an input; empty when it wraps no input.
class Input : public AttrHandle<interfaces::IInput> {
public:
    // Never null: an empty handle reaches an object that does nothing and answers neutral
    // values.
    interfaces::IInput *operator->() const { return m_ptr ? m_ptr : nullobjects::input(); }
    Input() = default;
    explicit Input(interfaces::IInput *input) : AttrHandle(input) {}
    Input(const Input &other) = default;
    Input &operator=(const Input &other) = default;
    ~Input() override = default;

    bool isInput() const override { return true; }
    bool isOutput() const override { return false; }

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
};

} // namespace qx::vantu_sdk
