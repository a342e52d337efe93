// Linux (POSIX): the tunnel's local end.
#include "local_port.h"

#include "contract.h"
#include "posix.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <vector>
#include <chrono>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace process {
namespace {

// Inodes of the sockets in /proc/net/tcp whose local end is
// 127.0.0.1:`port`, in the connection state `state` (hexadecimal, as there:
// "0A" listening; nullptr: any), and whose other end is
// 127.0.0.1:`remote_port` (0: any).
// A connection not yet accepted has inode 0: it belongs to nobody yet.
std::vector<unsigned long> tcp_sockets(int port, const char* state, int remote_port)
{
    char local[32], remote[32];
    // The kernel prints the address as the number its bytes make here.
    const unsigned loopback = htonl(INADDR_LOOPBACK);
    std::snprintf(local, sizeof local, "%08X:%04X", loopback, static_cast<unsigned>(port));
    std::snprintf(remote, sizeof remote, "%08X:%04X", loopback, static_cast<unsigned>(remote_port));
    std::vector<unsigned long> inodes;
    std::istringstream table(read_all("/proc/net/tcp"));
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, from, to, st, queues, timer, retransmits, uid, timeout;
        unsigned long inode = 0;
        if (fields >> slot >> from >> to >> st >> queues >> timer >> retransmits >> uid >> timeout >> inode &&
            from == local && (!state || st == state) && (remote_port == 0 || to == remote))
            inodes.push_back(inode);
    }
    return inodes;
}

// Whether the process `pid` holds a socket of inode `inode`.
bool holds_socket(pid_t pid, unsigned long inode)
{
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = opendir(folder.c_str());
    if (!fds)
        return false;
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    bool found = false;
    while (const dirent* entry = readdir(fds)) {
        char target[64];
        const ssize_t n = readlinkat(dirfd(fds), entry->d_name, target, sizeof target);
        found = n > 0 && wanted.compare(0, std::string::npos, target, static_cast<std::size_t>(n)) == 0;
        if (found)
            break;
    }
    closedir(fds);
    return found;
}

// Waits until the other end of our connection from 127.0.0.1:`our_port` to
// 127.0.0.1:`port` has been accepted, then says whether `server` holds it. A
// connection closed before it was seen accepted is nobody's that can be
// named.
bool accepted_by(int port, int our_port, pid_t server, Deadline deadline)
{
    for (;;) {
        const auto inodes = tcp_sockets(port, nullptr, our_port);
        if (inodes.empty())
            return false;
        if (inodes.front() != 0)
            return holds_socket(server, inodes.front());
        // Without an inode and no longer established: closed by whoever took it.
        if (tcp_sockets(port, "01", our_port).empty())
            return false;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        poll(nullptr, 0, 2);
    }
}

}  // namespace

bool listens(pid_t pid, int port)
{
    for (unsigned long inode : tcp_sockets(port, "0A", 0))
        if (inode != 0 && holds_socket(pid, inode))
            return true;
    return false;
}
ReasonText reserved_port_reason(int port)
{
    return launcher::reason(Reason::port_reserved, {std::string(contract::TUNNEL_HOST) + ":" + std::to_string(port)},
                            " (the system keeps ports below net.ipv4.ip_unprivileged_port_start for root)");
}

bool local_port_in_use(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        fail("cannot create a socket");
    // As ssh does for its listener, so that old connections in TIME_WAIT do
    // not count as busy; a live listener still does.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool busy = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno == EADDRINUSE;
    close(fd);
    return busy;
}

Exchange exchange(int port, const std::string& request, std::size_t enough, Deadline deadline, long server)
{
    Exchange result;
    const Fd connection(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!connection)
        fail("cannot create a socket");
    // Waits until the connection is ready for `events`; false when time ran out.
    const auto ready = [&](short events) {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd fd{connection.get(), events, 0};
            const int n = poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
            if (n > 0)
                return true;
            if (n < 0 && errno != EINTR)
                return false;
        }
    };
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        int error = errno;
        socklen_t size = sizeof error;
        if (error == EINPROGRESS &&
            (!ready(POLLOUT) || getsockopt(connection.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0))
            return result;
        if (error != 0 && error != EINPROGRESS) {
            result.closed = true;
            return result;
        }
    }
    result.connected = true;
    sockaddr_in ours{};
    socklen_t ours_size = sizeof ours;
    if (getsockname(connection.get(), reinterpret_cast<sockaddr*>(&ours), &ours_size) == 0)
        result.from_server = accepted_by(port, ntohs(ours.sin_port), static_cast<pid_t>(server), deadline);
    for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t n = send(connection.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (errno != EAGAIN && errno != EINTR) {
            result.closed = true;
            return result;
        } else if (errno == EAGAIN && !ready(POLLOUT)) {
            return result;
        }
    }
    while (result.received.size() < enough) {
        char buffer[512];
        const ssize_t n = recv(connection.get(), buffer, sizeof buffer, 0);
        if (n > 0) {
            result.received.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            result.closed = true;
            break;
        } else if (errno == EAGAIN && !ready(POLLIN)) {
            break;
        }
    }
    return result;
}

}  // namespace process
