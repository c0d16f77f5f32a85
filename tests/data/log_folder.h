// A temporary program folder for the logs and "Conexion.ini" of one test.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#include "data/program_folder.h"

namespace zq::test {

class LogFolder {
public:
    LogFolder() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "zq-data-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
        data::setProgramFolder(path_.string());
    }
    ~LogFolder() {
        data::setProgramFolder({});
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::size_t fileCount() const {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(path_)) ++n;
        return n;
    }
    void write(const std::string& name, const std::string& content) const {
        std::ofstream(path_ / name, std::ios::binary) << content;
    }

private:
    std::filesystem::path path_;
};

inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace zq::test
