// Finding a program by name in the folders of PATH, as the tool finds ping
// and the tunnel launcher finds ssh and ssh-keygen.
#pragma once

#include <string>

// The first file `name` (on Windows `name`.exe) in an absolute folder of
// PATH that may be run, or empty when there is none. An empty or relative
// entry ("", "." or "bin") stands for the working directory, which may be
// anybody's, where a planted program would run in place of the system's: such
// entries are skipped. A Windows entry may be in double quotes. With PATH
// unset, Linux searches the system's default folders; Windows none.
std::string find_on_path(const std::string& name);
