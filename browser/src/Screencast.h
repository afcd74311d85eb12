#pragma once
// The view's frames from the browser to the window: the screencast's settings, each frame
// acknowledged and handed to the FramePipeline, the pipeline's one-shot captures asked of the
// browser, and the pipeline's paints posted to the window (one at a time: the next waits until
// the window painted the last).
//
// Captures and size changes go through the one ordered CommandQueue: the browser puts back,
// once a capture is done, the device metrics it found when the capture began, so a resize
// sent while a capture is in flight would be undone for good.

#include "BrowserSink.h"
#include "CommandQueue.h"
#include "DevToolsConnection.h"
#include "FramePipeline.h"

#include <memory>
#include <mutex>
#include <string>

namespace kelra::browser {

class Screencast : public std::enable_shared_from_this<Screencast>
{
public:
    using Json = nlohmann::json;

    Screencast(std::shared_ptr<Sink> sink, DevToolsConnection& connection, CommandQueue& queue);
    ~Screencast(); // stop()

    // format: "png" or "jpeg"; width and height: the view's size at the start.
    void configure(std::string format, int width, int height);
    // Page.startScreencast's parameters for the view's current size.
    Json startParams() const;
    // The page session is set up (its screencast started): frames and captures may flow.
    void open();
    // Ends the pipeline's thread; nothing is painted or asked for afterwards.
    void stop();

    // A Page.screencastFrame event (on the connection's reader thread).
    void frameEvent(const Json& params, const std::string& sessionId);
    // The view takes a new size.
    void resize(int width, int height);

    int capturesRequested() const { return m_frames.capturesRequested(); }

private:
    void paint(std::shared_ptr<const BgraImage> frame, std::vector<Rect> dirty);
    void requestCapture();

    std::shared_ptr<Sink> m_sink;
    DevToolsConnection& m_connection;
    CommandQueue& m_queue;

    mutable std::mutex m_mutex;
    std::string m_format = "png";
    int m_width = 0;
    int m_height = 0;

    FramePipeline m_frames; // last: its thread calls into the members above
};

} // namespace kelra::browser
