/*
 * Reads test files whole and throws std::runtime_error when a file cannot be opened or the
 * environment variable that locates it is unset or empty.
 */
#include "support/files.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace zq::test {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string fixturePath(const std::string& relative) {
    const char* dir = std::getenv("ZQ_FIXTURES_DIR");
    if (!dir || !*dir) throw std::runtime_error("ZQ_FIXTURES_DIR is not set");
    return std::string(dir) + "/" + relative;
}

std::string readFixture(const std::string& relative) { return readFile(fixturePath(relative)); }

std::string demoProcedure(const std::string& file, const std::string& procedure) {
    const char* dir = std::getenv("ZQ_SOURCE_DIR");
    if (!dir || !*dir) throw std::runtime_error("ZQ_SOURCE_DIR is not set");
    const std::string sql = readFile(std::string(dir) + "/db/procedures/" + file);
    // The space after the name keeps a procedure whose name merely begins with this one from
    // matching.
    const std::size_t from = sql.find("CREATE PROCEDURE " + procedure + " ");
    const std::size_t to = sql.find("END^", from);
    if (from == std::string::npos || to == std::string::npos) throw std::runtime_error(procedure + " not in " + file);
    // Skips the 6 letters of CREATE and stops after END, before the ^. With from at 10 and to at
    // 100, substr takes 87 characters, positions 16 to 102.
    return "ALTER" + sql.substr(from + 6, to + 3 - from - 6);
}

std::string withoutTrailingNewlines(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

}  // namespace zq::test
