// Reading inputs: the typed getters with pull evaluation, and the value texts.

#include "vantu_sdk/impl/input.h"

#include "foundation/logging.h"
#include "foundation/number.h"
#include "vantu_sdk/evalctx.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/ioutput.h"

#include <cmath>
#include <cstring>
#include <type_traits>

namespace qx::vantu_sdk::impl {

using interfaces::INode;
using interfaces::IOutput;

namespace {

// Whether a stored or produced value of type from can be read as T.
template <class T> bool readableAs(AttrType from)
{
    // Reading as bool is narrower than the group test below: a Real is refused, so 0.5 does not
    // silently become true.
    if constexpr (std::is_same_v<T, bool>)
        return from == AttrType::Bool || from == AttrType::Int || from == AttrType::UInt;
    else
        return attrTypeGroup(from) == attrTypeGroup(attrTypeOf<T>());
}

// The components of a vector-group value, zero beyond its own count.
struct Components {
    double x, y, z, w;
};

Components componentsOf(const AttrData &cell)
{
    double c[4] = {0.0, 0.0, 0.0, 0.0};
    // Copies just as many doubles as the type has, so a Vec2 of (3, 4) yields (3, 4, 0, 0). The
    // cell must be of a type made of at most four doubles.
    std::memcpy(c, cell.payload, sizeof(double) * attrTypeComponents(cell.type));
    return {c[0], c[1], c[2], c[3]};
}

bool hasTwoComponents(AttrType type)
{
    return attrTypeComponents(type) == 2;
}

// Converts a cell of a type readableAs<T> accepts (T's own type included) into out.
template <class T> void convertCell(const AttrData &cell, T &out)
{
    const AttrType from = cell.type;
    if constexpr (std::is_same_v<T, bool>) {
        // A Bool occupies one byte of the payload, the integers eight. Int and UInt can share the
        // second read because a zero test does not depend on the sign: -1 is true.
        out = from == AttrType::Bool ? cell.as<uint8_t>() != 0 : cell.as<uint64_t>() != 0;
    } else if constexpr (std::is_same_v<T, long long> || std::is_same_v<T, unsigned long long> ||
                         std::is_same_v<T, double>) {
        // Integer casts between signed and unsigned wrap rather than clamp: an Int of -1 read as
        // unsigned long long gives 18446744073709551615.
        switch (from) {
        case AttrType::Bool: out = T(cell.as<uint8_t>() ? 1 : 0); break;
        case AttrType::Int: out = T(cell.as<int64_t>()); break;
        case AttrType::UInt: out = T(cell.as<uint64_t>()); break;
        default: {
            // What remains is a Real. A bare cast of a double beyond the integer's range is
            // undefined in C++, so both integer targets go through a helper.
            const double real = cell.as<double>();
            if constexpr (std::is_same_v<T, long long>)
                out = saturatingCast<int64_t>(real);
            else if constexpr (std::is_same_v<T, unsigned long long>)
                out = realToUInt(real);
            else
                out = real;
        }
        }
    } else if constexpr (std::is_same_v<T, Vec2d> || std::is_same_v<T, Pos2d>) {
        // Further components are dropped, and a Vec4 is not divided by its w here, unlike the Pos3
        // case below.
        const Components c = componentsOf(cell);
        out = T{c.x, c.y};
    } else if constexpr (std::is_same_v<T, Vec3d>) {
        const Components c = componentsOf(cell);
        out = T{c.x, c.y, c.z};
    } else if constexpr (std::is_same_v<T, Vec4d>) {
        const Components c = componentsOf(cell);
        // A point gets w = 1 so that it stays a point: Pos3 (1, 2, 3) becomes (1, 2, 3, 1), which
        // the Pos3 case turns back into (1, 2, 3). A Vec3 with the same numbers gets w = 0.
        out = T{c.x, c.y, c.z, from == AttrType::Pos3 ? 1.0 : c.w};
    } else if constexpr (std::is_same_v<T, Pos3d>) {
        const Components c = componentsOf(cell);
        // A homogeneous point divides by w; w = 0 (a direction) keeps its components rather
        // than making them infinite.
        if (from == AttrType::Vec4 && c.w != 0.0)
            out = T{c.x / c.w, c.y / c.w, c.z / c.w};
        else
            out = T{c.x, c.y, c.z};
    } else if constexpr (std::is_same_v<T, Quatd>) {
        const Components c = componentsOf(cell);
        // Sources without a fourth component take w = 1, the real part of the identity rotation,
        // instead of the zero that componentsOf fills in.
        const bool full = from == AttrType::Vec4 || from == AttrType::Quat;
        out = T{c.x, c.y, hasTwoComponents(from) ? 0.0 : c.z, full ? c.w : 1.0};
    } else if constexpr (std::is_same_v<T, Rgbad>) {
        out = cell.tryGetRgba(Rgbad::black);
    } else if constexpr (std::is_same_v<T, Mat3d>) {
        if (from == AttrType::Mat3) {
            out = cell.as<Mat3d>();
        } else {
            const Mat4d m4 = cell.as<Mat4d>();
            // Keeps the upper left 3x3 block. The row strides differ: row 1, column 2 is element 6
            // of the Mat4 and element 5 of the Mat3.
            for (int row = 0; row < 3; ++row)
                for (int column = 0; column < 3; ++column)
                    out.m[row * 3 + column] = m4.m[row * 4 + column];
        }
    } else if constexpr (std::is_same_v<T, Mat4d>) {
        if (from == AttrType::Mat4) {
            out = cell.as<Mat4d>();
        } else {
            const Mat3d m3 = cell.as<Mat3d>();
            // Starting from identity leaves the fourth row and column as 0, 0, 0, 1 around the
            // copied block.
            out = Mat4d::identity;
            for (int row = 0; row < 3; ++row)
                for (int column = 0; column < 3; ++column)
                    out.m[row * 4 + column] = m3.m[row * 3 + column];
        }
    }
}

// Evaluates output with the overload of its own type into a zeroed cell of that type.
template <class V> bool evalAs(const IOutput &output, AttrData &cell, EvalCtx *ctx)
{
    // The value is stored even when eval fails, so the caller has to look at the result before
    // using the cell.
    V value{};
    const bool ok = output.eval(value, ctx);
    if constexpr (std::is_same_v<V, bool>)
        cell.store<uint8_t>(value ? 1 : 0);
    else
        cell.store(value);
    return ok;
}

bool evalInto(const IOutput &output, AttrData &cell, EvalCtx *ctx)
{
    // The cell's type picks the eval overload, so the cell must have been made with the output's
    // own type. A type outside the setter list gives false.
    switch (cell.type) {
#define QX_EVAL_CASE(name, T)                                                                      \
    case AttrType::name: return evalAs<T>(output, cell, ctx);
        QX_INPUT_VALUE_SETTERS(QX_EVAL_CASE)
#undef QX_EVAL_CASE
    default: return false;
    }
}

// A cell of T's own type holding value.
template <class T> AttrData cellOf(const T &value)
{
    AttrData cell = AttrData::make(attrTypeOf<T>());
    if constexpr (std::is_same_v<T, bool>)
        cell.store<uint8_t>(value ? 1 : 0);
    else
        cell.store(value);
    return cell;
}

} // namespace

template <class T> bool Input::readPlain(T &out, bool eval, EvalCtx *ctx, bool &evaluated) const
{
    // The type asked for by the caller, which may differ from both the input's stored type and the
    // output's type.
    constexpr AttrType own = attrTypeOf<T>();
    evaluated = false;
    if (eval && m_output && m_value.type() != AttrType::Node) {
        const AttrType produced = m_output->type();
        // With equal types the output writes straight into out and needs no scratch cell. A
        // failure does not end the read yet; the next test decides whether the stored value may be
        // used.
        if (produced == own && m_output->eval(out, ctx)) {
            evaluated = true;
            return true;
        }
        // A Mat4 output that failed falls back to the stored value; any other output of a
        // readable type decides the result.
        if (readableAs<T>(produced) && !(own == AttrType::Mat4 && produced == AttrType::Mat4)) {
            evaluated = true;
            // The output is evaluated in its own type and converted afterwards: an Int output
            // producing 3 is read as 3.0 by the double getter. If it fails, the read fails too,
            // without trying the stored value.
            AttrData scratch = AttrData::make(produced);
            if (!evalInto(*m_output, scratch, ctx))
                return false;
            out = neutralValue<T>();
            convertCell(scratch, out);
            return true;
        }
    }
    // Reached without eval, without a connection, or when the output could not decide. An exact
    // type match needs no neutral value and no message.
    if (m_value.type() == own) {
        convertCell(m_value, out);
        return true;
    }
    // Set before the type test, so a refused read still leaves a defined value in out.
    out = neutralValue<T>();
    // Only plain reads log: evaluation runs on render threads.
    const bool plain = !ctx && !eval;
    if (!readableAs<T>(m_value.type())) {
        if (plain)
            logError("Cannot read %s '%s' as %s.", attrTypeName(m_value.type()), m_name.buf(),
                     attrTypeName(own));
        return false;
    }
    // A related type is still a successful read; plain reads get a warning since the caller asked
    // for a type other than the stored one.
    convertCell(m_value, out);
    if (plain)
        logWarning("Reading %s '%s' as %s.", attrTypeName(m_value.type()), m_name.buf(),
                   attrTypeName(own));
    return true;
}

#define QX_INPUT_GET_DEF(name, T)                                                                  \
    bool Input::get(T &out, bool eval, EvalCtx *ctx) const                                         \
    {                                                                                              \
        bool evaluated = false;                                                                    \
        return readPlain(out, eval, ctx, evaluated);                                               \
    }
// These getters drop the evaluated flag; the Vec2 getter below needs it to choose between a
// connected result and the texture coordinates.
QX_INPUT_PLAIN_GETTERS(QX_INPUT_GET_DEF)
#undef QX_INPUT_GET_DEF

bool Input::get(Vec2d &out, bool eval, EvalCtx *ctx) const
{
    bool evaluated = false;
    const bool ok = readPlain(out, eval, ctx, evaluated);
    // A connected output that decided the result wins over the context's coordinates, even when it
    // failed. Without a context or without eval the stored value stands.
    if (evaluated || !ctx || !eval || !m_isUvCoord)
        return ok;
    if (const UV *uv = ctx->uvs()) {
        // If the context has no coordinates, out keeps what readPlain gave. Tiling subtracts the
        // floor, which rounds down for negatives too: 2.25 becomes 0.25 and -0.25 becomes 0.75.
        const double u = uv->x;
        const double v = uv->y;
        // Texture transforms see the coordinates as they are; other nodes tile them.
        out = m_onTexform ? Vec2d{u, v} : Vec2d{u - std::floor(u), v - std::floor(v)};
    }
    return ok;
}

bool Input::get(String &out, bool eval, EvalCtx *ctx) const
{
    out = String("");
    // Nothing is converted to text: an output of another type is passed over, and a String output
    // that fails falls back to the stored text.
    if (eval && m_output && m_output->type() == AttrType::String && m_output->eval(out, ctx))
        return true;
    if (m_value.type() == AttrType::String) {
        out = String(m_value.text());
        return true;
    }
    // Cleared again because the failed eval above may have written to out.
    out = String("");
    if (!ctx && !eval)
        logError("Cannot read %s '%s' as String.", attrTypeName(m_value.type()), m_name.buf());
    return false;
}

bool Input::get(INode *&out, bool, EvalCtx *) const
{
    // Reads the stored pointer whatever eval and ctx say, so a connection has no influence here.
    // On a type mismatch out is left as it was, and the error is logged during evaluation as well.
    if (m_value.type() == AttrType::Node) {
        out = m_value.as<INode *>();
        return true;
    }
    logError("Cannot read %s '%s' as Node.", attrTypeName(m_value.type()), m_name.buf());
    return false;
}

bool Input::get(BufRef &out, bool eval, EvalCtx *ctx) const
{
    // Once a connected output is asked, its answer is final: the stored buffer is no fallback for
    // a failure. Without a context the stored buffer is read even if eval is set.
    if (ctx && eval && m_output)
        return m_output->eval(out, ctx);
    out = BufRef();
    if (m_value.type() != AttrType::Buffer) {
        logError("Cannot read %s '%s' as BufRef.", attrTypeName(m_value.type()), m_name.buf());
        return false;
    }
    // A view of the input's own block, which setBuffer recognises when it is set back.
    const BufferPayload buffer = m_value.as<BufferPayload>();
    // No items are copied, so the view must not outlive the block it points to. The stride equals
    // the item size because the items lie packed.
    out.ptr = buffer.data;
    out.type = buffer.type;
    out.count = buffer.count;
    out.stride = typeSize(buffer.type);
    return true;
}

// --- Value texts ------------------------------------------------------------------------

String Input::valueToString() const
{
    return m_value.valueToString();
}

String Input::defaultToString() const
{
    // Each value type formats its default through a cell, so the text has the same form as
    // valueToString gives for a stored value.
    switch (m_value.type()) {
#define QX_DEFAULT_TEXT_CASE(name, T)                                                              \
    case AttrType::name: {                                                                         \
        T value;                                                                                   \
        defaultVal(value);                                                                         \
        return cellOf(value).valueToString();                                                      \
    }
        QX_INPUT_VALUE_SETTERS(QX_DEFAULT_TEXT_CASE)
#undef QX_DEFAULT_TEXT_CASE
    case AttrType::String: {
        String text("");
        defaultVal(text);
        // The quotes are added here around the escaped text: a default of abc is returned as
        // "abc", quotes included.
        return String::format("\"%s\"", text.escape().buf());
    }
    default: return String("null");
    }
}

} // namespace qx::vantu_sdk::impl
