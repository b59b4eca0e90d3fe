/*
 * Opens the shared library that belongs to a definition file and finds the procedures of node
 * types in it by symbol name. A record gets its path through load, addType then fills its
 * procedure table, and the lookups at the end read that table. Records of the same definition path
 * share one count in a process-wide table, which decides when the library's hooks run. The last
 * decRef deletes the record, and the destructor takes its count back.
 */
#include "vantu_sdk/impl/libinfo.h"

#include "foundation/fs.h"
#include "foundation/logging.h"
#include "foundation/os.h"
#include "foundation/path.h"

#include <dlfcn.h>

#include <mutex>

namespace qx::vantu_sdk::impl {

namespace {

// How many live records have counted each library (by definition path), and the lock that
// serialises every open, hook call and close of a library. The table is never destroyed, so
// a record that outlives the static objects (held by a global handle) still finds it.
ds::HashMap<String, uint64_t> &s_refcounts = *new ds::HashMap<String, uint64_t>();
std::mutex s_refcountsMutex;

template <class Proc> Proc symbol(const String &name, void *module)
{
    return reinterpret_cast<Proc>(os::dlSym(name, module));
}

} // namespace

const String &LibInfo::sdkVnd()
{
    static const String s_sdkVnd("vantu_sdk.vnd");
    return s_sdkVnd;
}

LibInfo::~LibInfo()
{
    std::lock_guard lock(s_refcountsMutex);
    if (m_vndPath.isEmpty())
        return;
    uint64_t *count = s_refcounts.tryGet(m_vndPath);
    if (!count || *count == 0)
        return;
    // With two counted records the first to go leaves 1 and returns; the second reaches 0 and goes
    // on to the hook.
    if (--*count > 0)
        return;
    if (m_libFree)
        m_libFree();
    // RTLD_DEFAULT is a pseudo handle that no dlopen call gave out, so it must not reach dlclose.
    if (m_libModule && m_libModule != RTLD_DEFAULT) {
        os::clearCurrentError();
        if (dlclose(m_libModule) != 0)
            os::captureCurrentError("dlClose");
    }
}

void LibInfo::incRef()
{
    m_refCount.fetch_add(1);
}

void LibInfo::decRef()
{
    // fetch_sub gives the value before the subtraction, so 1 means this call dropped the last
    // reference. The record must therefore come from new.
    if (m_refCount.fetch_sub(1) == 1)
        delete this;
}

bool LibInfo::load(const String &path)
{
    std::lock_guard lock(s_refcountsMutex);
    if (path == sdkVnd()) {
        m_vndPath = path;
    } else {
        // The canonical path is the key of the count, so different spellings of one file share it.
        m_vndPath = fs::Path::canonical(path);
        if (!fs::Path::isFile(m_vndPath))
            return false;
    }
    if (m_libModule)
        return true;
    if (m_vndPath == sdkVnd()) {
        m_libPath = fs::exePath();
        m_libModule = os::dlOpen(String(""));
    } else {
        // For example "nodes/wood.vnd" leads to "nodes/wood.so" in the same directory.
        m_libPath = fs::Path::changeExt(m_vndPath, ".so");
        // Definitions without a library are allowed: their types simply have no procedures.
        if (!fs::Path::isFile(m_libPath))
            return true;
        m_libModule = os::dlOpen(m_libPath);
        if (!m_libModule) {
            logError("Cannot open node library '%s' (%s).", m_libPath.buf(),
                     os::currentErrorMessage().buf());
            return false;
        }
    }
    uint64_t &count = s_refcounts.find(m_vndPath);
    m_libInit = symbol<HookProc>(String("libInit"), m_libModule);
    m_libFree = symbol<HookProc>(String("libFree"), m_libModule);
    if (!m_libInit)
        return true;
    if (!m_libFree)
        logWarning("Found libInit function, but not libFree: %s.", m_libPath.buf());
    // The first record sees 0 and runs the hook, a second sees 1 and skips it. The hook runs under
    // the lock, which is not recursive, so it must not load or destroy a record itself.
    if (count++ == 0)
        m_libInit();
    return true;
}

bool LibInfo::addType(const String &type)
{
    if (!m_libModule)
        return false;
    NodeProcs procs;
    // A type "wood" is looked up as "woodInit", "woodPrep" and so on.
    procs.init = symbol<NodeInitProc>(type + "Init", m_libModule);
    procs.prep = symbol<NodePrepProc>(type + "Prep", m_libModule);
    procs.eval = symbol<NodeEvalProc>(type + "Eval", m_libModule);
    procs.modify = symbol<NodeModifyProc>(type + "Modify", m_libModule);
    procs.free = symbol<NodeFreeProc>(type + "Free", m_libModule);
    procs.changed = symbol<NodeChangedProc>(type + "Changed", m_libModule);
    m_procs.set(type, procs);
    return true;
}

LibInfo::NodeProcs LibInfo::procs(const String &type) const
{
    const NodeProcs *procs = m_procs.tryGet(type);
    return procs ? *procs : NodeProcs();
}

NodeInitProc LibInfo::nodeInit(const String &type) const
{
    return procs(type).init;
}

NodePrepProc LibInfo::nodePrep(const String &type) const
{
    return procs(type).prep;
}

NodeEvalProc LibInfo::nodeEval(const String &type) const
{
    return procs(type).eval;
}

NodeModifyProc LibInfo::nodeModify(const String &type) const
{
    return procs(type).modify;
}

NodeFreeProc LibInfo::nodeFree(const String &type) const
{
    return procs(type).free;
}

NodeChangedProc LibInfo::nodeChanged(const String &type) const
{
    return procs(type).changed;
}

} // namespace qx::vantu_sdk::impl
