// The known_hosts file's text, made ready before ssh reads it and appends to
// it.
#include "system.h"
#include "trusted.h"

#include <filesystem>
#include <fstream>
#include <iterator>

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
        refuse("the known_hosts file " + known_hosts +
               " holds bytes that are not text (NUL), as a damaged file does, so the host keys recorded in it cannot "
               "be trusted; no password was sent. Put back a copy of it, or move it aside to record each device's "
               "key anew");
    if (text.empty() || text.back() == '\n')
        return;
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << '\n';
    out.close();
    if (!out)
        refuse("cannot end the last line of the known_hosts file " + known_hosts +
               " (is its disk full?); free some disk space, then try again");
    sync_known_hosts(known_hosts);
}

}  // namespace process
