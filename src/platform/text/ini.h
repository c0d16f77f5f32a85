// INI files read with the Windows profile rules: "[Section]" lines open a section and
// "key=value" lines give its values; section and key names are compared without regard to
// case (ASCII); names and values are trimmed of surrounding blanks, and a value enclosed in a
// pair of double or single quotes loses them; a key given twice keeps its first value, also
// across two sections of the same name; lines starting with ";" and lines before the first
// section are ignored; lines end in CR LF or LF. A missing key reads as the default.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace text {

class IniFile {
public:
    // A file that does not exist or cannot be read is empty. Bytes are taken as
    // Windows-1252 and kept as UTF-8; a file that starts with a UTF-8 byte order mark is UTF-8.
    static IniFile load(const std::string& path);
    static IniFile parse(std::string_view content);

    std::string read(std::string_view section, std::string_view key, std::string_view def = "") const;
    bool hasKey(std::string_view section, std::string_view key) const;

private:
    std::map<std::string, std::string> values_;  // "SECTION\nKEY" in upper case -> value
};

}  // namespace text
