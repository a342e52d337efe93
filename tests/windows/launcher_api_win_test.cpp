// Checks what the Windows launcher's own functions tell the launcher where
// its output does not show it: who answered the page check (exchange, and
// the rows of the TCP table it reads), this run's tunnel's ssh.exe
// (tunnel_pid, tunnel_running) and the known_hosts file written through to
// the disk (sync_known_hosts). Linked with the launcher's code; the stand-in
// ssh.exe (fake_ssh.cpp) opens the tunnel and starts this program as its
// askpass program. The stand-in listens on 127.0.0.1:8081, so ctest runs it
// in a network namespace of its own.
//   launcher_api_win_test <folder of the stand-in ssh.exe>
#include "check.h"
#include "files.h"

#include "local_port.h"
#include "password.h"
#include "ssh_process.h"
#include "trusted.h"
#include "windows_internal.h"

#include "contract.h"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using checks::check;
using files::slurp;
using win32::Handle;

// Kept in network byte order, as both the TCP table's rows and sockaddr_in hold addresses, so it
// is compared and copied without a further conversion.
const DWORD loopback = htonl(INADDR_LOOPBACK);

// Builds one made-up row of the table. Addresses are passed in network order, ports in host order;
// a listening row passes 0 for the remote end it does not have.
MIB_TCPROW_OWNER_PID tcp_row(DWORD state, DWORD local_address, int local_port, DWORD remote_address, int remote_port,
                             DWORD owner)
{
    MIB_TCPROW_OWNER_PID row{};
    row.dwState = state;
    row.dwLocalAddr = local_address;
    // The table keeps a port in network order in the low 16 bits of a DWORD: 8081 is 0x1F91, which
    // a little-endian machine stores as 0x911F.
    row.dwLocalPort = htons(static_cast<u_short>(local_port));
    row.dwRemoteAddr = remote_address;
    row.dwRemotePort = htons(static_cast<u_short>(remote_port));
    row.dwOwningPid = owner;
    return row;
}

// Our connection, from 127.0.0.1:50000 to the tunnel's 127.0.0.1:8081.
constexpr int tunnel_port = contract::TUNNEL_PORT, our_port = 50000;
// Made-up process ids. The rows are handed to server_end_owned as data, so no such processes need
// to exist; the ids only have to differ from each other and from 0.
constexpr DWORD ssh = 1200, us = 1300, other = 1400;
MIB_TCPROW_OWNER_PID listener(DWORD owner)
{
    return tcp_row(MIB_TCP_STATE_LISTEN, loopback, tunnel_port, 0, 0, owner);
}
// The connection as its server sees it: 8081 is the local port and the client's port the remote
// one. Another `client_port` makes it a different connection to the same tunnel.
MIB_TCPROW_OWNER_PID server_end(DWORD owner, int client_port = our_port, DWORD state = MIB_TCP_STATE_ESTAB)
{
    return tcp_row(state, loopback, tunnel_port, loopback, client_port, owner);
}
// The mirror image of server_end: the same two ports with local and remote swapped. Both rows are
// in the table at once because both ends are on this machine.
MIB_TCPROW_OWNER_PID our_end(DWORD owner)
{
    return tcp_row(MIB_TCP_STATE_ESTAB, loopback, our_port, loopback, tunnel_port, owner);
}

// `server` is the process id asked about, and `owned` is whether server_end_owned must say that
// this process holds the server end of our connection.
struct RowsCase {
    const char* name;
    std::vector<MIB_TCPROW_OWNER_PID> rows;
    DWORD server;
    bool owned;
};

