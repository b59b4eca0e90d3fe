#include "nodes/utility/maths.h"

#include "foundation/number.h"
#include "nodes/nodeinfo.h"
#include "vantu_sdk/colorconfig.h"

#include <cmath>
#include <cstdint>

namespace qx::nodes {

namespace {

using vantu_sdk::Vec3d;
using vantu_sdk::Vec4d;

struct NumberInfo {
    InputEntry<AttrType::Real> value{"value"};
    InputEntry<AttrType::Real> min{"min"};
    InputEntry<AttrType::Real> max{"max"};
    OutputEntry outValue{"outValue"};
    OutputEntry outPercent{"outPercent"};
    OutputEntry outString{"outString"};

    auto inputs() { return std::tie(value, min, max); }
    auto outputs() { return std::tie(outValue, outPercent, outString); }
};

// Codes of the binary operations, in the order of the "operation" enum; NoOperation until a
// Prep has seen a known name.
enum Operation : int32_t { Add, Subtract, Multiply, Divide, Min, Max, Average, Power, NoOperation };

const char *const s_operationNames[] = {"add", "subtract", "multiply", "divide",
                                        "min", "max",      "average",  "power"};

// An unknown name keeps the code of the last known one.
void parseOperation(const String &text, int32_t &code)
{
    for (int32_t i = 0; i < NoOperation; ++i) {
        if (text == String(s_operationNames[i])) {
            code = i;
            return;
        }
    }
}

template <AttrType A> struct BinaryOpInfo {
    InputEntry<A> valueA{"valueA"};
    InputEntry<A> valueB{"valueB"};
    InputEntry<AttrType::String> operation{"operation"};
    OutputEntry out;
    int32_t operationCode = 0;

    explicit BinaryOpInfo(const char *outputName) : out(outputName) {}
    auto inputs() { return std::tie(valueA, valueB, operation); }
    auto outputs() { return std::tie(out); }
};

struct ScalarOpInfo : BinaryOpInfo<AttrType::Real> {
    ScalarOpInfo() : BinaryOpInfo("outValue") {}
};

struct VectorOpInfo : BinaryOpInfo<AttrType::Vec3> {
    VectorOpInfo() : BinaryOpInfo("outVec3") {}
};

template <class Info> bool initBinaryOp(INode *node, void **data)
{
    if (!initNodeInfo<Info>(node, data))
        return false;
    static_cast<Info *>(*data)->operationCode = NoOperation;
    return true;
}

template <class Info> bool prepBinaryOp(INode *node, void *data)
{
    Info *info = prepNodeInfo<Info>(node, data);
    if (!info)
        return false;
    parseOperation(info->operation.value, info->operationCode);
    return true;
}

bool scalarOperation(int32_t code, double a, double b, double &out)
{
    switch (code) {
    case Add: out = a + b; return true;
    case Subtract: out = a - b; return true;
    case Multiply: out = a * b; return true;
    case Divide: out = a / b; return true;
    case Min: out = a < b ? a : b; return true;
    case Max: out = a > b ? a : b; return true;
    case Average: out = (a + b) * 0.5; return true;
    case Power: out = std::pow(a, b); return true;
    default: return false;
    }
}

// Lexicographic order over x, y, z; a component pair that involves a NaN decides for a.
bool ordersBefore(const Vec3d &a, const Vec3d &b)
{
    const double lhs[] = {a.x, a.y, a.z};
    const double rhs[] = {b.x, b.y, b.z};
    for (int i = 0; i < 3; ++i) {
        if (lhs[i] == rhs[i])
            continue;
        return !(lhs[i] > rhs[i]);
    }
    return false;
}

bool ordersAfter(const Vec3d &a, const Vec3d &b)
{
    const double lhs[] = {a.x, a.y, a.z};
    const double rhs[] = {b.x, b.y, b.z};
    for (int i = 0; i < 3; ++i) {
        if (lhs[i] == rhs[i])
            continue;
        return lhs[i] > rhs[i];
    }
    return false;
}

bool vectorOperation(int32_t code, const Vec3d &a, const Vec3d &b, Vec3d &out)
{
    switch (code) {
    case Add: out = {a.x + b.x, a.y + b.y, a.z + b.z}; return true;
    case Subtract: out = {a.x - b.x, a.y - b.y, a.z - b.z}; return true;
    case Multiply: out = {a.x * b.x, a.y * b.y, a.z * b.z}; return true;
    case Divide: out = {a.x * (1.0 / b.x), a.y * (1.0 / b.y), a.z * (1.0 / b.z)}; return true;
    case Min: out = ordersBefore(a, b) ? a : b; return true;
    case Max: out = ordersAfter(a, b) ? a : b; return true;
    case Average: out = {(a.x + b.x) * 0.5, (a.y + b.y) * 0.5, (a.z + b.z) * 0.5}; return true;
    case Power: out = {std::pow(a.x, b.x), std::pow(a.y, b.y), std::pow(a.z, b.z)}; return true;
    default: return false;
    }
}

// Answers only the type's one output; both operands are read before the operation runs.
template <class Info, class Value, class Operation>
bool evalBinaryOp(EvalCtx *ctx, void *result, Operation operation)
{
    const Info *info = evalNodeInfo<Info>(ctx, result);
    if (!info || ctx->output() != info->out.output)
        return false;
    const Value a = info->valueA.current(ctx);
    const Value b = info->valueB.current(ctx);
    return operation(info->operationCode, a, b, *static_cast<Value *>(result));
}

struct ScalarToVectorInfo {
    InputEntry<AttrType::Real> all{"all"};
    InputEntry<AttrType::Real> x{"x"};
    InputEntry<AttrType::Real> y{"y"};
    InputEntry<AttrType::Real> z{"z"};
    InputEntry<AttrType::Real> w{"w"};
    OutputEntry outVec2{"outVec2"};
    OutputEntry outVec3{"outVec3"};
    OutputEntry outVec4{"outVec4"};
    bool allConnected = false;

