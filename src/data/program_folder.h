// The folder of the running program, where "Conexion.ini" and the log files live.
// Tests point it elsewhere with setProgramFolder; every reader sees the change at once.
#pragma once

#include <string>

namespace data {

// Without a trailing separator.
std::string programFolder();
// An empty path restores the folder of the executable.
void setProgramFolder(std::string folder);

}  // namespace data
