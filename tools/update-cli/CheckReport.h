#pragma once
// kelra2update --check: what a run would download, printed for a person (support staff ask
// players to run it), found without changing the installation.

#include "kelra/core/HttpClient.h"
#include "kelra/core/Page.h"
#include "kelra/core/UpdaterImage.h"
#include "kelra/core/update/DownloadChain.h"

#include <deque>
#include <ostream>
#include <span>
#include <string>

namespace kelra {

// The page of a check: nothing is shown while it runs, only the report at its end.
class SilentPage : public Page
{
public:
    void runScript(const std::string&) override {}
};

// Stands in for an updater image a check never writes.
class NoUpdaterImage : public UpdaterImage
{
public:
    std::span<const unsigned char> bytes() const override { return {}; }
    std::string crcText() const override { return {}; }
};

// One line per queued item ("  <save name>  <size>"), its size as the server announces it
// without sending the body, then the count and the total. An item whose size cannot be asked
// shows "size unknown" and the total then says "at least".
void PrintCheckReport(std::ostream& out, HttpClient& http,
                      const std::deque<update::DownloadItem>& queue);

} // namespace kelra
