/*
 * Stores two byte blocks in one stream and splits them again on reading. Only the geometry carries
 * a length; the state is whatever follows, so nothing can be written after it.
 */
#include "vantu_gui/windows/layoutfile.h"

#include <QByteArray>
#include <QIODevice>

#include <cstdint>

namespace qx::gui {

namespace {

constexpr int ShortLengthMax = 255;

} // namespace

bool writeLayout(QIODevice &device, const QByteArray &geometry, const QByteArray &state)
{
    // 255 bytes still fit the short form; 256 are written as 0, then 0 0 1 0.
    if (geometry.size() <= ShortLengthMax && !geometry.isEmpty()) {
        if (!device.putChar(char(uint8_t(geometry.size()))))
            return false;
    } else {
        const uint32_t size = uint32_t(geometry.size());
        const char header[5] = {0, char(size >> 24), char(size >> 16), char(size >> 8), char(size)};
        if (device.write(header, sizeof header) != qint64(sizeof header))
            return false;
    }
    return device.write(geometry) == geometry.size() && device.write(state) == state.size();
}

bool readLayout(QIODevice &device, QByteArray &geometry, QByteArray &state)
{
    char lengthByte = 0;
    if (!device.getChar(&lengthByte))
        return false;
    // char may be signed: without the cast a length of 200 would read as -56.
    qint64 size = uint8_t(lengthByte);
    if (size == 0) {
        const QByteArray header = device.read(4);
        if (header.size() != 4)
            return false;
        size = 0;
        // The highest byte comes first: 0 0 1 44 becomes 1 * 256 + 44 = 300.
        for (char byte : header)
            size = (size << 8) | uint8_t(byte);
        // An empty geometry, which writeLayout() stores as five zero bytes, is refused here.
        if (size == 0)
            return false;
    }
    // A damaged length must not make us allocate what the file cannot hold.
    if (!device.isSequential() && size > device.bytesAvailable())
        return false;
    geometry = device.read(size);
    if (geometry.size() != size)
        return false;
    state = device.readAll();
    return !state.isEmpty();
}

} // namespace qx::gui
