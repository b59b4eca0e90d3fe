#pragma once

#include "foundation/datatype.h"
#include "foundation/refcounted.h"
#include "foundation/stringvector.h"
#include "vantu_sdk/interfaces/iattr.h"
#include "vantu_sdk/valuetypes.h"

#include <cstdint>

namespace qx::vantu_sdk {

class EvalCtx;

namespace interfaces {

class IInput;

// The producing end of connections: a typed value that the owning node's Eval procedure
// computes on demand. The output holds one counted reference on each connected input.
class IOutput : public IAttr, public qx::IRefCounted {
public:
    ~IOutput() override = default;

    // Hash of the name and type; the skip list plays no part.
    virtual uint64_t hash(const StringVector &skip) const = 0;
    // Whether connect would accept the input; logs nothing.
    virtual bool canConnect(IInput *input) const = 0;
    // Connects the input, moving it from any other output; true when already connected here.
    virtual bool connect(IInput *input) = 0;
    // Does nothing for an input that is not connected here.
    virtual void disconnect(IInput *input) = 0;
    virtual bool connected() const = 0;
    virtual bool connectedTo(IInput *input) const = 0;
    // Item type of a buffer output; Null for other types.
    virtual DataType bufferType() const = 0;
    virtual uint64_t inputCount() const = 0;
    // The connected input at that position, in connection order; not counted for the caller.
    virtual IInput *input(uint64_t index) const = 0;

    // Runs the owning node's Eval procedure with ctx (a context of its own when null) naming
    // this output. The procedure writes a value of the output's own type through the
    // address: callers ask with that type and convert afterwards. False without a node or
    // an Eval procedure.
#define QX_IOUTPUT_EVAL(T, unused) virtual bool eval(T &value, EvalCtx *ctx) const = 0;
    QX_ATTR_VALUE_TYPES(QX_IOUTPUT_EVAL, ~)
#undef QX_IOUTPUT_EVAL
};

} // namespace interfaces
} // namespace qx::vantu_sdk
