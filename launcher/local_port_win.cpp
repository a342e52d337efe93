// Windows: the tunnel's local end, 127.0.0.1:<port>, through Windows
// sockets, and which process listens there.
#include "local_port.h"

#include "contract.h"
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
        refuse(Reason::system_refused, {"start Windows sockets"});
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

// A port as the TCP table gives it: in network order, in the low 16 bits.
int port_of(DWORD port_field)
{
    return ntohs(static_cast<u_short>(port_field));
}

}  // namespace

// The IPv4 rows of the system's TCP table of `kind`; none when it cannot be
// read.
std::vector<MIB_TCPROW_OWNER_PID> tcp_rows(TCP_TABLE_CLASS kind)
{
    std::vector<char> table;
    DWORD size = 0;
    DWORD result = ERROR_INSUFFICIENT_BUFFER;
    while (result == ERROR_INSUFFICIENT_BUFFER) {
        table.resize(size);
        result = GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size, FALSE, AF_INET, kind, 0);
    }
    if (result != NO_ERROR)
        return {};
    const auto rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.data());
    return {rows->table, rows->table + rows->dwNumEntries};
}

// "Tunnel up": ssh itself listens on 127.0.0.1:`port` (or on all addresses);
// another program may have taken the port since it was found free. Wine
// before 9 names the owner of no socket (0); there a listener that accepts
// is all that can be known.
bool ssh_listens(int port, DWORD ssh)
{
    bool owner_unknown = false;
    for (const MIB_TCPROW_OWNER_PID& row : tcp_rows(TCP_TABLE_OWNER_PID_LISTENER)) {
        if (port_of(row.dwLocalPort) != port ||
            (row.dwLocalAddr != htonl(INADDR_LOOPBACK) && row.dwLocalAddr != htonl(INADDR_ANY)))
            continue;
        if (row.dwOwningPid == ssh)
            return true;
        owner_unknown = owner_unknown || row.dwOwningPid == 0;
    }
    return owner_unknown && accepts(port, 100);
}

// Our connection is a row of the table at each end: ours, from our address
// and port to 127.0.0.1:`port`, and the server's, the other way round; the
// listener and other connections to the port have other remote ends. Owner
// 0 names no process: wine before 9 names none, and on Windows a server end
// that its program has closed already (as ssh closes it once the web server
// has answered and closed) belongs to none. That is taken for `server`, as
// nothing else is known; a server end of another process is not.
bool server_end_owned(const std::vector<MIB_TCPROW_OWNER_PID>& rows, int port, DWORD our_address, int our_port,
                      DWORD server)
{
    bool by_server = false, unknown = false, by_another = false;
    for (const MIB_TCPROW_OWNER_PID& row : rows) {
        if (row.dwLocalAddr != htonl(INADDR_LOOPBACK) || port_of(row.dwLocalPort) != port ||
            row.dwRemoteAddr != our_address || port_of(row.dwRemotePort) != our_port)
            continue;
        by_server = by_server || row.dwOwningPid == server;
        unknown = unknown || row.dwOwningPid == 0;
        by_another = by_another || (row.dwOwningPid != server && row.dwOwningPid != 0);
    }
    return server != 0 && (by_server || unknown) && !by_another;
}

ReasonText reserved_port_reason(int port)
{
    return launcher::reason(Reason::port_reserved_windows,
                            {std::string(contract::TUNNEL_HOST) + ":" + std::to_string(port)},
                            " (a port range kept for Hyper-V, WSL or Docker), so no program may listen on it; `netsh "
                            "int ipv4 show excludedportrange protocol=tcp` lists the reserved ranges");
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

Exchange exchange(int port, const std::string& request, std::size_t enough, Deadline deadline, long server)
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
    result.connected = true;
    // Sends the request and reads the answer; returns early when the other
    // end closes or time runs out.
    const auto talk = [&] {
        for (std::size_t sent = 0; sent < request.size();) {
            const int n = send(s, request.data() + sent, static_cast<int>(request.size() - sent), 0);
            if (n > 0)
                sent += static_cast<std::size_t>(n);
            else if (WSAGetLastError() != WSAEWOULDBLOCK) {
                result.closed = true;
                return;
            } else if (!ready(true))
                return;
        }
        while (result.received.size() < enough) {
            char buffer[512];
            const int n = recv(s, buffer, sizeof buffer, 0);
            if (n > 0) {
                result.received.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || WSAGetLastError() != WSAEWOULDBLOCK) {
                result.closed = true;
                return;
            } else if (!ready(false)) {
                return;
            }
        }
    };
    talk();
    // Asked while the connection is still open, so that its server end is
    // in the table.
    sockaddr_in ours{};
    int size = sizeof ours;
    result.from_server = server > 0 && getsockname(s, reinterpret_cast<sockaddr*>(&ours), &size) == 0 &&
                         server_end_owned(tcp_rows(TCP_TABLE_OWNER_PID_ALL), port, ours.sin_addr.s_addr,
                                          ntohs(ours.sin_port), static_cast<DWORD>(server));
    return result;
}

}  // namespace process