    auto inputs() { return std::tie(all, x, y, z, w); }
    auto outputs() { return std::tie(outVec2, outVec3, outVec4); }
};

// Which input of vectorToScalar is read.
enum VectorChoice : int32_t { ChooseVec2, ChooseVec3, ChooseVec4 };

struct VectorToScalarInfo {
    InputEntry<AttrType::Vec2> vec2{"vec2"};
    InputEntry<AttrType::Vec3> vec3{"vec3"};
    InputEntry<AttrType::Vec4> vec4{"vec4"};
    OutputEntry outX{"outX"};
    OutputEntry outY{"outY"};
    OutputEntry outZ{"outZ"};
    OutputEntry outW{"outW"};
    OutputEntry outMin{"outMin"};
    OutputEntry outMax{"outMax"};
    OutputEntry outAverage{"outAverage"};
    int32_t vectorChoice = ChooseVec4;

    auto inputs() { return std::tie(vec2, vec3, vec4); }
    auto outputs() { return std::tie(outX, outY, outZ, outW, outMin, outMax, outAverage); }
};

struct InvertInfo {
    InputEntry<AttrType::Real> scalar{"scalar"};
    InputEntry<AttrType::Vec4> vector{"vector"};
    InputEntry<AttrType::String> colorSpace{"colorSpace"};
    OutputEntry outScalar{"outScalar"};
    OutputEntry outVec2{"outVec2"};
    OutputEntry outVec3{"outVec3"};
    OutputEntry outVec4{"outVec4"};
    bool scalarConnected = false;
    bool vectorConnected = false;
    // Empty when the conversion is skipped.
    qx::vantu_sdk::imageio::ColorProcessorPtr toLinear;
    qx::vantu_sdk::imageio::ColorProcessorPtr fromLinear;

    auto inputs() { return std::tie(scalar, vector, colorSpace); }
    auto outputs() { return std::tie(outScalar, outVec2, outVec3, outVec4); }
};

// Runs the colour through the processor as one pixel of three single-precision channels.
void applyProcessor(const qx::vantu_sdk::imageio::ColorProcessorPtr &processor,
                    double (&color)[3])
{
    float pixel[3] = {float(color[0]), float(color[1]), float(color[2])};
    processor->apply(pixel, 1);
    for (int i = 0; i < 3; ++i)
        color[i] = pixel[i];
}

} // namespace

} // namespace qx::nodes

using namespace qx::nodes;

QX_NODE_INIT_FREE(number, NumberInfo)

QX_NODE_PREP(number, NumberInfo)

