#pragma once

#include "foundation/hashmap.h"
#include "foundation/string.h"
#include "vantu_sdk/interfaces/ilibinfo.h"
#include "vantu_sdk/nodeprocs.h"

#include <atomic>
#include <cstdint>

namespace qx::vantu_sdk::impl {

// The record of one node library. Constructed empty with no reference; the first handle takes
// one. load and the destructor are serialised across all records of the process, so a
// library's "libInit" runs once when the first record loads it and its "libFree" once when
// the last record that loaded it goes, however many scenes share it.
class LibInfo final : public interfaces::ILibInfo {
public:
    using NodeProcs = vantu_sdk::NodeProcs;

    LibInfo() = default;
    ~LibInfo() override;
    LibInfo(const LibInfo &) = delete;
    LibInfo &operator=(const LibInfo &) = delete;

    void incRef() override;
    void decRef() override;

    bool load(const String &path) override;
    String vndPath() const override { return m_vndPath; }
    String libPath() const override { return m_libPath; }
    void *libModule() const override { return m_libModule; }
    HookProc libInit() const override { return m_libInit; }
    HookProc libFree() const override { return m_libFree; }
    bool addType(const String &type) override;
    NodeInitProc nodeInit(const String &type) const override;
    NodePrepProc nodePrep(const String &type) const override;
    NodeEvalProc nodeEval(const String &type) const override;
    NodeModifyProc nodeModify(const String &type) const override;
    NodeFreeProc nodeFree(const String &type) const override;
    NodeChangedProc nodeChanged(const String &type) const override;

    // The six procedures of a type added before; all null otherwise.
    NodeProcs procs(const String &type) const;
    // Whether type was added to this record.
    bool hasType(const String &type) const { return m_procs.contains(type); }

    // The name under which the built-in definitions are registered.
    static const String &sdkVnd();

private:
    std::atomic<int32_t> m_refCount{0};
    String m_vndPath;
    String m_libPath;
    void *m_libModule = nullptr;
    HookProc m_libInit = nullptr;
    HookProc m_libFree = nullptr;
    ds::HashMap<String, NodeProcs> m_procs;
};

} // namespace qx::vantu_sdk::impl
