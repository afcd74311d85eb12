#pragma once
// A picture decoded at build time (kelra_bake_art in art/Art.cmake): premultiplied ARGB32
// pixels, row after row, in the executable's read-only data. Showing one costs no decoder and
// no copy; its pages are read in when it is first drawn.

#include <QImage>
#include <cstdint>

namespace kelra::art {

struct BakedPicture
{
    int width;
    int height;
    const std::uint32_t* pixels;
};

// The picture as an image over its pixels (no copy; painting on it would detach a copy).
inline QImage ToImage(const BakedPicture& picture)
{
    return QImage(reinterpret_cast<const uchar*>(picture.pixels), picture.width, picture.height,
                  picture.width * 4, QImage::Format_ARGB32_Premultiplied);
}

} // namespace kelra::art
