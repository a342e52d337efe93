// The options the launcher gives ssh for one device.
#pragma once

#include "settings.h"

#include <string>
#include <vector>

namespace launcher {

// The tunnel's local end, "host:port".
std::string tunnel_end();

// ssh's options for the device at `address`, port `ssh_port`.
std::vector<std::string> ssh_options(const Settings& s, const std::string& address, int ssh_port);

}  // namespace launcher
