// A node library for the render-material tests: the "testSmartMaterial" type, a smart material
// whose "outNode" names whatever its "target" input says, so that a test can make a smart
// material refer to any node, itself included. It calls only through the SDK's interfaces.

#include "foundation/string.h"
#include "vantu_sdk/evalctx.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/ioutput.h"
#include "vantu_sdk/nodeprocs.h"

extern "C" qx::vantu_sdk::NodeEvalFunction testSmartMaterialEval;

extern "C" bool testSmartMaterialEval(qx::vantu_sdk::EvalCtx *ctx, void *result)
{
    qx::vantu_sdk::interfaces::IOutput *output = ctx ? ctx->output() : nullptr;
    qx::vantu_sdk::interfaces::INode *node = output ? output->node() : nullptr;
    qx::vantu_sdk::interfaces::IInput *target =
        node ? node->findInput(qx::String("target")) : nullptr;
    return target && result && target->get(*static_cast<qx::String *>(result), false, nullptr);
}
