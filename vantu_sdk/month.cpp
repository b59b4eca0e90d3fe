#include "vantu_sdk/month.h"

#include "foundation/stringvector.h"

namespace qx::vantu_sdk {

int parseMonth(const String &name)
{
    static const StringVector s_months = [] {
        StringVector months;
        for (const char *month : {"january", "february", "march", "april", "may", "june", "july",
                                  "august", "september", "october", "november", "december"})
            months.push_back(String(month));
        return months;
    }();
    const int64_t index = s_months.find(name, Comparison::NoCase);
    return index < 0 ? 1 : int(index) + 1;
}

} // namespace qx::vantu_sdk
