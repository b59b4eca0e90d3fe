#pragma once

#include "foundation/refcounted.h"
#include "foundation/string.h"
#include "vantu_sdk/nodeprocs.h"

namespace qx::vantu_sdk::interfaces {

// One node library: a node-definition file and the shared library beside it (same stem,
// ".so") that exports the node procedures of its types by name (type + "Init", "Prep",
// "Eval", "Modify", "Free", "Changed") and optionally the hooks "libInit" and "libFree".
// The built-in definitions ("vantu_sdk.vnd") take their procedures from the program itself.
class ILibInfo : public qx::IRefCounted {
public:
    // "libInit" runs when the first record loads the library, "libFree" when the last record
    // that counted it goes; their results are not used.
    using HookProc = LibraryHookFunction *;

    ~ILibInfo() override = default;

    // Binds the record to the definition file at path and opens its library. False when the
    // definition file does not exist or the library beside it cannot be opened; a definition
    // file without a library loads, and its types get no procedures.
    virtual bool load(const String &path) = 0;
    // "vantu_sdk.vnd", or the canonical path of the definition file.
    virtual String vndPath() const = 0;
    // The program's path for the built-in definitions, else the library beside the file.
    virtual String libPath() const = 0;
    // The loader's handle of the library; null while none is open.
    virtual void *libModule() const = 0;
    virtual HookProc libInit() const = 0;
    virtual HookProc libFree() const = 0;
    // Looks up the six procedures of type in the library, replacing an earlier entry of the
    // type. False without an open library.
    virtual bool addType(const String &type) = 0;
    // The procedures found for a type added before; null otherwise.
    virtual NodeInitProc nodeInit(const String &type) const = 0;
    virtual NodePrepProc nodePrep(const String &type) const = 0;
    virtual NodeEvalProc nodeEval(const String &type) const = 0;
    virtual NodeModifyProc nodeModify(const String &type) const = 0;
    virtual NodeFreeProc nodeFree(const String &type) const = 0;
    virtual NodeChangedProc nodeChanged(const String &type) const = 0;
};

} // namespace qx::vantu_sdk::interfaces
