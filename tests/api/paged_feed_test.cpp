// The conventions every paged feed shares: count mode, page clause, empty pages, the count
// reply and the time window read from the database server's clock.
#include <gtest/gtest.h>

#include "data/paged_feed.h"
#include "support/test_database.h"

namespace {

using data::feed::Page;

TEST(PagedFeed, CountModeIsCapitalSOnly) {
    EXPECT_TRUE((Page{20, 0, "S"}).countMode());
    for (const char* other : {"s", "N", "", " S", "SS"}) EXPECT_FALSE((Page{20, 0, other}).countMode()) << other;
}

TEST(PagedFeed, PageClauseSkipsWholePages) {
    EXPECT_EQ((Page{20, 0, ""}).clause(), "SELECT FIRST 20 SKIP 0");
    EXPECT_EQ((Page{20, 3, ""}).clause(), "SELECT FIRST 20 SKIP 60");
    EXPECT_EQ((Page{50, 2, ""}).clause(), "SELECT FIRST 50 SKIP 100");
    EXPECT_EQ((Page{1000000, 5000, ""}).clause(), "SELECT FIRST 1000000 SKIP 5000000000");
}

TEST(PagedFeed, NothingToPageBelowOneItemOrBeforePageZero) {
    EXPECT_FALSE((Page{1, 0, ""}).empty());
    for (Page p : {Page{0, 0, ""}, Page{-5, 1, ""}, Page{10, -1, ""}})
        EXPECT_TRUE(p.empty()) << p.cantidad << " " << p.pagina;
}

TEST(PagedFeed, KeyClosesTheOrder) {
    EXPECT_EQ(data::feed::orderBy("ARTICULO_ID ASC", "IMAGEN_ARTICULO_ID"),
              "ORDER BY ARTICULO_ID ASC, IMAGEN_ARTICULO_ID ");
    EXPECT_EQ(data::feed::orderBy("", "VARIANTE_ENC_ID"), "ORDER BY VARIANTE_ENC_ID ");
}

TEST(PagedFeed, TotalsAndPages) {
    EXPECT_EQ(data::feed::RespuestaTotal(1520, data::feed::TotalKey::Bare), "{Total: 1520 }");
    EXPECT_EQ(data::feed::RespuestaTotal(0, data::feed::TotalKey::Quoted), "{\"Total\": 0 }");
    EXPECT_EQ(data::feed::closePage(""), "[]");
    EXPECT_EQ(data::feed::closePage("{\"a\": [{\"b\": 1},]},{\"c\": 2},"), "[{\"a\": [{\"b\": 1}]},{\"c\": 2}]");
}

TEST(PagedFeed, WholeDaysOfAWindow) {
    struct Case {
        int hours, days;
    } cases[] = {{1, 1}, {24, 1}, {25, 2}, {48, 2}, {49, 3}, {0, 0}, {-5, 0}, {-24, -1}, {-30, -1}, {-49, -2}};
    for (auto c : cases) EXPECT_EQ(data::feed::diasArt(c.hours), c.days) << c.hours;
}

class PagedFeedDatabase : public zq::test::DatabaseTest {};

TEST_F(PagedFeedDatabase, WindowStartsWholeDaysBeforeTheServersTime) {
    db::Connection cn = database().connect();
    db::Transaction tr(cn);
    tr.start();
    db::Statement q(tr);

    for (int hours : {0, -5})
        EXPECT_TRUE(data::feed::timeWindow(q, hours, data::feed::InitialLoad::BelowOne).initialLoad);
    EXPECT_TRUE(data::feed::timeWindow(q, 0, data::feed::InitialLoad::ExactlyZero).initialLoad);

    struct Case {
        int hours;
        data::feed::InitialLoad rule;
        int days;
    } cases[] = {{24, data::feed::InitialLoad::BelowOne, 1},
                 {25, data::feed::InitialLoad::BelowOne, 2},
                 {-5, data::feed::InitialLoad::ExactlyZero, 0},
                 {-30, data::feed::InitialLoad::ExactlyZero, -1}};
    db::Statement check(tr);
    check.sql("SELECT DATEDIFF(SECOND FROM CAST(:S AS TIMESTAMP) TO CAST('NOW' AS TIMESTAMP)) AS D FROM RDB$DATABASE");
    for (auto c : cases) {
        auto window = data::feed::timeWindow(q, c.hours, c.rule);
        EXPECT_FALSE(window.initialLoad);
        EXPECT_EQ(window.dias, c.days);
        check.setDateTime("S", window.start).open();
        std::int64_t seconds = check.field("D").asInt64();
        EXPECT_GE(seconds, c.days * 86400LL) << c.hours;
        EXPECT_LE(seconds, c.days * 86400LL + 60) << c.hours;
    }
}

TEST_F(PagedFeedDatabase, CountOverNothingIsZero) {
    db::Connection cn = database().connect();
    db::Transaction tr(cn);
    tr.start();
    db::Statement q(tr);
    q.sql("SELECT COUNT(A.ARTICULO_ID) AS CONTEO FROM ARTICULOS A WHERE A.ARTICULO_ID = -1 GROUP BY ARTICULO_ID");
    EXPECT_EQ(data::feed::countReply(q, data::feed::TotalKey::Bare), "{Total: 0 }");
    q.sql("SELECT COUNT(ARTICULO_ID) AS CONTEO FROM IMAGENES_ARTICULOS");
    EXPECT_NE(data::feed::countReply(q, data::feed::TotalKey::Bare), "{Total: 0 }");
}

}  // namespace
