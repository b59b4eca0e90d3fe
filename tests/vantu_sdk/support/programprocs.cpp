// Node procedures, enum-value functions and library hooks that this test program exports, as
// the real program exports its own: the built-in definitions find them here by name.

#include "foundation/stringvector.h"
#include "vantu_sdk/nodeprocs.h"

extern "C" void vantuTestLibraryEvent(const char *event);

namespace {

int s_colorData = 3;

// What the program's colour-space and display functions offer, reduced to one entry each.
void oneValue(qx::StringVector *out, const char *value)
{
    out->push_back(qx::String(value));
}

} // namespace

using namespace qx::vantu_sdk;

extern "C" {

LibraryHookFunction libInit, libFree;
NodeInitFunction colorInit;
NodeEvalFunction colorEval;
NodeFreeFunction colorFree;
EnumValuesFunction city_enumValues, fileTexture_colorSpace_enumValues,
    ocioDisplay_colorSpace_enumValues, ocioDisplay_display_enumValues,
    ocioDisplay_looks_enumValues, ocioDisplay_view_enumValues, renderPass_colorSpace_enumValues,
    settings_colorSpace_enumValues;

bool libInit()
{
    vantuTestLibraryEvent("programLibInit");
    return true;
}

bool libFree()
{
    vantuTestLibraryEvent("programLibFree");
    return true;
}

// The built-in type "color" has procedures in this program; every other built-in type none.
bool colorInit(interfaces::INode *node, void **data)
{
    vantuTestLibraryEvent("colorInit");
    *data = &s_colorData;
    return true;
}

bool colorEval(EvalCtx *context, void *result)
{
    return true;
}

bool colorFree(interfaces::INode *node, void **data)
{
    *data = nullptr;
    return true;
}

void city_enumValues(qx::StringVector *out)
{
    oneValue(out, "Zurich");
}

void fileTexture_colorSpace_enumValues(qx::StringVector *out)
{
    oneValue(out, "sRGB");
}

void ocioDisplay_colorSpace_enumValues(qx::StringVector *out)
{
    oneValue(out, "sRGB");
}

void ocioDisplay_display_enumValues(qx::StringVector *out)
{
    oneValue(out, "default");
}

void ocioDisplay_looks_enumValues(qx::StringVector *out)
{
    oneValue(out, "none");
}

void ocioDisplay_view_enumValues(qx::StringVector *out)
{
    oneValue(out, "standard");
}

void renderPass_colorSpace_enumValues(qx::StringVector *out)
{
    oneValue(out, "Auto");
}

void settings_colorSpace_enumValues(qx::StringVector *out)
{
    oneValue(out, "sRGB");
}
}
