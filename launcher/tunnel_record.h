// The record of the tunnel that the launcher opened last: the next run ends
// that ssh before it opens its own, since only one can listen on the
// tunnel's local port.
#pragma once

namespace process {

// Ends the tunnel that this launcher opened last, if that ssh still runs and
// still is the same process, and waits until its local port is released.
// Nothing happens when there is none.
void close_previous_tunnel(int local_port);

// Records this run's tunnel for close_previous_tunnel() of a later run, in a
// new file moved into place; refuses with the reason when it cannot be
// written (a full disk).
void record_tunnel();

}  // namespace process
