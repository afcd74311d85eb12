#pragma once
// From the browser's encoded captures to paints of the window: the newest capture is decoded
// on a thread of its own, compared with the previous one and handed on with the rectangles
// that changed, one paint at a time (captures that arrive meanwhile are merged).
//
// The browser captures the view only while fewer than three of its frames wait for an
// acknowledgement, and a change that meets a full window is never captured again: the last
// changes of a burst would stay off the window until something else changed the page. So
// once frames stop arriving for a short while, the pipeline asks for one fresh capture of the
// view (see docs/browser.md).

#include "FrameImage.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelra::browser {

class FramePipeline
{
public:
    struct Hooks
    {
        // Called on the decoding thread; must lead to paintDone() once the window painted.
        std::function<void(std::shared_ptr<const BgraImage> frame, std::vector<Rect> dirty)> paint;
        // Called on the decoding thread; must lead to captureArrived() (also on failure).
        std::function<void()> requestCapture;
        // Optional, called on the decoding thread once a frame or capture was decoded and its
        // outcome taken in: whether the one-shot capture is armed now. Lets a test see that
        // nothing was armed without waiting for a capture that never comes.
        std::function<void(bool captureArmed)> decoded;
    };

    // How long the screencast must stay quiet before the view is captured once more.
    static constexpr std::chrono::milliseconds kSettle{250};
    // How many times in a row a refused frame or capture (damaged, of another size than the
    // view's, or no answer) asks for one more capture. Around a resize the browser may answer
    // with the old size until the new one is in force; an unchanged page sends no frame then,
    // so without another capture the window would keep the old size.
    static constexpr int kRefusalRetries = 5;

    FramePipeline(Hooks hooks, std::chrono::milliseconds settle = kSettle);
    ~FramePipeline(); // stop()
    FramePipeline(const FramePipeline&) = delete;
    FramePipeline& operator=(const FramePipeline&) = delete;

    void start();
    // Ends and joins the decoding thread; nothing is painted or requested afterwards.
    void stop();

    // A screencast frame (base64 PNG or JPEG) and the view size it shows (0: unknown). Once
    // decoded, it arms the one-shot capture (see afterFrame).
    void frameArrived(std::string encoded, int width, int height);
    // The answer to requestCapture: empty when the browser gave none. A capture of another
    // size than the view's, or one overtaken by a screencast frame, is dropped; one that
    // is empty or of another size asks for another (kRefusalRetries).
    void captureArrived(std::string encoded, int width, int height);
    // The view changed size; its first frame may be lost like any other.
    void viewResized();
    // The window finished the last paint handed to it.
    void paintDone();

    // How many one-shot captures were asked for (for tests and the log of a benchmark).
    int capturesRequested() const;

private:
    enum class Decoded { Refused, Unchanged, Changed };

    void loop();
    bool takeDue(std::unique_lock<std::mutex>& lock); // m_mutex held
    Decoded decode(const std::string& encoded, int expectWidth, int expectHeight);
    void afterDecode(Decoded result, bool fromCapture);
    void armAfterDecodeLocked(Decoded result, bool fromCapture); // m_mutex held
    void refusedLocked(); // m_mutex held
    void armLocked();     // m_mutex held

    Hooks m_hooks;
    const std::chrono::milliseconds m_settle;

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_stopping = false;
    std::string m_encoded; // the newest capture not decoded yet
    int m_encodedWidth = 0;
    int m_encodedHeight = 0;
    bool m_haveEncoded = false;
    bool m_encodedIsCapture = false;

    // The one-shot capture: armed by screencast frames, due once they stop.
    bool m_armed = false;
    std::chrono::steady_clock::time_point m_due;
    bool m_captureOutstanding = false;
    bool m_frameDuringCapture = false;
    std::chrono::steady_clock::time_point m_lastAnswer;
    int m_capturesRequested = 0;
    int m_refusals = 0; // refused frames and captures since the last one decoded

    bool m_paintInFlight = false;
    std::shared_ptr<const BgraImage> m_pendingFrame;
    std::vector<Rect> m_pendingDirty;
    bool m_pendingWhole = false;
    std::shared_ptr<const BgraImage> m_previous; // decoding thread only

    std::thread m_thread;
};

} // namespace kelra::browser