// The address, both ports and the state must all fit before the owner counts. With server_end(ssh,
// 50001) and server_end(other, 50000), ssh does own an end on 8081, but not the one facing our
// port 50000, so the answer is false. An owner of 0 on the fitting row is accepted, except when
// the server asked about is itself 0.
const std::vector<RowsCase> rows_cases = {
    {"server end ssh's", {listener(ssh), server_end(ssh), our_end(us)}, ssh, true},
    {"server end another program's", {listener(ssh), server_end(other), our_end(us)}, ssh, false},
    {"server end's owner 0: closed already, or wine before 9", {listener(ssh), server_end(0), our_end(us)}, ssh, true},
    {"only the listener ssh's, no server end", {listener(ssh), our_end(us)}, ssh, false},
    {"another connection's server end ssh's", {server_end(ssh, our_port + 1), server_end(other), our_end(us)}, ssh, false},
    {"our own end taken for the server end", {server_end(other), our_end(us)}, us, false},
    {"server end on another address",
     {tcp_row(MIB_TCP_STATE_ESTAB, htonl(0x7f000002), tunnel_port, loopback, our_port, ssh), our_end(us)},
     ssh,
     false},
    {"an earlier connection's ends waiting beside ours",
     {server_end(0, our_port, MIB_TCP_STATE_TIME_WAIT), server_end(ssh), our_end(us)},
     ssh,
     true},
    {"no tunnel (server 0)", {listener(0), server_end(0), our_end(0)}, 0, false},
};

// A socket bound to a port of 127.0.0.1 that the system chose: `port`.
SOCKET bound_socket(int& port)
{
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = loopback;
    int size = sizeof address;
    // sin_port is still 0 here, which lets the system choose the port; getsockname then reads back
    // which one it was.
    bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
    return s;
}

SOCKET listening_socket(int& port)
{
    const SOCKET s = bound_socket(port);
    // The backlog completes connections before anybody calls accept. A client can therefore
    // connect from the same thread that accepts afterwards, and OwnServer's thread may reach its
    // accept late.
    listen(s, 4);
    return s;
}

// A web server of the test's own on 127.0.0.1:port: answers one request and
// holds its end of the connection until the client closes it.
class OwnServer {
public:
    // The initialisers run in the order the members are declared: port_ is zeroed,
    // listening_socket then fills it in, and the thread starts last because serve() reads
    // listener_ at once.
    OwnServer() : listener_(listening_socket(port_)), thread_([this] { serve(); }) {}
    // If a client did connect, join() returns only after that client has closed its end, so the
    // exchange must be over before this object goes.
    ~OwnServer()
    {
        closesocket(listener_);  // ends an accept still waiting
        thread_.join();
    }
    OwnServer(const OwnServer&) = delete;
    OwnServer& operator=(const OwnServer&) = delete;
    int port() const { return port_; }

private:
    void serve()
    {
        // Accepts once only, so each check that needs this server makes a new one.
        const SOCKET connection = accept(listener_, nullptr, nullptr);
        if (connection == INVALID_SOCKET)
            return;
        std::string request;
        char buffer[512];
        // The end of the headers is looked for in all the text so far, so a blank line split over
        // two reads is still found. It is tested before recv, which would otherwise wait for bytes
        // that the client does not send.
        for (int n; request.find("\r\n\r\n") == std::string::npos && (n = recv(connection, buffer, sizeof buffer, 0)) > 0;)
            request.append(buffer, static_cast<std::size_t>(n));
        const std::string answer = "HTTP/1.0 200 OK\r\n\r\n";
        send(connection, answer.data(), static_cast<int>(answer.size()), 0);
        // Blocks until recv returns 0 (the client closed) or an error. Until then this end stays
        // established, so its row in the TCP table still has an owner to name.
        while (recv(connection, buffer, sizeof buffer, 0) > 0) {
        }
        closesocket(connection);
    }

    // Keep this order of declaration: listener_ is made by a call that writes port_, and thread_
    // uses listener_.
    int port_ = 0;
    SOCKET listener_;
    std::thread thread_;
};

// Whether this system names the process that holds an open connection's
// end (wine before 9 may name none).
bool names_connection_owners()
{
    int port = 0;
    const SOCKET listener = listening_socket(port);
    const SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = loopback;
    // accept is called only after connect succeeded; with no connection waiting it would block for
    // ever.
    const SOCKET server = connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
                              ? accept(listener, nullptr, nullptr)
                              : INVALID_SOCKET;
    bool named = false;
    // Only the accepted end matches: the listener has the same local port but another state, and
    // the client's end has a local port of its own. The sockets are closed after this loop, since
    // closing them earlier would change the state looked for.
    for (const auto& row : process::tcp_rows(TCP_TABLE_OWNER_PID_ALL))
        if (ntohs(static_cast<u_short>(row.dwLocalPort)) == port && row.dwState == MIB_TCP_STATE_ESTAB)
            named = server != INVALID_SOCKET && row.dwOwningPid == GetCurrentProcessId();
    for (const SOCKET s : {server, client, listener})
        closesocket(s);
    return named;
}

