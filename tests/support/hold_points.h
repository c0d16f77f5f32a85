// The service's hold points (platform/service/test_holds.h) in a folder of the test's own: the
// service is started with environment(); a test arms a point, waits until a call holds there,
// makes its fault and releases it.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/test_database.h"

namespace testsupport {

class HoldPoints {
public:
    std::string environment() const { return "ZQ_TEST_HOLDS=" + folder_.path(); }
    // A mark of an earlier hold whose process was killed there goes first, so that held() waits
    // for this one.
    void arm(const std::string& point) const {
        std::filesystem::remove(folder_.file(point + ".held"));
        std::ofstream(folder_.file(point)) << "armed\n";
    }
    // Whether a call reached the point within `limit`.
    bool held(const std::string& point, std::chrono::milliseconds limit = std::chrono::minutes(1)) const {
        using namespace std::chrono_literals;
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!std::filesystem::exists(folder_.file(point + ".held")))
            if (std::chrono::steady_clock::now() > until) return false;
            else std::this_thread::sleep_for(10ms);
        return true;
    }
    void release(const std::string& point) const { std::filesystem::remove(folder_.file(point)); }

private:
    zq::test::TempDir folder_{"zq-holds"};
};

}  // namespace testsupport
