/*
 * Holds the overflow-free rescaling behind BufRef::as and the check a view passes before its items
 * are transferred.
 */
#include "foundation/bufref.h"

#include "foundation/string.h"

namespace qx {

uint64_t BufRef::rescale(uint64_t value, uint64_t numerator, uint64_t denominator)
{
    // Ten 12-byte items seen as 4-byte ones give 10 * 12 / 4 = 30; a leftover partial item is
    // dropped.
    const unsigned __int128 product = static_cast<unsigned __int128>(value) * numerator;
    return static_cast<uint64_t>(product / denominator);
}

bool checkBufRef(BufRef &view, uint64_t &size, uint64_t &elemSize, uint64_t &elemCount,
                 String &message)
{
    if (!view.ptr) {
        message = "BufRef 'ptr' is null.";
        return false;
    }
    if (view.count == 0) {
        message = "BufRef 'count' is zero.";
        return false;
    }
    size = typeSize(view.type);
    if (size == 0) {
        message = "BufRef typeSize is zero.";
        return false;
    }
    elemSize = typeElemSize(view.type);
    if (elemSize == 0) {
        message = "BufRef typeElemSize is zero.";
        return false;
    }
    elemCount = typeElemCount(view.type);
    // typeElemCount rounds down, so this catches a size that is no multiple of the component size.
    if (size != elemSize * elemCount) {
        message = "BufRef typeSize != typeElemSize * typeElemCount.";
        return false;
    }
    if (view.stride == 0)
        view.stride = size;
    return true;
}

} // namespace qx
