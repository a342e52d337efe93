// The tunnel's local end, 127.0.0.1:<port>: whether it is free for ssh, and
// talking to whatever answers there.
#pragma once

#include "system.h"

#include <cstddef>
#include <string>

namespace process {

// True when 127.0.0.1:`port` is taken by a listener, so ssh could not take it.
// Refuses with reserved_port_reason() when the system lets no program
// listen there.
bool local_port_in_use(int port);

// Why ssh was denied listening on 127.0.0.1:`port`.
ReasonText reserved_port_reason(int port);

struct Exchange {
    std::string received;
    bool closed = false;  // the other end closed or refused the connection; else time ran out
    bool connected = false;
    // The other end of the connection belonged to the process `server` while
    // it was open: the program that answered is that one and no other.
    bool from_server = false;
};

// Connects to 127.0.0.1:`port`, sends `request` and returns what comes back
// until `enough` bytes have come, the connection is closed or `deadline`;
// before it closes the connection, it finds out whether the process `server`
// holds its other end.
Exchange exchange(int port, const std::string& request, std::size_t enough, Deadline deadline, long server);

}  // namespace process
