// Frame decoding on POSIX: libpng's simplified reader and libjpeg(-turbo) straight to BGRA.
#include "FrameImage.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <jpeglib.h>
#include <png.h>

namespace kelra::browser {

namespace {

bool decodePng(const std::vector<std::uint8_t>& data, BgraImage& out, std::string& error)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    // libpng needs the structure zeroed and the version filled in before the first read call.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) {
        error = std::string("PNG: ") + image.message;
        return false;
    }
    image.format = PNG_FORMAT_BGRA;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    // The size macro depends on the format, so format must be set first. The row stride of 0
    // passed below means rows without gaps, as BgraImage expects.
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    // Opaque page frames come without alpha; the reader then fills alpha with 255.
    if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
        error = std::string("PNG: ") + image.message;
        png_image_free(&image);
        return false;
    }
    return true;
}

struct JpegError
{
    // Must stay the first member: jpegErrorExit casts the library's pointer to this field back to
    // the whole JpegError.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void jpegErrorExit(j_common_ptr info)
{
    auto* err = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, err->message);
    // libjpeg doesn't allow error_exit to return, so control jumps back to the setjmp in
    // decodeJpeg with the message already stored.
    std::longjmp(err->jump, 1);
}

// Replaces the library's default, which prints to stderr.
void jpegQuiet(j_common_ptr)
{}

bool decodeJpeg(const std::vector<std::uint8_t>& data, BgraImage& out, std::string& error)
{
    jpeg_decompress_struct info;
    JpegError err;
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegErrorExit;
    err.mgr.output_message = jpegQuiet;
    err.message[0] = 0;
    // Fatal errors in the libjpeg calls below arrive here as a second return with the value 1, and
    // the decoder's memory is released before leaving.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        error = std::string("JPEG: ") + err.message;
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&info, TRUE);
    // Has to stand between the two calls around it: reading the header sets a default colour
    // space, and starting the decompression fixes the output layout.
    info.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&info);
    out.width = static_cast<int>(info.output_width);
    out.height = static_cast<int>(info.output_height);
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 4);
    while (info.output_scanline < info.output_height) {
        // output_scanline advances with each row read. At width 100, row 2 starts at byte 2 * 100
        // * 4 = 800.
        JSAMPROW row =
            out.pixels.data() + static_cast<std::size_t>(info.output_scanline) * out.width * 4;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

} // namespace

bool DecodeImageData(ImageKind kind, const std::vector<std::uint8_t>& data, BgraImage& out,
                     std::string& error)
{
    return kind == ImageKind::Png ? decodePng(data, out, error) : decodeJpeg(data, out, error);
}

} // namespace kelra::browser
