// Linux (POSIX): the tunnel's local end.
#include "local_port.h"

#include "posix.h"

#include <algorithm>
#include <chrono>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace process {
std::string reserved_port_reason(int port)
{
    return "this user may not listen on 127.0.0.1:" + std::to_string(port) +
           " (the system keeps ports below net.ipv4.ip_unprivileged_port_start for root)";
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

Exchange exchange(int port, const std::string& request, std::size_t enough, Deadline deadline)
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
