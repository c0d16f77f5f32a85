#include <gtest/gtest.h>

#include "platform/db/db.h"

namespace {

TEST(Connection, TheTextBeforeTheFirstColonNamesAServer) {
    const std::pair<const char*, bool> cases[] = {
        {"/var/db/EMPRESA.FDB", false},
        {"EMPRESA.FDB", false},
        {"./datos/EMPRESA.FDB", false},
        {"servidor:/var/db/EMPRESA.FDB", true},
        {"192.168.0.10/3051:/var/db/EMPRESA.FDB", true},
        {"a:/x.fdb", true},  // no drive letters on Linux: "a" is a host
        {"C:\\Microsip datos\\EMPRESA.FDB", true},
        {"/var/db/a:b.fdb", true},  // the client reads "/var/db/a" as the host, too
        {":/x.fdb", false},
        {"x.fdb:", false},
    };
    for (const auto& [name, remote] : cases) EXPECT_EQ(db::isRemote(name), remote) << name;
}

}  // namespace