// A port of 127.0.0.1 that nothing listens on (just let go of by us).
int free_port()
{
    int port = 0;
    // The socket was bound but never listened, so a connection to this port is refused once it is
    // closed.
    closesocket(bound_socket(port));
    return port;
}

// A deadline is a fixed point in time, so it is computed anew for each call; one shared value
// would leave later checks less than 30 seconds.
process::Deadline soon()
{
    return std::chrono::steady_clock::now() + std::chrono::seconds(30);
}

// Ends with the blank line that OwnServer::serve waits for. The Host line names the tunnel's port
// even when the request goes to OwnServer, which does not read it.
const std::string page_request = std::string("GET / HTTP/1.0\r\nHost: ") + contract::TUNNEL_HOST + ":" +
                                 std::to_string(contract::TUNNEL_PORT) + "\r\nConnection: close\r\n\r\n";

// What is wrong with a page check's outcome.
std::string exchange_problem(const process::Exchange& e, bool connected, bool from_server)
{
    // The first difference found is the one reported, and an empty string means a pass. What was
    // received is looked at only where a connection was expected.
    if (e.connected != connected)
        return e.connected ? "connected" : "not connected";
    if (connected && e.received.rfind("HTTP/", 0) != 0)
        return "received <" + e.received + ">";
    if (e.from_server != from_server)
        return from_server ? "not taken as the server's answer" : "taken as the server's answer";
    return {};
}

std::string tunnel_state_problem(long pid, bool running)
{
    if (process::tunnel_pid() != pid)
        return "tunnel_pid() is " + std::to_string(process::tunnel_pid()) + ", not " + std::to_string(pid);
    if (process::tunnel_running() != running)
        return running ? "tunnel_running() says it does not run" : "tunnel_running() says it runs";
    return {};
}

struct Fixture {
    fs::path scratch, log;
    std::string ssh;
    int starts = 0;

    // The stand-in's id at its latest start.
    long ssh_pid() const { return std::atol(slurp(log / ("pid." + std::to_string(starts))).c_str()); }

    // Opens a tunnel through the stand-in, which acts by `mode` (FAKE_SSH).
    process::SshResult open(const wchar_t* mode)
    {
        // The mode goes into this process's own environment, where it stays until the next open()
        // replaces it.
        SetEnvironmentVariableW(L"FAKE_SSH", mode);
        ++starts;
        // The -L text spells out 8081 by itself, so it must be changed together with
        // contract::TUNNEL_PORT.
        return process::open_tunnel(ssh, {"-N", "-p", "22", "-L", "127.0.0.1:8081:127.0.0.1:80"}, "root@127.0.0.1", "pw",
                                    std::string(32, 'a'), contract::TUNNEL_PORT, soon(), "");
    }
    // Lets the stand-in's tunnel end on its own and waits until it has.
    bool let_ssh_end()
    {
        std::ofstream(log / "release").close();
        const Handle process(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(ssh_pid())));
        const bool ended = process.h && WaitForSingleObject(process.h, 60000) == WAIT_OBJECT_0;
        std::error_code ignored;
        fs::remove(log / "release", ignored);
        return ended;
    }
};

}  // namespace

