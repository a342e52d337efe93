// The known_hosts file: its text made ready before ssh reads it and appends
// to it, and the devices recorded in it.
#include "known_hosts.h"

#include "contract.h"
#include "settings.h"
#include "ssh_process.h"
#include "system.h"
#include "trusted.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace process {

void prepare_known_hosts(const std::string& known_hosts)
{
    const auto path = std::filesystem::u8path(known_hosts);
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return;  // not there yet: ssh makes it
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    in.close();
    if (text.find('\0') != std::string::npos)
        refuse(Reason::known_hosts_damaged, {known_hosts},
               ", as a damaged file does, so the host keys recorded in it cannot be trusted, and no password was sent");
    if (text.empty() || text.back() == '\n')
        return;
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << '\n';
    out.close();
    if (!out)
        refuse(Reason::known_hosts_unended, {known_hosts}, " (is its disk full?)");
    sync_known_hosts(known_hosts);
}

}  // namespace process

namespace launcher {

std::string host_entry(const std::string& address, int port)
{
    return port == 22 ? address : "[" + address + "]:" + std::to_string(port);
}

std::vector<std::string> recorded_keys(const std::string& keygen, const std::string& known_hosts, const std::string& host)
{
    const auto listed = process::run(keygen, {"-l", "-F", host, "-f", known_hosts}, 20);
    std::vector<std::string> keys;
    std::istringstream lines(listed.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name, type, fingerprint;
        if (line.rfind('#', 0) != 0 && fields >> name >> type >> fingerprint && fingerprint.rfind("SHA256:", 0) == 0)
            keys.push_back(type + " " + fingerprint);
    }
    return keys;
}

std::string forget_command(const std::string& address, int port)
{
    // The launcher by the name the tool calls it (on Linux its entry program).
    std::string program = process::shown_path(
        (std::filesystem::u8path(executable_dir()) / contract::LAUNCHER_FILE).u8string());
    if (program.find_first_of(" \t") != std::string::npos)
        program = "\"" + program + "\"";
    return program + " --forget " + address + " " + std::to_string(port);
}

}  // namespace launcher
