// Reachability of a device, by the system's ping command.
#pragma once

#include <QString>

// `ip` with every dot-separated group of digits written without leading
// zeros ("01.002.3.4" gives "1.2.3.4"). ping and ssh read a group with a
// leading zero as octal, while the operator means decimal. Any other text
// comes back unchanged.
QString decimal_address(const QString& ip);

// Sends `ping_count` echo requests to `ip` with the system's ping and tells
// whether a reply came back; writes the outcome to the console with `ip` as
// typed. A ping that cannot be started counts as no reply.
bool ping(const QString& ip, int ping_count = 2);