extern "C" bool numberEval(EvalCtx *ctx, void *result)
{
    const NumberInfo *info = evalNodeInfo<NumberInfo>(ctx, result);
    if (!info)
        return false;
    const IOutput *asked = ctx->output();
    const double value = info->value.current(ctx);
    if (asked == info->outValue.output) {
        *static_cast<double *>(result) = value;
        return true;
    }
    if (asked == info->outString.output) {
        *static_cast<qx::String *>(result) = qx::formatDouble(value, 12);
        return true;
    }
    if (asked == info->outPercent.output) {
        // The value over the width of the range; the minimum is not subtracted.
        const double min = info->min.current(ctx);
        const double max = info->max.current(ctx);
        *static_cast<double *>(result) = value / (max - min);
        return true;
    }
    return false;
}

extern "C" bool scalarOpInit(INode *node, void **data)
{
    return initBinaryOp<ScalarOpInfo>(node, data);
}

extern "C" bool scalarOpPrep(INode *node, void *data)
{
    return prepBinaryOp<ScalarOpInfo>(node, data);
}

extern "C" bool scalarOpEval(EvalCtx *ctx, void *result)
{
    return evalBinaryOp<ScalarOpInfo, double>(ctx, result, scalarOperation);
}

extern "C" bool scalarOpFree(INode *, void **data)
{
    return freeNodeInfo<ScalarOpInfo>(data);
}

extern "C" bool vectorOpInit(INode *node, void **data)
{
    return initBinaryOp<VectorOpInfo>(node, data);
}

extern "C" bool vectorOpPrep(INode *node, void *data)
{
    return prepBinaryOp<VectorOpInfo>(node, data);
}

extern "C" bool vectorOpEval(EvalCtx *ctx, void *result)
{
    return evalBinaryOp<VectorOpInfo, Vec3d>(ctx, result, vectorOperation);
}

extern "C" bool vectorOpFree(INode *, void **data)
{
    return freeNodeInfo<VectorOpInfo>(data);
}

extern "C" bool scalarToVectorInit(INode *node, void **data)
{
    if (!initNodeInfo<ScalarToVectorInfo>(node, data))
        return false;
    static_cast<ScalarToVectorInfo *>(*data)->allConnected = false;
    return true;
}

extern "C" bool scalarToVectorPrep(INode *node, void *data)
{
    ScalarToVectorInfo *info = prepNodeInfo<ScalarToVectorInfo>(node, data);
    if (!info)
        return false;
    info->allConnected = info->all.input->connected();
    return true;
}

extern "C" bool scalarToVectorEval(EvalCtx *ctx, void *result)
{
    const ScalarToVectorInfo *info = evalNodeInfo<ScalarToVectorInfo>(ctx, result);
    if (!info)
        return false;
    // An unconnected "all" is ignored whatever its value.
    Vec4d v;
    if (info->allConnected) {
        const double all = info->all.current(ctx);
        v = {all, all, all, all};
    } else {
        v.x = info->x.current(ctx);
        v.y = info->y.current(ctx);
        v.z = info->z.current(ctx);
        v.w = info->w.current(ctx);
    }
    const IOutput *asked = ctx->output();
    if (asked == info->outVec2.output) {
        *static_cast<Vec2d *>(result) = {v.x, v.y};
        return true;
    }
    if (asked == info->outVec3.output) {
        *static_cast<Vec3d *>(result) = {v.x, v.y, v.z};
        return true;
    }
    if (asked == info->outVec4.output) {
        *static_cast<Vec4d *>(result) = v;
        return true;
    }
    return false;
}

extern "C" bool scalarToVectorFree(INode *, void **data)
{
    return freeNodeInfo<ScalarToVectorInfo>(data);
}

QX_NODE_INIT_FREE(vectorToScalar, VectorToScalarInfo)

extern "C" bool vectorToScalarPrep(INode *node, void *data)
{
    VectorToScalarInfo *info = prepNodeInfo<VectorToScalarInfo>(node, data);
    if (!info)
        return false;
    // The widest connected input wins; vec4 with its own value when none is connected.
    info->vectorChoice = ChooseVec4;
    if (info->vec2.input->connected())
        info->vectorChoice = ChooseVec2;
    if (info->vec3.input->connected())
        info->vectorChoice = ChooseVec3;
    if (info->vec4.input->connected())
        info->vectorChoice = ChooseVec4;
    return true;
}

