// Names held in ZQVXQWEB_CANDADOS (erp/row_lock.h): a name held on one attachment is seen held
// from another until it is let go, which the one asking sees at once; nothing stays on record.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "erp/row_lock.h"
#include "support/test_database.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class RowLockTest : public zq::test::DatabaseTest {
protected:
    static std::string rows() { return database().column("SELECT COUNT(*) FROM ZQVXQWEB_CANDADOS").front(); }
};

TEST_F(RowLockTest, AHeldNameIsSeenFromAnotherAttachmentUntilItIsLetGo) {
    db::Connection holder = database().connect();
    db::Connection asker = database().connect();
    ASSERT_EQ(database().column("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'ZQVXQWEB_CANDADOS'"),
              std::vector<std::string>{"0"});
    // No table yet: nothing is held.
    EXPECT_FALSE(erp::isHeld(asker, "TIMBRADO VE 1"));

    std::optional<erp::NameHold> hold(std::in_place, holder, "TIMBRADO VE 1");
    // Held for the whole lock timeout: seen held; another name is free at once.
    auto started = Clock::now();
    EXPECT_TRUE(erp::isHeld(asker, "TIMBRADO VE 1"));
    const auto heldFor = Clock::now() - started;
    started = Clock::now();
    EXPECT_FALSE(erp::isHeld(asker, "TIMBRADO VE 2"));
    const auto freeFor = Clock::now() - started;
    EXPECT_GE(heldFor, 5s);
    EXPECT_LT(freeFor, 5s);
    RecordProperty("held_ms", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(heldFor).count()));

    // Let go while another asks: the asker learns it then, without waiting out the timeout.
    std::future<std::pair<bool, Clock::duration>> asked = std::async(std::launch::async, [this] {
        db::Connection other = database().connect();
        const auto from = Clock::now();
        const bool held = erp::isHeld(other, "TIMBRADO VE 1");
        return std::pair{held, Clock::now() - from};
    });
    std::this_thread::sleep_for(1s);
    hold.reset();
    const auto [heldThen, waited] = asked.get();
    EXPECT_FALSE(heldThen);
    EXPECT_LT(waited, 8s);
    EXPECT_FALSE(erp::isHeld(asker, "TIMBRADO VE 1"));
    EXPECT_EQ(rows(), "0");

    // A name taken with lockRow stays on record; holding another name does not touch it.
    db::Transaction writer(holder);
    writer.start();
    erp::lockRow(writer, "CLIENTES");
    erp::NameHold other(asker, "TIMBRADO VE 3");
    writer.commit();
    other.release();
    EXPECT_EQ(rows(), "1");
}

}  // namespace
