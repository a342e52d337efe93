// Windows: the tunnel's local end, 127.0.0.1:<port>, through Windows
// sockets, and which process listens there.
#include "local_port.h"

#include "windows_internal.h"

#include <winsock2.h>
#include <iphlpapi.h>

#include <chrono>
#include <vector>

namespace process {
namespace {

// Winsock, started once for the life of the process.
void use_winsock()
{
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started)
        throw std::runtime_error("cannot start Windows sockets");
}

// True when something accepts a connection on 127.0.0.1:`port` within
// `wait_ms`. Windows retries a refused connection for about a second, so a
// free port is only known by the time running out.
bool accepts(int port, int wait_ms)
{
    use_winsock();
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        fail("cannot create a socket");
    u_long nonblocking = 1;
    ioctlsocket(s, FIONBIO, &nonblocking);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool connected = connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (!connected && WSAGetLastError() == WSAEWOULDBLOCK) {
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        timeval wait{0, wait_ms * 1000};
        connected = select(0, nullptr, &writable, &failed, &wait) > 0 && FD_ISSET(s, &writable);
    }
    closesocket(s);
    return connected;
}

// Whether 127.0.0.1:`port` can be bound: 0, or the socket error.
int bind_error(int port)
{
    use_winsock();
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        fail("cannot create a socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int error = bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0 : WSAGetLastError();
    closesocket(s);
    return error;
}

}  // namespace

// "Tunnel up": ssh itself listens on 127.0.0.1:`port` (or on all addresses);
// another program may have taken the port since it was found free. Wine
// before 9 names the owner of no socket (0); there a listener that accepts
// is all that can be known.
bool ssh_listens(int port, DWORD ssh)
{
    std::vector<char> table;
    DWORD size = 0;
    DWORD result = ERROR_INSUFFICIENT_BUFFER;
    while (result == ERROR_INSUFFICIENT_BUFFER) {
        table.resize(size);
        result = GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size, FALSE, AF_INET,
                                     TCP_TABLE_OWNER_PID_LISTENER, 0);
    }
    if (result != NO_ERROR)
        return false;
    const auto rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.data());
    bool owner_unknown = false;
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID& row = rows->table[i];
        if (ntohs(static_cast<u_short>(row.dwLocalPort)) != port ||
            (row.dwLocalAddr != htonl(INADDR_LOOPBACK) && row.dwLocalAddr != htonl(INADDR_ANY)))
            continue;
        if (row.dwOwningPid == ssh)
            return true;
        owner_unknown = owner_unknown || row.dwOwningPid == 0;
    }
    return owner_unknown && accepts(port, 100);
}

std::string reserved_port_reason(int port)
{
    return "127.0.0.1:" + std::to_string(port) +
           " is reserved by Windows (a port range kept for Hyper-V, WSL or Docker), so no program may listen on "
           "it; `netsh int ipv4 show excludedportrange protocol=tcp` lists the reserved ranges";
}

// Asked first: a listener on all addresses may not stop a bind to
// 127.0.0.1 on Windows, but it still takes the connections. Then bound:
// Windows denies access to a port in a range it keeps (Hyper-V, WSL,
// Docker), which no program holds and ssh could not take either.
bool local_port_in_use(int port)
{
    if (accepts(port, 250))
        return true;
    const int error = bind_error(port);
    if (error == WSAEACCES)
        refuse(reserved_port_reason(port));
    return error == WSAEADDRINUSE;
}

Exchange exchange(int port, const std::string& request, std::size_t enough, Deadline deadline, long)
{
    use_winsock();
    Exchange result;
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        fail("cannot create a socket");
    struct Closing {
        SOCKET s;
        ~Closing() { closesocket(s); }
    } closing{s};
    u_long nonblocking = 1;
    ioctlsocket(s, FIONBIO, &nonblocking);
    // Waits until the socket is ready to write (or has failed) or to read;
    // false when time ran out.
    const auto ready = [&](bool writing) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        fd_set wanted, failed;
        FD_ZERO(&wanted);
        FD_ZERO(&failed);
        FD_SET(s, &wanted);
        FD_SET(s, &failed);
        timeval wait{static_cast<long>(left.count() / 1000000), static_cast<long>(left.count() % 1000000)};
        return select(0, writing ? nullptr : &wanted, writing ? &wanted : nullptr, &failed, &wait) > 0;
    };
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (WSAGetLastError() != WSAEWOULDBLOCK || !ready(true))
            return result;
        int error = 0;
        int size = sizeof error;
        if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0 || error != 0) {
            result.closed = true;
            return result;
        }
    }
    for (std::size_t sent = 0; sent < request.size();) {
        const int n = send(s, request.data() + sent, static_cast<int>(request.size() - sent), 0);
        if (n > 0)
            sent += static_cast<std::size_t>(n);
        else if (WSAGetLastError() != WSAEWOULDBLOCK) {
            result.closed = true;
            return result;
        } else if (!ready(true))
            return result;
    }
    while (result.received.size() < enough) {
        char buffer[512];
        const int n = recv(s, buffer, sizeof buffer, 0);
        if (n > 0) {
            result.received.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || WSAGetLastError() != WSAEWOULDBLOCK) {
            result.closed = true;
            break;
        } else if (!ready(false)) {
            break;
        }
    }
    return result;
}

}  // namespace process