extern "C" bool vectorToScalarEval(EvalCtx *ctx, void *result)
{
    const VectorToScalarInfo *info = evalNodeInfo<VectorToScalarInfo>(ctx, result);
    if (!info)
        return false;
    Vec4d v;
    switch (info->vectorChoice) {
    case ChooseVec2: {
        const Vec2d read = info->vec2.current(ctx);
        v = {read.x, read.y, 0.0, 0.0};
        break;
    }
    case ChooseVec3: {
        const Vec3d read = info->vec3.current(ctx);
        v = {read.x, read.y, read.z, 0.0};
        break;
    }
    default: v = info->vec4.current(ctx); break;
    }
    const IOutput *asked = ctx->output();
    double &out = *static_cast<double *>(result);
    if (asked == info->outX.output)
        out = v.x;
    else if (asked == info->outY.output)
        out = v.y;
    else if (asked == info->outZ.output)
        out = v.z;
    else if (asked == info->outW.output)
        out = v.w;
    else if (asked == info->outAverage.output) {
        // The widening zeros take no part in the average, minimum or maximum.
        if (info->vectorChoice == ChooseVec2)
            out = (v.x + v.y) * 0.5;
        else if (info->vectorChoice == ChooseVec3)
            out = (v.z + (v.x + v.y)) * 0.3333333333333333;
        else
            out = (v.z + (v.x + v.y) + v.w) * 0.25;
    } else if (asked == info->outMin.output) {
        double m = v.y < v.x ? v.y : v.x;
        if (info->vectorChoice != ChooseVec2 && v.z < m)
            m = v.z;
        if (info->vectorChoice == ChooseVec4 && v.w < m)
            m = v.w;
        out = m;
    } else if (asked == info->outMax.output) {
        double m = v.y > v.x ? v.y : v.x;
        if (info->vectorChoice != ChooseVec2 && v.z > m)
            m = v.z;
        if (info->vectorChoice == ChooseVec4 && v.w > m)
            m = v.w;
        out = m;
    } else
        return false;
    return true;
}

extern "C" bool invertInit(INode *node, void **data)
{
    if (!initNodeInfo<InvertInfo>(node, data))
        return false;
    InvertInfo *info = static_cast<InvertInfo *>(*data);
    info->scalarConnected = false;
    info->vectorConnected = false;
    return true;
}

extern "C" bool invertPrep(INode *node, void *data)
{
    InvertInfo *info = prepNodeInfo<InvertInfo>(node, data);
    if (!info)
        return false;
    info->scalarConnected = info->scalar.input->connected();
    info->vectorConnected = info->vector.input->connected();
    const qx::String &space = info->colorSpace.value;
    if (space.isEmpty() || space.compareNoCase(qx::String("linear")) == 0) {
        info->toLinear.reset();
        info->fromLinear.reset();
        return true;
    }
    // A space that cannot be converted gives an empty processor, and that conversion is
    // skipped.
    info->toLinear = qx::vantu_sdk::colorProcessor(space, qx::String("linear"));
    info->fromLinear = qx::vantu_sdk::colorProcessor(qx::String("linear"), space);
    return true;
}

extern "C" bool invertEval(EvalCtx *ctx, void *result)
{
    const InvertInfo *info = evalNodeInfo<InvertInfo>(ctx, result);
    if (!info)
        return false;
    const IOutput *asked = ctx->output();
    double color[3];
    double w = 0.0;
    if (asked == info->outScalar.output) {
        const double s = info->scalarConnected ? info->scalar.current(ctx) : info->scalar.value;
        color[0] = color[1] = color[2] = s;
    } else {
        const Vec4d v = info->vectorConnected ? info->vector.current(ctx) : info->vector.value;
        color[0] = v.x;
        color[1] = v.y;
        color[2] = v.z;
        w = v.w;
    }
    // Own references keep the processors alive while they are applied.
    const qx::vantu_sdk::imageio::ColorProcessorPtr fromLinear = info->fromLinear;
    const qx::vantu_sdk::imageio::ColorProcessorPtr toLinear = info->toLinear;
    if (fromLinear)
        applyProcessor(fromLinear, color);
    for (double &c : color)
        c = 1.0 - c;
    if (toLinear)
        applyProcessor(toLinear, color);
    if (asked == info->outScalar.output)
        *static_cast<double *>(result) = color[0];
    else if (asked == info->outVec2.output)
        *static_cast<Vec2d *>(result) = {color[0], color[1]};
    else if (asked == info->outVec3.output)
        *static_cast<Vec3d *>(result) = {color[0], color[1], color[2]};
    else if (asked == info->outVec4.output)
        *static_cast<Vec4d *>(result) = {color[0], color[1], color[2], w};
    else
        return false;
    return true;
}

extern "C" bool invertFree(INode *, void **data)
{
    return freeNodeInfo<InvertInfo>(data);
}
