#include "FramePipeline.h"

namespace kelra::browser {

FramePipeline::FramePipeline(Hooks hooks, std::chrono::milliseconds settle)
    : m_hooks(std::move(hooks)), m_settle(settle)
{}

FramePipeline::~FramePipeline()
{
    stop();
}

void FramePipeline::start()
{
    std::lock_guard lock(m_mutex);
    if (m_thread.joinable() || m_stopping)
        return;
    m_thread = std::thread([this] { loop(); });
}

void FramePipeline::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_cv.notify_all();
    }
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

void FramePipeline::armLocked()
{
    m_armed = true;
    m_due = std::chrono::steady_clock::now() + m_settle;
    m_cv.notify_all();
}

void FramePipeline::frameArrived(std::string encoded, int width, int height)
{
    std::lock_guard lock(m_mutex);
    m_encoded = std::move(encoded);
    m_encodedWidth = width;
    m_encodedHeight = height;
    m_haveEncoded = true;
    m_encodedIsCapture = false;
    // A capture asked for before this frame may show an older view than it.
    if (m_captureOutstanding)
        m_frameDuringCapture = true;
    m_cv.notify_all();
}

void FramePipeline::captureArrived(std::string encoded, int width, int height)
{
    std::lock_guard lock(m_mutex);
    m_captureOutstanding = false;
    m_lastAnswer = std::chrono::steady_clock::now();
    if (encoded.empty()) {
        refusedLocked();
    } else if (!m_frameDuringCapture && !m_haveEncoded) {
        m_encoded = std::move(encoded);
        m_encodedWidth = width;
        m_encodedHeight = height;
        m_haveEncoded = true;
        m_encodedIsCapture = true;
    }
    m_frameDuringCapture = false;
    m_cv.notify_all();
}

void FramePipeline::viewResized()
{
    std::lock_guard lock(m_mutex);
    armLocked();
}

void FramePipeline::paintDone()
{
    std::lock_guard lock(m_mutex);
    m_paintInFlight = false;
    m_cv.notify_all();
}

int FramePipeline::capturesRequested() const
{
    std::lock_guard lock(m_mutex);
    return m_capturesRequested;
}

bool FramePipeline::takeDue(std::unique_lock<std::mutex>& lock)
{
    // Waits for work; true when the one-shot capture is due (then it is marked as asked for).
    for (;;) {
        if (m_stopping || m_haveEncoded || (m_pendingFrame && !m_paintInFlight))
            return false;
        if (!m_armed || m_captureOutstanding) {
            m_cv.wait(lock);
            continue;
        }
        if (std::chrono::steady_clock::now() < m_due) {
            m_cv.wait_until(lock, m_due);
            continue;
        }
        m_armed = false;
        m_captureOutstanding = true;
        m_frameDuringCapture = false;
        ++m_capturesRequested;
        return true;
    }
}

void FramePipeline::loop()
{
    for (;;) {
        std::string encoded;
        int expectWidth = 0, expectHeight = 0;
        bool fromCapture = false;
        {
            std::unique_lock lock(m_mutex);
            const bool capture = takeDue(lock);
            if (m_stopping)
                return;
            if (capture) {
                lock.unlock();
                m_hooks.requestCapture();
                continue;
            }
            if (m_haveEncoded) {
                encoded.swap(m_encoded);
                m_encoded.clear();
                expectWidth = m_encodedWidth;
                expectHeight = m_encodedHeight;
                fromCapture = m_encodedIsCapture;
                m_haveEncoded = false;
            }
        }
        if (!encoded.empty())
            afterDecode(decode(encoded, expectWidth, expectHeight), fromCapture);

        std::shared_ptr<const BgraImage> frame;
        std::vector<Rect> dirty;
        {
            std::lock_guard lock(m_mutex);
            if (!m_pendingFrame || m_paintInFlight || m_stopping)
                continue;
            frame = std::move(m_pendingFrame);
            m_pendingFrame.reset();
            dirty = m_pendingWhole ? std::vector<Rect>{Rect{0, 0, frame->width, frame->height}}
                                   : std::move(m_pendingDirty);
            m_pendingDirty.clear();
            m_pendingWhole = false;
            m_paintInFlight = true;
        }
        m_hooks.paint(std::move(frame), std::move(dirty));
    }
}

void FramePipeline::refusedLocked()
{
    // The window may not show the view as it is: ask again, a few times.
    if (++m_refusals <= kRefusalRetries)
        armLocked();
}

void FramePipeline::afterDecode(Decoded result, bool fromCapture)
{
    bool armed = false;
    {
        std::lock_guard lock(m_mutex);
        armAfterDecodeLocked(result, fromCapture);
        armed = m_armed;
    }
    if (m_hooks.decoded)
        m_hooks.decoded(armed);
}

void FramePipeline::armAfterDecodeLocked(Decoded result, bool fromCapture)
{
    // Every frame that changed the view may have been followed by changes that met a full
    // window of frames in flight. A frame that changed nothing arms too, unless it may be the
    // one the browser draws for our own capture (the capture needs a fresh frame): arming on
    // that one would capture for ever. A capture that was decoded arms nothing.
    if (result == Decoded::Refused)
        return refusedLocked();
    m_refusals = 0;
    if (fromCapture)
        return;
    if (result == Decoded::Changed || (result == Decoded::Unchanged && !m_captureOutstanding &&
                                       std::chrono::steady_clock::now() >= m_lastAnswer + m_settle))
        armLocked();
}

FramePipeline::Decoded FramePipeline::decode(const std::string& encoded, int expectWidth,
                                             int expectHeight)
{
    std::vector<std::uint8_t> bytes;
    auto image = std::make_shared<BgraImage>();
    std::string error;
    if (!DecodeBase64(encoded, bytes) || !DecodeImage(bytes, *image, error))
        return Decoded::Refused; // a damaged frame is skipped; the next one shows the view again
    // While the view changes size the browser may send a frame of the old view scaled into
    // the new bounds; such a frame is neither the old nor the new view.
    if (expectWidth > 0 && expectHeight > 0 &&
        (image->width != expectWidth || image->height != expectHeight))
        return Decoded::Refused;
    const bool whole = !m_previous || !m_previous->sameSize(*image);
    std::vector<Rect> changed;
    if (!whole) {
        changed = ChangedRects(*m_previous, *image);
        if (changed.empty()) {
            m_previous = image;
            return Decoded::Unchanged;
        }
    }
    m_previous = image;
    std::lock_guard lock(m_mutex);
    if (whole) {
        m_pendingWhole = true;
        m_pendingDirty.clear();
    } else if (!m_pendingWhole) {
        AddDirtyRects(m_pendingDirty, changed);
    }
    m_pendingFrame = image;
    return Decoded::Changed;
}

} // namespace kelra::browser
