/*
 * Turns images stored as program resources into arrays of 32-bit premultiplied pixels through the
 * Windows Imaging Component, and puts such an array on a layered window. A still picture is the
 * first frame of its image, while an animation is composed on one canvas so that a stored frame is
 * complete and needs none of its predecessors. Loading failures are thrown as std::runtime_error,
 * whereas showing a picture gives up silently. The imaging factory is a COM object, so COM has to
 * be initialised before anything is decoded.
 */
#include "kelra/winui/Pictures.h"

#include "kelra/common/GifFrames.h"
#include "kelra/winui/WinHandles.h"

#include <wincodec.h>
#include <wrl/client.h>

#include <algorithm>
#include <stdexcept>

namespace kelra::win32 {

using Microsoft::WRL::ComPtr;

namespace {

// The text is completed around what, so callers pass a noun phrase: "a stream" becomes "picture: a
// stream failed".
void Check(HRESULT result, const char* what)
{
    if (FAILED(result))
        throw std::runtime_error(std::string("picture: ") + what + " failed");
}

ComPtr<IWICImagingFactory> Factory()
{
    ComPtr<IWICImagingFactory> factory;
    Check(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                             IID_PPV_ARGS(&factory)),
          "the imaging factory");
    return factory;
}

// The stream refers to the given bytes without copying them, so they must outlive the decoder,
// which reads on demand. The caller keeps the stream beside the decoder for the same reason.
ComPtr<IWICBitmapDecoder> Decoder(IWICImagingFactory& factory, std::span<const std::uint8_t> bytes,
                                  ComPtr<IWICStream>& stream)
{
    Check(factory.CreateStream(&stream), "a stream");
    // The stream only reads; the resource memory stays mapped for the program's life.
    Check(stream->InitializeFromMemory(const_cast<BYTE*>(bytes.data()),
                                       static_cast<DWORD>(bytes.size())),
          "the stream");
    ComPtr<IWICBitmapDecoder> decoder;
    Check(factory.CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                          &decoder),
          "a decoder");
    return decoder;
}

// Whatever format the source has, the result is premultiplied BGRA, which the AC_SRC_ALPHA blend
// in ShowLayered requires.
Picture Convert(IWICImagingFactory& factory, IWICBitmapSource& source)
{
    ComPtr<IWICFormatConverter> converter;
    Check(factory.CreateFormatConverter(&converter), "a converter");
    Check(converter->Initialize(&source, GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone,
                                nullptr, 0.0, WICBitmapPaletteTypeCustom),
          "the conversion");
    UINT width = 0;
    UINT height = 0;
    Check(converter->GetSize(&width, &height), "the size");
    Picture picture;
    picture.width = static_cast<int>(width);
    picture.height = static_cast<int>(height);
    picture.pixels.resize(static_cast<std::size_t>(width) * height);
    // Rows are packed without padding: a 10 by 5 picture has 50 elements, a stride of 40 bytes and
    // a buffer of 200.
    Check(converter->CopyPixels(nullptr, width * 4,
                                static_cast<UINT>(picture.pixels.size() * 4),
                                reinterpret_cast<BYTE*>(picture.pixels.data())),
          "the pixels");
    return picture;
}

// Zero is fully transparent in premultiplied pixels. The loops clip at the right and bottom edges
// alone, so left and top must not be negative.
void Clear(Picture& picture, const GifFrameInfo& area)
{
    for (int y = area.top; y < area.top + area.height && y < picture.height; ++y)
        for (int x = area.left; x < area.left + area.width && x < picture.width; ++x)
            picture.pixels[static_cast<std::size_t>(y) * picture.width + x] = 0;
}

} // namespace

// The span points into the loaded module, so there is nothing to free. A failed step yields null,
// which passes down the chain to the single check.
std::span<const std::uint8_t> ResourceBytes(const wchar_t* name)
{
    HMODULE module = ::GetModuleHandleW(nullptr);
    HRSRC found = ::FindResourceW(module, name, MAKEINTRESOURCEW(10)); // RT_RCDATA
    HGLOBAL loaded = found ? ::LoadResource(module, found) : nullptr;
    const void* data = loaded ? ::LockResource(loaded) : nullptr;
    if (!data)
        throw std::runtime_error("picture: a resource is missing");
    return {static_cast<const std::uint8_t*>(data), ::SizeofResource(module, found)};
}

