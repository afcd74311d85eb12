#include "Screencast.h"

#include <cmath>

namespace kelra::browser {

Screencast::Screencast(std::shared_ptr<Sink> sink, DevToolsConnection& connection,
                       CommandQueue& queue)
    : m_sink(std::move(sink)), m_connection(connection), m_queue(queue),
      m_frames(FramePipeline::Hooks{
          [this](std::shared_ptr<const BgraImage> frame, std::vector<Rect> dirty) {
              paint(std::move(frame), std::move(dirty));
          },
          [this] { requestCapture(); },
          {}})
{}

Screencast::~Screencast()
{
    stop();
}

void Screencast::configure(std::string format, int width, int height)
{
    std::lock_guard lock(m_mutex);
    m_format = std::move(format);
    m_width = width;
    m_height = height;
}

Screencast::Json Screencast::startParams() const
{
    std::lock_guard lock(m_mutex);
    Json p{
        {"format", m_format}, {"maxWidth", m_width}, {"maxHeight", m_height}, {"everyNthFrame", 1}};
    if (m_format == "jpeg")
        p["quality"] = 100;
    return p;
}

void Screencast::open()
{
    m_frames.start();
}

void Screencast::stop()
{
    m_frames.stop();
}

void Screencast::frameEvent(const Json& params, const std::string& sessionId)
{
    // Acknowledged at once: the browser captures nothing more while three frames wait.
    m_connection.send("Page.screencastFrameAck", {{"sessionId", params.value("sessionId", 0)}},
                      sessionId);
    auto data = params.find("data");
    if (data == params.end() || !data->is_string())
        return;
    // While the view changes size the browser may send a frame of the old view scaled into
    // the new bounds; the pipeline drops a frame whose pixels do not match this size.
    const Json& meta = params.value("metadata", Json::object());
    const double scale = meta.value("pageScaleFactor", 1.0);
    const int width = static_cast<int>(std::lround(meta.value("deviceWidth", 0.0) * scale));
    const int height = static_cast<int>(std::lround(meta.value("deviceHeight", 0.0) * scale));
    m_frames.frameArrived(data->get<std::string>(), width, height);
}

void Screencast::resize(int width, int height)
{
    {
        std::lock_guard lock(m_mutex);
        m_width = width;
        m_height = height;
    }
    m_queue.push(
        "Emulation.setDeviceMetricsOverride",
        {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}});
    m_queue.push("Page.stopScreencast", Json::object());
    m_queue.push("Page.startScreencast", startParams());
    m_frames.viewResized();
}

void Screencast::paint(std::shared_ptr<const BgraImage> frame, std::vector<Rect> dirty)
{
    std::weak_ptr<Screencast> weak = weak_from_this();
    auto sink = m_sink;
    sink->ui.post([sink, weak, frame = std::move(frame), dirty = std::move(dirty)] {
        if (sink->alive && sink->handlers.onPaint)
            sink->handlers.onPaint(frame->pixels.data(), frame->width, frame->height, dirty);
        if (auto self = weak.lock())
            self->m_frames.paintDone();
    });
}

void Screencast::requestCapture()
{
    // One capture of the view as it is now, outside the screencast and its window of frames
    // in flight. Its answer goes through the pipeline like a frame; the view's size is read
    // when it comes, since a resize may have been queued meanwhile.
    std::string format;
    {
        std::lock_guard lock(m_mutex);
        format = m_format;
    }
    Json params{{"format", format}, {"fromSurface", true}};
    if (format == "jpeg")
        params["quality"] = 100;
    else
        params["optimizeForSpeed"] = true;
    std::weak_ptr<Screencast> weak = weak_from_this();
    m_queue.push("Page.captureScreenshot", std::move(params),
                 [weak](const Json& result, const Json& error) {
                     auto self = weak.lock();
                     if (!self)
                         return;
                     int width = 0, height = 0;
                     {
                         std::lock_guard lock(self->m_mutex);
                         width = self->m_width;
                         height = self->m_height;
                     }
                     std::string data;
                     if (error.is_null() && result.contains("data") && result["data"].is_string())
                         data = result["data"].get<std::string>();
                     self->m_frames.captureArrived(std::move(data), width, height);
                 });
}

} // namespace kelra::browser
