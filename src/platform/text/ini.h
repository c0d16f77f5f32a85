// INI files read with the Windows profile rules: section and key names compared without
// regard to case, values trimmed of surrounding blanks, a missing key reading as the default.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace text {

class IniFile {
public:
    // A file that does not exist reads as empty. Bytes are taken as Windows-1252 and kept as UTF-8.
    static IniFile load(const std::string& path);
    static IniFile parse(std::string_view content);

    std::string read(std::string_view section, std::string_view key, std::string_view def = "") const;
    bool hasKey(std::string_view section, std::string_view key) const;

private:
    std::map<std::string, std::string> values_;  // "SECTION\nKEY" in upper case -> value
};

}  // namespace text
