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

std::string withoutTrailingNewlines(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

}  // namespace zq::test
