// Command-line switches and the systemd unit the service writes for itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/service/service.h"
#include "support/service_process.h"

// A switch counts only with a slash or dash before it and as a whole word, so "INSTALL" and
// "/INSTALLX" both fall back to Run. The first entry stands where argv holds the program name.
TEST(CommandLine, SwitchesAfterSlashOrDashInAnyCase) {
    struct Case {
        std::vector<const char*> args;
        service::Command command;
        bool silent;
    };
    const std::vector<Case> cases = {
        {{"x"}, service::Command::Run, false},
        {{"x", "/INSTALL"}, service::Command::Install, false},
        {{"x", "-install", "/silent"}, service::Command::Install, true},
        {{"x", "/UnInstall", "-SILENT"}, service::Command::Uninstall, true},
        {{"x", "INSTALL"}, service::Command::Run, false},
        {{"x", "/INSTALLX"}, service::Command::Run, false},
    };
    for (const Case& c : cases) {
        // The vector has no null pointer after its last element, unlike a real argv, so the parser
        // must stop at the count it is given.
        auto cl = service::parseCommandLine(static_cast<int>(c.args.size()), c.args.data());
        EXPECT_EQ(cl.command, c.command) << c.args.back();
        EXPECT_EQ(cl.silent, c.silent) << c.args.back();
    }
}

TEST(Unit, InstallWritesAndUninstallRemovesTheUnit) {
    const zq::test::TempDir dir("zq-unit");
    const std::string& folder = dir.path();
    // The blank in the paths makes quoting visible in the unit, and the double blank in the
    // display name must survive unchanged.
    const service::Definition d{"API_VXQ_Zenqo", "API VXQ  Zenqo",         "/opt/zen qo/API_VXQ_Zenqo",
                                "/opt/zen qo",   std::chrono::seconds{20}, {}};
    service::Outcome installed = service::install(d, folder);
    EXPECT_TRUE(installed.ok) << installed.message;
    // Whether or not systemd runs here, it is not told about a unit outside its own folder.
    EXPECT_NE(installed.message.find("so it was not enabled"), std::string::npos) << installed.message;
    // Reads the file back whole, so the comparison with unitFileText also catches added or lost
    // bytes that the searches below would miss.
    std::ifstream in(folder + "/API_VXQ_Zenqo.service");
    std::string unit((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(unit, service::unitFileText(d));
    EXPECT_NE(unit.find("Description=API VXQ  Zenqo\n"), std::string::npos);
    EXPECT_NE(unit.find("ExecStart=\"/opt/zen qo/API_VXQ_Zenqo\"\n"), std::string::npos);
    EXPECT_NE(unit.find("WorkingDirectory=/opt/zen qo\n"), std::string::npos) << "systemd takes no quotes there";
    EXPECT_NE(unit.find("[Install]\nWantedBy=multi-user.target\n"), std::string::npos);
    // The unit grants five seconds more than the definition's own stop time: 20 + 5 = 25.
    EXPECT_NE(unit.find("TimeoutStopSec=25\n"), std::string::npos);
    // The blank line right after network.target proves that an empty list adds neither further
    // names nor a Wants line.
    EXPECT_NE(unit.find("\nAfter=network.target\n\n"), std::string::npos) << "no unit named, none wanted: " << unit;

    EXPECT_TRUE(service::uninstall(d, folder).ok);
    EXPECT_FALSE(std::filesystem::exists(folder + "/API_VXQ_Zenqo.service"));
    // The folder must already exist: install does not create it, and reports the failure in its
    // outcome.
    EXPECT_FALSE(service::install(d, folder + "/missing").ok);
}

TEST(Unit, FolderComesFromTheEnvironment) {
    ::setenv("ZQ_SYSTEMD_UNIT_DIR", "/tmp/units-here", 1);
    // The variable is read on each call. A value remembered from here would make the check after
    // unsetenv fail.
    EXPECT_EQ(service::unitFolder(), "/tmp/units-here");
    ::unsetenv("ZQ_SYSTEMD_UNIT_DIR");
    EXPECT_EQ(service::unitFolder(), "/etc/systemd/system");
}

TEST(Paths, ExecutableFolder) {
    // Ties the test to its binary's name, test_platform_service, and shows that the folder comes
    // without a trailing slash.
    EXPECT_EQ(service::executableFolder() + "/test_platform_service", service::executablePath());
}

// In systemd, After only sets the order and does not start anything, so the listed units must
// appear under Wants too. network.target is ordered after but not wanted.
TEST(Unit, UnitsToStartAfterAreWantedToo) {
    const service::Definition d{"S", "S", "/opt/s/S", "/opt/s", std::chrono::seconds(20), {"a.service", "b.service"}};
    const std::string unit = service::unitFileText(d);
    EXPECT_NE(
        unit.find("[Unit]\nDescription=S\nAfter=network.target a.service b.service\nWants=a.service b.service\n\n"),
        std::string::npos)
        << unit;
}

// A percent sign starts a specifier in a unit file, so it is doubled in both the quoted and the
// unquoted path, while the dollar sign is written as it is.
TEST(Unit, PercentAndDollarInPathsStayLiteral) {
    const service::Definition d{"API_VXQ_Zenqo",  "API VXQ  Zenqo",         "/srv/100%$HOME/API_VXQ_Zenqo",
                                "/srv/100%$HOME", std::chrono::seconds{20}, {}};
    const std::string unit = service::unitFileText(d);
    EXPECT_NE(unit.find("ExecStart=\"/srv/100%%$HOME/API_VXQ_Zenqo\"\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("WorkingDirectory=/srv/100%%$HOME\n"), std::string::npos) << unit;
}
