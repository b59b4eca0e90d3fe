// A node library for the tests: procedures of the document types "libTexture" and "evalOnly",
// and the library hooks. Every call is reported to the loading test program through
// vantuTestLibraryEvent, which the program exports; the library keeps no state of its own, so
// the program still hears of libFree after the library has been closed.

#include "vantu_sdk/nodeprocs.h"

extern "C" void vantuTestLibraryEvent(const char *event);

namespace {

int s_data = 7;

} // namespace

using namespace qx::vantu_sdk;

extern "C" {

LibraryHookFunction libInit, libFree;
NodeInitFunction libTextureInit;
NodeEvalFunction libTextureEval, evalOnlyEval;
NodeFreeFunction libTextureFree;
NodeChangedFunction libTextureChanged;

bool libInit()
{
    vantuTestLibraryEvent("libInit");
    return true;
}

#ifndef TEST_LIBRARY_WITHOUT_FREE
bool libFree()
{
    vantuTestLibraryEvent("libFree");
    return true;
}
#endif

bool libTextureInit(interfaces::INode *node, void **data)
{
    vantuTestLibraryEvent("libTextureInit");
    *data = &s_data;
    return true;
}

bool libTextureEval(EvalCtx *context, void *result)
{
    return true;
}

bool libTextureFree(interfaces::INode *node, void **data)
{
    vantuTestLibraryEvent("libTextureFree");
    *data = nullptr;
    return true;
}

void libTextureChanged(const interfaces::IInput *input)
{
}

bool evalOnlyEval(EvalCtx *context, void *result)
{
    return true;
}
}
