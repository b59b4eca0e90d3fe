#include "vantu_sdk/impl/storedvalue.h"

namespace qx::vantu_sdk::impl {

void StoredValue::assign(const AttrData &cell)
{
    const bool hadBlock = outOfLine(type());
    if (outOfLine(cell.type)) {
        unsigned char *target = hadBlock ? block() : new unsigned char[sizeof(cell.payload)];
        std::memcpy(target, cell.payload, sizeof(cell.payload));
        std::memcpy(m_inline, &target, sizeof(target));
    } else {
        if (hadBlock)
            delete[] block();
        // Inline payloads keep the cell's rule: bytes the type does not use are zero, which
        // the cell's own zero bytes past the inline size guarantee on the way back.
        std::memcpy(m_inline, cell.payload, s_inlineSize);
    }
    m_type = static_cast<uint8_t>(cell.type);
}

} // namespace qx::vantu_sdk::impl
