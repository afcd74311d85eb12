#include "AheadTransfers.h"
#include "kelra/common/Text.h"
#include "kelra/core/update/UpdateEngine.h"

// The download queue: filled by the scan and the launcher self-check, worked from the front
// one item at a time by DownloadNext, each item through DownloadFile. With ParallelDownloads
// above 1 the items after the front already transfer (AheadTransfers.h); they are still
// settled here one at a time.

namespace kelra::update {

UpdateEnd UpdateEngine::DownloadNext()
{
    try {
        if (!m_state.QueueCounted) {
            m_state.QueueCounted = true;
            m_state.DownloadTotal = static_cast<long long>(m_lists.Queue.size());
            setBarMaximum(2, m_state.DownloadTotal * 100);
            // Whatever the setting is now, a killed run with transfers ahead may have left
            // unpacked entries that nothing will move in.
            AheadTransfers::removeLeftovers(m_settings.installFolder);
        }
    } catch (const std::exception&) {
        log(CheckFailureLine(9));
        stop("the download queue could not be counted");
        return m_end;
    }
    if (!bindQueueToRelease())
        return m_end;
    bindQueueToChunks();
    // Whatever ends the loop takes the transfers ahead down with it: their threads are joined
    // and nothing they staged stays.
    struct AheadEnd
    {
        std::unique_ptr<AheadTransfers>& ahead;
        ~AheadEnd() { ahead.reset(); }
    } aheadEnd{m_ahead};
    startAhead();
    for (;;) {
        if (closing())
            return m_end;
        try {
            if (m_lists.Queue.empty()) {
                m_ahead.reset();
                return Finish();
            }
            if (m_parts.system.windowExists(std::string(kGameWindowTitle))) {
                stop("the game is running");
                return m_end;
            }
        } catch (const std::exception&) {
            log(CheckFailureLine(9));
            stop("the download loop failed");
            return m_end;
        }
        if (DownloadFile() == ItemResult::StopSequence)
            return m_end;
    }
}

void UpdateEngine::startAhead()
{
    if (m_settings.parallelDownloads < 2 || m_lists.Queue.size() < 2)
        return;
    try {
        m_ahead = std::make_unique<AheadTransfers>(
            AheadContext{m_parts.http, m_parts.archives, m_settings.installFolder,
                         Utf8ToCp1252(m_settings.archivePassword), m_settings.stopRequested,
                         m_settings.clock},
            m_settings.parallelDownloads);
    } catch (const std::exception&) {
        // Without the transfers ahead every item is fetched at its turn.
        m_ahead.reset();
    }
}

void UpdateEngine::enqueue(DownloadItem item)
{
    if (m_parts.panel) {
        post([url = item.url](UpdatePanel& p) { p.listAppended(WorkList::FileToDown, url); });
        post(
            [save = item.saveName](UpdatePanel& p) { p.listAppended(WorkList::FileToSave, save); });
    }
    m_lists.Queue.push_back(std::move(item));
}

void UpdateEngine::popQueueFront()
{
    m_lists.Queue.pop_front();
    if (m_parts.panel) {
        post([](UpdatePanel& p) { p.listFrontRemoved(WorkList::FileToDown); });
        post([](UpdatePanel& p) { p.listFrontRemoved(WorkList::FileToSave); });
    }
}

std::deque<std::string> WorkLists::FileToDown() const
{
    std::deque<std::string> urls;
    for (const auto& item : Queue)
        urls.push_back(item.url);
    return urls;
}

std::deque<std::string> WorkLists::FileToSave() const
{
    std::deque<std::string> names;
    for (const auto& item : Queue)
        names.push_back(item.saveName);
    return names;
}

} // namespace kelra::update
