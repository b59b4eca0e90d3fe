#include "vantu_sdk/libinfo.h"

namespace qx::vantu_sdk {

LibInfo::~LibInfo() = default;

NodeInitProc LibInfo::nodeInit(const String &type) const
{
    return m_ptr ? m_ptr->nodeInit(type) : nullptr;
}

NodePrepProc LibInfo::nodePrep(const String &type) const
{
    return m_ptr ? m_ptr->nodePrep(type) : nullptr;
}

NodeEvalProc LibInfo::nodeEval(const String &type) const
{
    return m_ptr ? m_ptr->nodeEval(type) : nullptr;
}

NodeModifyProc LibInfo::nodeModify(const String &type) const
{
    return m_ptr ? m_ptr->nodeModify(type) : nullptr;
}

NodeFreeProc LibInfo::nodeFree(const String &type) const
{
    return m_ptr ? m_ptr->nodeFree(type) : nullptr;
}

NodeChangedProc LibInfo::nodeChanged(const String &type) const
{
    return m_ptr ? m_ptr->nodeChanged(type) : nullptr;
}

} // namespace qx::vantu_sdk