Picture DecodePicture(std::span<const std::uint8_t> bytes)
{
    const ComPtr<IWICImagingFactory> factory = Factory();
    ComPtr<IWICStream> stream;
    const ComPtr<IWICBitmapDecoder> decoder = Decoder(*factory.Get(), bytes, stream);
    ComPtr<IWICBitmapFrameDecode> frame;
    Check(decoder->GetFrame(0, &frame), "the first frame");
    return Convert(*factory.Get(), *frame.Get());
}

// The decoder gives each frame's own pixels; where each goes, for how long and what it leaves
// behind come from the GIF's blocks, which are read directly since not every decoder reports
// them for every frame.
Animation DecodeAnimation(std::span<const std::uint8_t> bytes)
{
    const GifInfo info = ReadGifInfo(bytes);
    const ComPtr<IWICImagingFactory> factory = Factory();
    ComPtr<IWICStream> stream;
    const ComPtr<IWICBitmapDecoder> decoder = Decoder(*factory.Get(), bytes, stream);
    UINT count = 0;
    Check(decoder->GetFrameCount(&count), "the frame count");
    // The loop below uses the decoder's index to look up the GIF's own frame data, so both lists
    // must have the same length.
    if (count != info.frames.size())
        throw std::runtime_error("picture: the decoder and the GIF disagree on the frames");

    Animation animation;
    // The vector starts as zeros, so the canvas is transparent until the first frame is drawn.
    Picture canvas{info.width, info.height,
                   std::vector<std::uint32_t>(static_cast<std::size_t>(info.width) * info.height)};
    for (UINT i = 0; i < count; ++i) {
        const GifFrameInfo& place = info.frames[i];
        ComPtr<IWICBitmapFrameDecode> frame;
        Check(decoder->GetFrame(i, &frame), "a frame");
        const Picture pixels = Convert(*factory.Get(), *frame.Get());
        // Copied before drawing, because RestorePrevious needs the canvas as it was without this
        // frame.
        const Picture before = canvas;
        DrawOver(canvas, pixels, place.left, place.top);
        // Stored before the disposal, which affects just what the next frame is drawn on. If frame
        // 0 covers columns 10 to 29 and is cleared afterwards, frames[0] still shows it and frame
        // 1 starts with those columns transparent.
        animation.frames.push_back(canvas);
        animation.delays.push_back(place.delay);
        if (place.disposal == GifFrameInfo::Disposal::ClearToTransparent)
            Clear(canvas, place);
        else if (place.disposal == GifFrameInfo::Disposal::RestorePrevious)
            canvas = before;
    }
    return animation;
}

// The window needs the WS_EX_LAYERED style. It takes the picture's size and keeps its position, as
// no destination point is passed.
void ShowLayered(HWND window, const Picture& frame)
{
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    format.bmiHeader.biWidth = frame.width;
    format.bmiHeader.biHeight = -frame.height; // top down
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    const ScreenDc screen;
    const UniqueMemoryDc dc(::CreateCompatibleDC(screen.get()));
    const UniqueBitmap bitmap(
        ::CreateDIBSection(screen.get(), &format, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!dc || !bitmap || !bits)
        return;
    std::copy(frame.pixels.begin(), frame.pixels.end(), static_cast<std::uint32_t*>(bits));
    // Declared after the device context and the bitmap, so it is destroyed before them.
    const Selection select(dc.get(), bitmap.get());
    SIZE size{frame.width, frame.height};
    POINT origin{0, 0};
    // A constant alpha of 255 leaves the pixels' own alpha as the sole transparency.
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    ::UpdateLayeredWindow(window, screen.get(), nullptr, &size, dc.get(), &origin, 0, &blend,
                          ULW_ALPHA);
}

} // namespace kelra::win32
