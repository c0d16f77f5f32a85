/*
 * Resolves the program's folder: an override set under the mutex wins, otherwise the executable's
 * folder is used.
 */
#include "erp/program_folder.h"

#include <filesystem>
#include <mutex>

namespace erp {
namespace {

std::mutex mutex;
std::string overrideFolder;

std::string executableFolder() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // Without the link, the working directory at the time of this first lookup stands in.
    if (ec) return std::filesystem::current_path().string();
    return exe.parent_path().string();
}

}  // namespace

std::string programFolder() {
    {
        std::lock_guard lock(mutex);
        if (!overrideFolder.empty()) return overrideFolder;
    }
    // Looked up once and kept; the override is tested before it on each call, so clearing the
    // override brings this value back.
    static const std::string folder = executableFolder();
    return folder;
}

void setProgramFolder(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    std::lock_guard lock(mutex);
    overrideFolder = std::move(folder);
}

std::string programPath(std::string_view path) {
    if (path.empty() || path.front() == '/') return std::string(path);
    return programFolder() + "/" + std::string(path);
}

}  // namespace erp
