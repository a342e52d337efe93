// Windows: the record of the last tunnel's ssh.exe, in the tool's data
// folder: its process id and creation time, which with its image name
// (ssh.exe) name that one process.
#include "tunnel_record.h"

#include "local_port.h"
#include "trusted.h"
#include "windows_internal.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace process {
namespace {

// The ssh.exe of the tunnel opened last, recorded because Windows' ssh has no
// control socket to ask it to exit. Process ids are reused, so its creation
// time and image name are checked too before it is ended.
std::filesystem::path record_file()
{
    return std::filesystem::u8path(data_dir()) / L"tunnel-process.txt";
}

bool is_ssh_image(HANDLE process)
{
    return same_name(std::filesystem::path(image_of(process)).filename().wstring(), L"ssh.exe");
}

}  // namespace

// Records `process` (of id `pid`) as the tunnel, in a new file moved into
// place; false when that cannot be written (a full disk).
bool write_record(DWORD pid, HANDLE process)
{
    auto written = record_file();
    written += L".new";
    std::error_code error;
    {
        std::ofstream out(written);
        out << pid << ' ' << creation_time(process) << '\n';
        out.close();
        if (!out)
            error = std::make_error_code(std::errc::no_space_on_device);
    }
    if (!error)
        std::filesystem::rename(written, record_file(), error);
    if (error) {
        std::error_code ignored;
        std::filesystem::remove(written, ignored);
    }
    return !error;
}

void forget_tunnel()
{
    std::error_code ignored;
    std::filesystem::remove(record_file(), ignored);
}

void forget_tunnel_of(HANDLE process)
{
    unsigned long pid = 0;
    std::uint64_t created = 0;
    if (std::ifstream(record_file()) >> pid >> created && pid == GetProcessId(process) && created == creation_time(process))
        forget_tunnel();
}

void close_previous_tunnel(int local_port)
{
    const auto file = record_file();
    unsigned long pid = 0;
    std::uint64_t created = 0;
    const bool recorded = static_cast<bool>(std::ifstream(file) >> pid >> created);
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    if (!recorded)
        return;
    const Handle process(
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
    if (!process.h || WaitForSingleObject(process.h, 0) != WAIT_TIMEOUT || creation_time(process.h) != created ||
        !is_ssh_image(process.h))
        return;
    TerminateProcess(process.h, 1);
    WaitForSingleObject(process.h, 5000);
    for (int i = 0; i < 20 && local_port_in_use(local_port); ++i)
        Sleep(100);
}

}  // namespace process
