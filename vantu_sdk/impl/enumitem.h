#pragma once

#include "foundation/hashmap.h"
#include "foundation/string.h"
#include "vantu_sdk/interfaces/ienumitem.h"

#include <atomic>
#include <cstdint>

namespace qx::vantu_sdk::impl {

// One choice of an enum input, made by the attribute metadata's addEnumItem. The definition
// parser fills the label and help maps right after the item is made.
class EnumItem final : public interfaces::IEnumItem {
public:
    EnumItem(int64_t intValue, double realValue, const String &strValue, int64_t index = -1);

    void incRef() override;
    void decRef() override;

    int64_t index() const override { return m_index; }
    bool isValid() const override { return m_index >= 0; }
    int64_t intValue() const override { return m_intValue; }
    double realValue() const override { return m_realValue; }
    String strValue() const override { return m_strValue; }
    String label(const String &lang) const override;
    String help(const String &lang) const override;

    // Language code to text.
    ds::HashMap<String, String> &labels() { return m_labels; }
    ds::HashMap<String, String> &helps() { return m_helps; }

private:
    std::atomic<uint32_t> m_refCount{0};
    int64_t m_index;
    int64_t m_intValue;
    double m_realValue;
    String m_strValue;
    ds::HashMap<String, String> m_labels;
    ds::HashMap<String, String> m_helps;
};

} // namespace qx::vantu_sdk::impl
