// Frame decoding on Windows: the system's imaging component (WIC), converted to BGRA.
#include "FrameImage.h"

#include <windows.h>
// After <windows.h>, whose types they use.
#include <objbase.h>
#include <wincodec.h>

namespace kelra::browser {

namespace {

// Releases a COM interface when the owner goes.
template <typename T> class Com
{
public:
    Com() = default;
    ~Com()
    {
        if (m_p)
            m_p->Release();
    }
    // A copy would hold the same pointer without its own reference, and the interface would be
    // released twice.
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    T* operator->() const { return m_p; }
    T* get() const { return m_p; }
    // For calls that return an interface through a pointer. Use it only while the holder is empty,
    // since a pointer already held would be overwritten without a Release.
    T** out() { return &m_p; }

private:
    T* m_p = nullptr;
};

// COM for this call, when the thread had none (the frame pipeline's thread has none).
class ComScope
{
public:
    // Success includes S_FALSE, COM being already initialised on this thread, which also needs its
    // matching CoUninitialize. If the thread has a different apartment model the call fails, and
    // the destructor must then leave COM alone.
    ComScope() : m_ok(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {}
    ~ComScope()
    {
        if (m_ok)
            ::CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    bool m_ok;
};

// Larger than any view the window can have; a frame beyond it is damaged.
constexpr UINT kMaxEdge = 16384;

// Returns true on failure, so a chain joined with || stops at the first step that fails and error
// keeps that step's text. A failing CreateStream could give "CreateStream failed (0x80070057)".
bool failed(HRESULT hr, const char* step, std::string& error)
{
    if (SUCCEEDED(hr))
        return false;
    char code[16];
    ::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    error = std::string(step) + " failed (" + code + ")";
    return true;
}

} // namespace

bool DecodeImageData(ImageKind kind, const std::vector<std::uint8_t>& data, BgraImage& out,
                     std::string& error)
{
    const std::string name = kind == ImageKind::Png ? "PNG: " : "JPEG: ";
    // Declared before the interface holders so that it is destroyed after them: they must release
    // their objects while COM is still initialised.
    ComScope com;
    Com<IWICImagingFactory> factory;
    Com<IWICStream> stream;
    Com<IWICBitmapDecoder> decoder;
    Com<IWICBitmapFrameDecode> frame;
    Com<IWICBitmapSource> bgra;
    std::string why;
    UINT width = 0, height = 0;
    // Each step uses what the one before it produced, so the order is fixed. The stream reads data
    // in place rather than copying it, so the vector must stay unchanged until the pixels are
    // copied out.
    if (failed(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_PPV_ARGS(factory.out())),
               "the imaging component", why) ||
        failed(factory->CreateStream(stream.out()), "CreateStream", why) ||
        failed(stream->InitializeFromMemory(const_cast<BYTE*>(data.data()),
                                            static_cast<DWORD>(data.size())),
               "InitializeFromMemory", why) ||
        failed(factory->CreateDecoderFromStream(stream.get(), nullptr,
                                                WICDecodeMetadataCacheOnDemand, decoder.out()),
               "decoding", why) ||
        failed(decoder->GetFrame(0, frame.out()), "decoding", why) ||
        failed(::WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, frame.get(), bgra.out()),
               "converting", why) ||
        failed(bgra->GetSize(&width, &height), "decoding", why)) {
        error = name + why;
        return false;
    }
    // Checked before memory is reserved. At the limit, 16384 * 16384 * 4 is 1073741824 bytes, so
    // the buffer size and the stride below both fit in a UINT.
    if (width == 0 || height == 0 || width > kMaxEdge || height > kMaxEdge) {
        error = name + "unusable size " + std::to_string(width) + "x" + std::to_string(height);
        return false;
    }
    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    out.pixels.resize(std::size_t{width} * height * 4);
    // A stride of width * 4 leaves no gap between rows, which is the layout BgraImage promises.
    // The null rectangle asks for the whole picture.
    if (failed(bgra->CopyPixels(nullptr, width * 4, static_cast<UINT>(out.pixels.size()),
                                out.pixels.data()),
               "decoding", why)) {
        error = name + why;
        return false;
    }
    return true;
}

} // namespace kelra::browser
