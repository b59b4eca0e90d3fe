#pragma once

#include "foundation/refcounted.h"
#include "foundation/string.h"
#include "vantu_sdk/interfaces/ilibinfo.h"
#include "vantu_sdk/nodeprocs.h"

namespace qx::vantu_sdk {

// Counted handle of a node library; an empty handle finds no procedures.
class LibInfo : public RefersTo<interfaces::ILibInfo> {
public:
    LibInfo() = default;
    explicit LibInfo(interfaces::ILibInfo *library) : RefersTo(library) {}
    LibInfo(const LibInfo &other) = default;
    LibInfo &operator=(const LibInfo &other) = default;
    ~LibInfo() override;

    NodeInitProc nodeInit(const String &type) const;
    NodePrepProc nodePrep(const String &type) const;
    NodeEvalProc nodeEval(const String &type) const;
    NodeModifyProc nodeModify(const String &type) const;
    NodeFreeProc nodeFree(const String &type) const;
    NodeChangedProc nodeChanged(const String &type) const;
};

} // namespace qx::vantu_sdk
