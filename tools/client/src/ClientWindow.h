#pragma once

#include "kelra/client/GameClient.h"

#include <QWidget>

namespace kelra::client {

// The demo game's window: shows how it was started and the options it read.
class ClientWindow : public QWidget
{
public:
    ClientWindow(const LaunchCheck& check, const std::filesystem::path& configFile);
};

} // namespace kelra::client
