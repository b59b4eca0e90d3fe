#pragma once

#include "foundation/refcounted.h"
#include "vantu_sdk/attrhandle.h"
#include "vantu_sdk/interfaces/ioutput.h"
#include "vantu_sdk/nullobjects.h"

namespace qx::vantu_sdk {

class EvalCtx;

// Counted handle of an output; empty when it wraps no output.
class Output : public AttrHandle<interfaces::IOutput> {
public:
    // Never null: an empty handle reaches an object that does nothing and answers neutral
    // values.
    interfaces::IOutput *operator->() const { return m_ptr ? m_ptr : nullobjects::output(); }
    Output() = default;
    explicit Output(interfaces::IOutput *output) : AttrHandle(output) {}
    Output(const Output &other) = default;
    Output &operator=(const Output &other) = default;
    ~Output() override = default;

    bool isInput() const override { return false; }
    bool isOutput() const override { return true; }

    // The evaluated text, without a context whatever ctx is; empty when the evaluation fails.
    String asString(EvalCtx *ctx) const;
};

} // namespace qx::vantu_sdk
