#pragma once

// Private to the mesh code: the element types of mesh buffers and reads of a node's inputs
// that never evaluate and never log.

#include "foundation/bufref.h"
#include "foundation/mathtypes.h"
#include "foundation/string.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/iinputcontainer.h"

#include <cstdint>

namespace qx::vantu::meshdata {

using Pos3f = math::PosT<3, float>;
using Vec2f = math::VecT<2, float>;
using Vec3f = math::VecT<3, float>;
using Vec4f = math::VecT<4, float>;
using Vec3u = math::VecT<3, uint32_t>;
using Vec4u = math::VecT<4, uint32_t>;

using vantu_sdk::interfaces::IInput;
using vantu_sdk::interfaces::IInputContainer;

// The child of that name, or null; creates nothing.
inline const IInput *child(const IInputContainer *container, const char *name)
{
    return container ? container->input(String(name)) : nullptr;
}

// The stored buffer of an input; an empty view when the input is missing or holds no buffer.
inline BufRef readBuffer(const IInput *input)
{
    BufRef view;
    if (input && input->type() == vantu_sdk::AttrType::Buffer && !input->get(view, false, nullptr))
        view = BufRef();
    return view;
}

// The buffer as tightly packed items of T (its byte size divided by T's size).
template <class T> BufRefT<T> readBufferT(const IInput *input)
{
    const BufRef view = readBuffer(input);
    if (!view.ptr || view.count == 0) {
        BufRefT<T> empty;
        empty.stride = sizeof(T);
        return empty;
    }
    return view.as<T>();
}

// The stored value of a plain input read without evaluation; fallback when the input is
// missing or of an unrelated type.
template <class T> T readValue(const IInput *input, const T &fallback)
{
    if (!input)
        return fallback;
    const vantu_sdk::AttrType type = input->type();
    if (type == vantu_sdk::AttrType::Null || type == vantu_sdk::AttrType::Buffer ||
        type == vantu_sdk::AttrType::Array || type == vantu_sdk::AttrType::Object ||
        type == vantu_sdk::AttrType::Node)
        return fallback;
    T value{};
    return input->get(value, false, nullptr) ? value : fallback;
}

// The stored text of a String input; empty otherwise.
inline String readString(const IInput *input)
{
    String text;
    if (input && input->type() == vantu_sdk::AttrType::String && !input->get(text, false, nullptr))
        text = String();
    return text;
}

} // namespace qx::vantu::meshdata
