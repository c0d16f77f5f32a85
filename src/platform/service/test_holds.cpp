/*
 * Pauses the calling thread at a named point while a test's file for it exists, using files alone
 * to talk to the test.
 */
#include "platform/service/test_holds.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace service {
namespace {

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Read once: the variable is the test's, set before the process started.
const std::string& folder() {
    static const std::string value = [] {
        const char* v = std::getenv("ZQ_TEST_HOLDS");
        return std::string(v ? v : "");
    }();
    return value;
}

}  // namespace

void holdPoint(std::string_view name) {
    // With no folder set, the call ends before any file is touched.
    if (folder().empty()) return;
    const std::string armed = folder() + "/" + std::string(name);
    if (!exists(armed)) return;
    const std::string held = armed + ".held";
    // The temporary stream closes within this statement, so the marker exists before the wait
    // begins.
    std::ofstream(held).put('\n');
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // The file is checked about every 10 ms.
    while (exists(armed) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::unlink(held.c_str());
}

}  // namespace service
