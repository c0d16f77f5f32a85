#include <gtest/gtest.h>

#include "fixture.h"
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

// Both live in the database's header page or the attachment, where the monitoring table shows
// them; a database of its own, so that the other tests keep forced writes.
TEST(Connection, ForcedWritesAndThePageCacheOfAnAttachmentCanBeSet) {
    const db::ConnectionSettings s{.database = dbtest::scratchFolder() + "/forced_writes.fdb", .password = ""};
    db::Connection::create(s).detach();
    auto seen = [](const db::ConnectionSettings& settings, const char* column) {
        db::Connection cn = db::Connection::attach(settings);
        db::Transaction t(cn);
        t.start();
        db::Statement q(t);
        q.sql(std::string("SELECT ") + column + " AS V FROM MON$DATABASE").open();
        return q.field("V").asInt64();
    };
    db::Connection::setForcedWrites(s, false);
    EXPECT_EQ(seen(s, "MON$FORCED_WRITES"), 0);
    db::Connection::setForcedWrites(s, true);
    EXPECT_EQ(seen(s, "MON$FORCED_WRITES"), 1);

    db::ConnectionSettings cached = s;
    cached.pageBuffers = 3000;
    EXPECT_EQ(seen(cached, "MON$PAGE_BUFFERS"), 3000);
    EXPECT_NE(seen(s, "MON$PAGE_BUFFERS"), 3000);
}

}  // namespace
