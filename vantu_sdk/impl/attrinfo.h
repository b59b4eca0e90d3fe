#pragma once

#include "foundation/hashmap.h"
#include "foundation/string.h"
#include "foundation/stringvector.h"
#include "foundation/vector.h"
#include "vantu_sdk/impl/attrdata.h"
#include "vantu_sdk/interfaces/iattrinfo.h"

#include <atomic>
#include <cstdint>

namespace qx::vantu_sdk::impl {

class EnumItem;

// Metadata of one input or output, created and filled by the definition parsers and shared
// by reference between a prototype's attribute and its clones. Starts with no references.
class AttrInfo final : public interfaces::IAttrInfo {
public:
    // Five Null cells.
    AttrInfo();
    // Value and limit cells of that type with a zero payload.
    explicit AttrInfo(AttrType type);
    ~AttrInfo() override;
    AttrInfo(const AttrInfo &) = delete;
    AttrInfo &operator=(const AttrInfo &) = delete;

    void incRef() override;
    void decRef() override;

    bool isEnum() const override { return m_enumItems.count > 0; }
    uint64_t numEnumItems() const override { return m_enumItems.count; }
    interfaces::IEnumItem *enumItemAt(unsigned long long index) const override;
    interfaces::IEnumItem *findEnumItem(long long value) const override;
    interfaces::IEnumItem *findEnumItem(double value) const override;
    interfaces::IEnumItem *findEnumItem(String value) const override;
    StringVector accepted() const override { return m_accepted; }
    bool accepts(String typeName) const override;
    bool accepts(const interfaces::INode *node) const override;
    uint64_t precision() const override { return m_precision; }
    double step() const override { return m_step; }
    bool realtime() const override { return m_realtime; }
    String units() const override { return m_units; }
    String label(String language) const override;
    String help(String language) const override;

    // Appends an item numbered after the existing ones; the metadata holds its only
    // reference. The caller fills its labels and help texts.
    EnumItem *addEnumItem(long long intValue, double realValue, String strValue);
    // Releases every item and empties the list.
    void clearEnumItems();

    // The cells themselves, for the definition parsers, which fill them from the document.
    AttrData &cellValue() { return m_value; }
    AttrData &cellHardMin() { return m_hardMin; }
    AttrData &cellHardMax() { return m_hardMax; }
    AttrData &cellSoftMin() { return m_softMin; }
    AttrData &cellSoftMax() { return m_softMax; }
    const AttrData &cellValue() const { return m_value; }
    const AttrData &cellHardMin() const { return m_hardMin; }
    const AttrData &cellHardMax() const { return m_hardMax; }
    const AttrData &cellSoftMin() const { return m_softMin; }
    const AttrData &cellSoftMax() const { return m_softMax; }

    void setPrecision(uint64_t precision) { m_precision = precision; }
    void setStep(double step) { m_step = step; }
    void setRealtime(bool realtime) { m_realtime = realtime; }
    void setUnits(const String &units) { m_units = units; }
    // Language code to text.
    ds::HashMap<String, String> &labels() { return m_labels; }
    ds::HashMap<String, String> &helps() { return m_helps; }

    // The typed getters and setters of the interface.
#define QX_ATTRINFO_GETTER(T, family) bool family(T &out) const override;
    QX_ATTR_VALUE_TYPES(QX_ATTRINFO_GETTER, value)
    QX_ATTR_VALUE_TYPES(QX_ATTRINFO_GETTER, hardMin)
    QX_ATTR_VALUE_TYPES(QX_ATTRINFO_GETTER, hardMax)
    QX_ATTR_VALUE_TYPES(QX_ATTRINFO_GETTER, softMin)
    QX_ATTR_VALUE_TYPES(QX_ATTRINFO_GETTER, softMax)
#undef QX_ATTRINFO_GETTER

#define QX_ATTRINFO_SETTER(T, family) bool set##family(const T &value) override;
    QX_ATTR_VALUE_TYPES(QX_ATTRINFO_SETTER, Value)
    QX_ATTR_VALUE_TYPES(QX_ATTRINFO_SETTER, HardMin)
    QX_ATTR_VALUE_TYPES(QX_ATTRINFO_SETTER, HardMax)
    QX_ATTR_VALUE_TYPES(QX_ATTRINFO_SETTER, SoftMin)
    QX_ATTR_VALUE_TYPES(QX_ATTRINFO_SETTER, SoftMax)
#undef QX_ATTRINFO_SETTER

private:
    std::atomic<int32_t> m_refCount{0};
    AttrData m_value;
    ds::Vector<EnumItem *> m_enumItems;
    StringVector m_accepted;
    AttrData m_hardMin;
    AttrData m_hardMax;
    AttrData m_softMin;
    AttrData m_softMax;
    uint64_t m_precision = 3;
    double m_step = 0.0;
    bool m_realtime = true;
    String m_units;
    ds::HashMap<String, String> m_labels;
    ds::HashMap<String, String> m_helps;
};

} // namespace qx::vantu_sdk::impl
