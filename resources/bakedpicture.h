#pragma once

// The file that bake_pictures writes and ReadBakedPictures reads: pictures
// back to back, each a header and then its pixels, one 32-bit word per pixel
// and no padding. The header's words are little-endian on every machine, so
// any build can read it; the pixels are in the byte order its layout names,
// which is the target's, so that the program can use them in place.

#include <QtGlobal>

namespace BakedPicture {

constexpr char Mark[4] = {'T', 'K', 'L', 'P'};
constexpr quint32 Version = 1;

// A layout is one of the pixel formats, plus BigEndian when the words are
// stored most significant byte first.
enum Layout : quint32 {
    Rgb32 = 1,               // 0xffRRGGBB, as QImage::Format_RGB32
    Argb32Premultiplied = 2, // as QImage::Format_ARGB32_Premultiplied
    BigEndian = 0x100,
};

struct Header {
    char mark[4];
    quint32 version;
    quint32 layout;
    quint32 width;
    quint32 height;
};
static_assert(sizeof(Header) % 4 == 0, "pixels after a header stay 32-bit aligned");

// Wider or higher than any picture of ours; keeps sizes far from overflow.
constexpr quint32 MaxSide = 8192;

constexpr quint32 NativeOrder = Q_BYTE_ORDER == Q_BIG_ENDIAN ? quint32(BigEndian) : 0u;

} // namespace BakedPicture