// Plays two parts. With the askpass variable set and at most one argument it answers one password
// request and exits; otherwise it runs the checks. The askpass part comes first, before the
// scratch folder is wiped, because it runs while the checks are using that folder.
int wmain(int argc, wchar_t** argv)
{
    // Started by the stand-in ssh as its askpass program.
    if (const char* askpass = std::getenv(process::askpass_variable); askpass && argc <= 2) {
        const std::string request = askpass;
        // The text is split at its first colon, so the second part may hold colons itself. Without
        // a colon, npos + 1 wraps to 0 and both parts are the whole text.
        const std::size_t colon = request.find(':');
        return process::run_askpass_helper(request.substr(0, colon), request.substr(colon + 1),
                                           argc == 2 ? files::utf8(argv[1]) : std::string());
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: launcher_api_win_test <folder of the stand-in ssh.exe>\n");
        return 2;
    }
    WSADATA winsock;
    WSAStartup(MAKEWORD(2, 2), &winsock);

    check("page check's connection: which row of the TCP table is its server end, and whose", [] {
        std::string problems;
        for (const auto& c : rows_cases) {
            const bool owned = process::server_end_owned(c.rows, tunnel_port, loopback, our_port, c.server);
            if (owned != c.owned)
                problems += std::string("\n    ") + c.name + ": " + (owned ? "owned" : "not owned");
        }
        return problems;
    });

    Fixture f;
    f.scratch = fs::temp_directory_path() / "quorvel launcher api test";
    f.log = f.scratch / "log";
    // `starts` begins at 0 in every run, so pid files left by an earlier run would be read as this
    // run's.
    fs::remove_all(f.scratch);
    fs::create_directories(f.log);
    fs::create_directories(f.scratch / "appdata");
    f.ssh = (fs::path(argv[1]) / "ssh.exe").u8string();
    SetEnvironmentVariableW(L"FAKE_SSH_LOG", f.log.c_str());
    SetEnvironmentVariableW(L"LOCALAPPDATA", (f.scratch / "appdata").c_str());

    // Has to come before the first open(): the tunnel's id is state of this process, and 0 is
    // expected only while nothing has set it.
    check("before any tunnel: no ssh id, nothing runs", [] { return tunnel_state_problem(0, false); });

    check("ssh that fails: no tunnel, no ssh id", [&] {
        const auto result = f.open(L"fail:ssh: connect to host 127.0.0.1 port 22: Connection refused");
        return result.tunnel_up ? "tunnel up" : tunnel_state_problem(0, false);
    });

    check("tunnel up: its ssh.exe's id, running; ended by end_tunnel: none", [&] {
        const auto result = f.open(L"");
        if (!result.tunnel_up)
            return "no tunnel: " + result.err;
        if (auto problem = tunnel_state_problem(f.ssh_pid(), true); !problem.empty())
            return problem;
        // The handle is opened before end_tunnel so that it refers to this very process;
        // afterwards the id might no longer lead to it. The wait of 0 below demands that ssh has
        // ended by the time end_tunnel returns.
        const Handle ssh(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(f.ssh_pid())));
        process::end_tunnel();
        if (ssh.h && WaitForSingleObject(ssh.h, 0) == WAIT_TIMEOUT)
            return std::string("ssh still runs");
        return tunnel_state_problem(0, false);
    });

    // Which process answered: the tunnel's ssh (which closes its end right
    // after answering, as ssh does once the web server has closed), or
    // another one (a server of the test's own, which holds its end).
    const bool owners_named = names_connection_owners();
    // Only has to differ from this process's id, which is the real owner of OwnServer's end; no
    // process with this id is needed.
    const long another_pid = static_cast<long>(GetCurrentProcessId()) + 4;
    // `server` is a function because the cases are listed before the tunnel is opened:
    // tunnel_pid() must be read when the case runs.
    struct ExchangeCase {
        const char* name;
        bool own_server;  // else the tunnel
        std::function<long()> server;
        bool from_server, needs_owners;
    };
    const std::vector<ExchangeCase> exchange_cases = {
        {"the tunnel's ssh answers", false, [] { return process::tunnel_pid(); }, true, false},
        {"no tunnel named (0)", false, [] { return 0L; }, false, false},
        {"a server that holds its end answers", true, [] { return static_cast<long>(GetCurrentProcessId()); }, true, false},
        {"another process than the one named answers", true, [&] { return another_pid; }, false, true},
    };
    // One tunnel serves the checks from here to the one where ssh ends on its own, so none in
    // between may end it. Each check that needs it reports its failure to open.
    const auto tunnel = f.open(L"");
    for (const auto& c : exchange_cases) {
        const std::string name = std::string("page check: ") + c.name;
        // Where the owner is given as 0, the row counts as the named server's (see rows_cases), so
        // a wrong process could not be told apart.
        if (c.needs_owners && !owners_named) {
            checks::skip(name, "this system does not name the process that holds a connection (wine before 9)");
            continue;
        }
        check(name, [&] {
            if (!tunnel.tunnel_up)
                return "no tunnel: " + tunnel.err;
            if (!c.own_server)
                return exchange_problem(process::exchange(contract::TUNNEL_PORT, page_request, 5, soon(), c.server()), true,
                                        c.from_server);
            const OwnServer own;
            return exchange_problem(process::exchange(own.port(), page_request, 5, soon(), c.server()), true,
                                    c.from_server);
        });
    }
    check("page check: nothing listens", [] {
        // The tunnel's ssh still runs and is named here, which shows that a live server id alone
        // does not make an exchange count as answered by it.
        return exchange_problem(process::exchange(free_port(), page_request, 5, soon(), process::tunnel_pid()), false,
                                false);
    });
    check("tunnel's ssh ended on its own: not running, the same id", [&] {
        if (!tunnel.tunnel_up)
            return "no tunnel: " + tunnel.err;
        const long pid = f.ssh_pid();
        if (!f.let_ssh_end())
            return std::string("the stand-in did not end");
        // Read before end_tunnel, which resets the id to 0. The expected id was likewise taken
        // while ssh still ran.
        const std::string problem = tunnel_state_problem(pid, false);
        process::end_tunnel();
        return problem;
    });

    // Writing known_hosts through to the disk: refused with the reason when
    // the file cannot be opened for it; another writer that shares it does
    // not stand in the way.
    const fs::path known_hosts = f.scratch / "hosts" / "known_hosts";
    const std::string key_line = "[127.0.0.1]:22 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIKey\n";
    struct SyncCase {
        const char* name;
        std::function<bool()> make_it_so;  // false: could not be set up
        bool refused;
    };
    // Lives outside the cases so that the file stays open after the set-up function returns,
    // through the call to sync_known_hosts.
    Handle writer;
    const std::vector<SyncCase> sync_cases = {
        {"a file ssh wrote", [] { return true; }, false},
        {"held open by another writer that shares it",
         [&] {
             const HANDLE h = CreateFileW(known_hosts.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, 0, nullptr);
             // CreateFileW reports failure as INVALID_HANDLE_VALUE, not null; it is turned into
             // null, which is what the next line tests.
             writer.h = h == INVALID_HANDLE_VALUE ? nullptr : h;
             return writer.h != nullptr;
         },
         false},
        {"missing", [&] { return fs::remove(known_hosts); }, true},
        {"a folder in its place", [&] { return fs::remove(known_hosts) && fs::create_directory(known_hosts); }, true},
    };
    check("known_hosts synced: refused with the reason when it cannot be written", [&] {
        std::string problems;
        for (const auto& c : sync_cases) {
            // Each case starts from a fresh file, because the set-up of an earlier one may have
            // removed it or put a folder in its place.
            fs::remove_all(known_hosts.parent_path());
            fs::create_directories(known_hosts.parent_path());
            // The unnamed stream is closed at the end of this statement, so the bytes are in the
            // file before the sync. Binary mode keeps "\n" from becoming "\r\n", which would not
            // equal key_line later.
            std::ofstream(known_hosts, std::ios::binary) << key_line;
            if (!c.make_it_so()) {
                problems += std::string("\n    ") + c.name + ": could not set it up";
                continue;
            }
            std::string refusal;
            try {
                process::sync_known_hosts(known_hosts.u8string());
            } catch (const std::exception& e) {
                refusal = e.what();
            }
            // Closed whether or not the call threw; a handle left open would hinder the removal of
            // the folder in the next round.
            writer.close();
            const std::string reason = "cannot write the known_hosts file " + known_hosts.u8string() + " to the disk";
            std::string problem;
            // The reason may stand anywhere in the message, which leaves room for the system's own
            // error text. An empty `refusal` means that nothing was thrown.
            if (c.refused && refusal.find(reason) == std::string::npos)
                problem = refusal.empty() ? "not refused" : "refused with <" + refusal + ">";
            else if (!c.refused && !refusal.empty())
                problem = "refused: " + refusal;
            else if (!c.refused && slurp(known_hosts) != key_line)
                problem = "the file changed: <" + slurp(known_hosts) + ">";
            if (!problem.empty())
                problems += std::string("\n    ") + c.name + ": " + problem;
        }
        return problems;
    });

    std::error_code ignored;
    // Errors are ignored here: a file still in use must not turn finished checks into a failure.
    fs::remove_all(f.scratch, ignored);
    return checks::finish();
}
