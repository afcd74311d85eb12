#include "AheadTransfers.h"
#include "kelra/core/update/UpdateEngine.h"

#include <system_error>

// An item that transferred ahead of its turn, settled at its turn: its recorded transfer events
// go through the same handlers a transfer on this thread calls, so the page sees what it sees
// with one transfer at a time, and the item is then committed or moved in as if it had just
// arrived.

namespace kelra::update {

namespace fs = std::filesystem;

std::unique_ptr<AheadItem> UpdateEngine::replayAhead()
{
    m_ahead->fill(m_lists.Queue);
    const auto giveUp = [this] { return stopping(); };
    RecordedEvent event;
    bool refused = false;
    while (m_ahead->nextEvent(event, giveUp)) {
        // A handler that fails ends a transfer on this thread at that event, and the client
        // still ends it; here the transfer went on, but the item fails all the same.
        if (refused && event.kind != RecordedEvent::Kind::End)
            continue;
        try {
            replay(event);
        } catch (const std::exception&) {
            refused = true;
        }
    }
    if (stopping())
        return nullptr;
    auto ahead = m_ahead->take();
    if (ahead && refused)
        ahead->fetched.complete = false;
    return ahead;
}

void UpdateEngine::replay(const RecordedEvent& event)
{
    switch (event.kind) {
    case RecordedEvent::Kind::Begin:
        LauncherConnectionWorkBegin(event.value, event.at, event.present);
        break;
    case RecordedEvent::Kind::Work:
        LauncherConnectionWork(event.value, event.at, event.fromDisk);
        break;
    case RecordedEvent::Kind::End:
        LauncherConnectionWorkEnd();
        break;
    }
}

void UpdateEngine::installAhead(const DownloadItem& item, AheadItem& ahead)
{
    if (!item.isArchive()) {
        installFile(item, *ahead.staged, ahead.fetched);
        AheadTransfers::discard(ahead);
        return;
    }
    if (!ahead.fetched.complete) {
        failItem(item, *ahead.staged, ahead.fetched);
        AheadTransfers::discard(ahead);
        return;
    }
    // What the unpack wrote goes in also when it failed part-way: an unpack straight into the
    // installation leaves those entries too.
    bool installed = ahead.unpacked;
    try {
        const fs::path base = archiveBase(item.saveName);
        std::error_code ec;
        fs::create_directories(base, ec);
        AheadTransfers::moveEntries(ahead.unpackFolder, base);
    } catch (const std::exception&) {
        installed = false;
    }
    AheadTransfers::discard(ahead);
    if (installed)
        return;
    log(UnpackFailureLine(item.saveName + std::string(kArchiveFileSuffix)));
    if (!ahead.refusedName.empty())
        log(ahead.refusedName);
    if (!stopping())
        ++m_state.FailedItems;
}

} // namespace kelra::update
