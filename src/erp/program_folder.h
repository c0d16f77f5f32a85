// The folder of the running program, where "Conexion.ini" and the log files live.
// Tests point it elsewhere with setProgramFolder; every reader sees the change at once.
#pragma once

#include <string>
#include <string_view>

namespace erp {

// Without a trailing separator.
std::string programFolder();
// An empty path restores the folder of the executable.
void setProgramFolder(std::string folder);
// A path a setting names: as it stands when absolute or empty, else below the program folder.
std::string programPath(std::string_view path);

}  // namespace erp
