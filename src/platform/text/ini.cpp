/*
 * Turns INI text into one flat map and answers lookups from it. load hands the file's bytes to
 * parse, which converts them to UTF-8, walks the lines while remembering the current section, and
 * stores the values. Storing and looking up both build the map key with entryKey, so they agree on
 * trimming and case.
 */
#include "platform/text/ini.h"

#include <fstream>
#include <sstream>

#include "platform/text/encoding.h"
#include "platform/text/strings.h"

namespace text {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// The line feed keeps the two names apart: parse splits on it, so no name from a file contains
// one, and "A" with "BC" never collides with "AB" with "C".
std::string entryKey(std::string_view section, std::string_view key) {
    return upper(trim(section)) + '\n' + upper(trim(key));
}

// Runs after trim, so blanks inside the quotes survive. A lone quote character is too short to be
// a pair and stays.
std::string unquoted(std::string value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

}  // namespace

IniFile IniFile::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return IniFile{};
    std::ostringstream content;
    content << in.rdbuf();
    return parse(content.str());
}

IniFile IniFile::parse(std::string_view content) {
    const std::string utf8 =
        content.starts_with(kUtf8Bom) ? toValidUtf8(content.substr(kUtf8Bom.size())) : cp1252ToUtf8(content);
    IniFile ini;
    std::string section;
    bool inSection = false;
    for (const std::string& raw : split(utf8, '\n')) {
        const std::string line = trim(raw);
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            const std::size_t close = line.find(']');
            // In "[Main]" the bracket is at 5, so 4 characters are taken; without a closing
            // bracket the rest of the line is the name.
            section =
                trim(std::string_view(line).substr(1, close == std::string::npos ? std::string::npos : close - 1));
            inSection = true;
            continue;
        }
        const std::size_t eq = line.find('=');
        if (!inSection || eq == std::string::npos) continue;
        const std::string key = trim(std::string_view(line).substr(0, eq));
        if (key.empty()) continue;
        // emplace leaves an existing entry alone, so the first value wins.
        ini.values_.emplace(entryKey(section, key), unquoted(trim(std::string_view(line).substr(eq + 1))));
    }
    return ini;
}

std::string IniFile::read(std::string_view section, std::string_view key, std::string_view def) const {
    const auto it = values_.find(entryKey(section, key));
    return it == values_.end() ? std::string(def) : it->second;
}

bool IniFile::hasKey(std::string_view section, std::string_view key) const {
    return values_.contains(entryKey(section, key));
}

}  // namespace text
