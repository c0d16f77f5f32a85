// A test that dies, however it dies, takes the service processes it started with it: none is
// left holding a port or a database file.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/child_process.h"
#include "support/files.h"
#include "support/service_process.h"
#include "support/test_database.h"

namespace {

using namespace std::chrono_literals;

// Run by the test below in a child process: starts the service, names it in a file and waits
// for its own end.
TEST(Lifetime, DISABLED_StartTheServiceAndWait) {
    const char* report = std::getenv("ZQ_TEST_REPORT");
    ASSERT_TRUE(report);
    testsupport::ServiceProcess service;
    const int port = testsupport::freePort();
    service.writeFile("puerto.txt", std::to_string(port) + "\r\n");
    service.start();
    ASSERT_TRUE(service.waitListening(port, 30s));
    std::ofstream(std::string(report) + ".part") << service.pid() << "\n" << service.folder() << "\n";
    std::filesystem::rename(std::string(report) + ".part", report);
    std::this_thread::sleep_for(120s);
}

bool gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidField, name, state;
    return !(stat >> pidField >> name >> state) || state == "Z";  // a zombie runs no more
}

TEST(Lifetime, TheServiceDiesWithTheTestThatStartedIt) {
    zq::test::TempDir dir("zq-lifetime");
    const std::string report = dir.file("service.txt");
    pid_t test =
        testsupport::startChild({.argv = {"/proc/self/exe", "--gtest_filter=Lifetime.DISABLED_StartTheServiceAndWait",
                                          "--gtest_also_run_disabled_tests"},
                                 .env = testsupport::environmentForOneTest({"ZQ_TEST_REPORT=" + report})});
    for (int i = 0; i < 600 && !std::filesystem::exists(report); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(std::filesystem::exists(report)) << "the service did not start";
    pid_t service = 0;
    std::string folder;
    std::ifstream(report) >> service >> folder;
    ASSERT_GT(service, 0);
    ASSERT_FALSE(gone(service));

    ::kill(test, SIGKILL);
    testsupport::waitChild(test, 10s);
    for (int i = 0; i < 200 && !gone(service); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(gone(service)) << "the service outlived the test that started it";
    std::filesystem::remove_all(folder);
}

}  // namespace
