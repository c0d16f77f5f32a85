// A temporary program folder for the logs and "Conexion.ini" of one test.
#pragma once

#include "support/files.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "erp/program_folder.h"
#include "support/test_database.h"

namespace zq::test {

class LogFolder {
public:
    LogFolder() : dir_("zq-data"), path_(dir_.path()) { erp::setProgramFolder(dir_.path()); }
    // Runs before the members are destroyed, so the program folder is already reset when dir_
    // goes.
    ~LogFolder() { erp::setProgramFolder({}); }

    const std::filesystem::path& path() const { return path_; }
    std::size_t fileCount() const {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(path_)) ++n;
        return n;
    }
    // Binary mode keeps CR LF as given, and the temporary stream closes before the call returns.
    void write(const std::string& name, const std::string& content) const {
        std::ofstream(path_ / name, std::ios::binary) << content;
    }

private:
    TempDir dir_;
    std::filesystem::path path_;
};

// Needs the std::string overload to be declared above it: a string also converts to a path, so
// this would otherwise call itself.
inline std::string readFile(const std::filesystem::path& p) { return zq::test::readFile(p.string()); }

}  // namespace zq::test
