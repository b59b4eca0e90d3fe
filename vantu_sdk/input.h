#pragma once

#include "foundation/refcounted.h"
#include "vantu_sdk/interfaces/iinput.h"

namespace qx::vantu_sdk {

// Counted handle of an input; empty when it wraps no input.
class Input : public RefersTo<interfaces::IInput> {
public:
    Input() = default;
    explicit Input(interfaces::IInput *input) : RefersTo(input) {}
    Input(const Input &other) = default;
    Input &operator=(const Input &other) = default;
    ~Input() override = default;
};

} // namespace qx::vantu_sdk
