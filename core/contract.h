// What the tool and its tunnel launcher agree on, and what their callers rely
// on: where the launcher lies, the text by which it reports a failure, where
// the tunnel it opens answers and the line that says so. The programs take
// these from here, and nowhere else spells them. A test spells out what it
// checks, as the caller sees it, and takes from here what only sets up its
// case (docs/testing.md, "Values the programs share").
#pragma once

#include <string>

namespace contract {

// The launcher, "LaunchLocalSSHTunnel <address> <port> <password>", lies in
// the folder sshclient of the tool's working directory.
inline constexpr char LAUNCHER_FOLDER[] = "sshclient";
#ifdef _WIN32
inline constexpr char LAUNCHER_FILE[] = "LaunchLocalSSHTunnel.exe";
inline constexpr char PATH_SEPARATOR = '\\';
#else
inline constexpr char LAUNCHER_FILE[] = "LaunchLocalSSHTunnel";
inline constexpr char PATH_SEPARATOR = '/';
#endif

// The launcher's path in `directory`, joined as plain text: nothing is
// normalised, so the path shows the directory exactly as it was given.
inline std::string launcher_path(const std::string& directory)
{
    return directory + PATH_SEPARATOR + LAUNCHER_FOLDER + PATH_SEPARATOR + LAUNCHER_FILE;
}

// Begins the line the launcher writes to standard error when it fails; the
// tool judges the launcher by nothing else. Misspelt, as every launcher
// writes it.
inline constexpr char LAUNCHER_FAILURE[] = "Unhandeled exception";

// Where the tunnel makes the camera's web page answer.
inline constexpr char TUNNEL_HOST[] = "127.0.0.1";
inline constexpr int TUNNEL_PORT = 8081;

inline std::string camera_page()
{
    return std::string("http://") + TUNNEL_HOST + ":" + std::to_string(TUNNEL_PORT) + "/";
}

// The first line of the launcher's standard output once the tunnel is open
// and the camera page has answered through it.
inline std::string tunnel_open_line()
{
    return "Tunnel open: the camera page answers on " + camera_page();
}

}  // namespace contract
