#include "vantu_sdk/output.h"

namespace qx::vantu_sdk {

String Output::asString(EvalCtx *) const
{
    String text("");
    if (m_ptr && m_ptr->eval(text, nullptr))
        return text;
    return String("");
}

} // namespace qx::vantu_sdk
