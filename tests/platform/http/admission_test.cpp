// Who gives way when places run short, decided over tables of connections made up here: the
// order of the ranks, a connection's age as its own, the share of an address, and an address at
// its limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/http/admission.h"

using namespace std::chrono_literals;
using http::admission::Clock;
using http::admission::Phase;
using http::admission::Place;

namespace {

const Clock::time_point kNow = Clock::time_point(1h);

// A connection opened `openedAgo` seconds ago, waiting for a request (or answered) since
// `waitingAgo`, at `rate` bytes a second.
struct Row {
    std::string address;
    Phase phase;
    double openedAgo;
    double waitingAgo = -1;  // as opened when negative
    bool kept = false;
    double rate = 0;
};

Clock::time_point ago(double seconds) {
    return kNow - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

std::vector<Place> placesOf(const std::vector<Row>& rows) {
    std::vector<Place> out;
    for (const Row& r : rows)
        out.push_back(
            {r.address, r.phase, ago(r.openedAgo), ago(r.waitingAgo < 0 ? r.openedAgo : r.waitingAgo), r.kept, r.rate});
    return out;
}

std::vector<const Place*> tableOf(const std::vector<Place>& places) {
    std::vector<const Place*> out;
    for (const Place& p : places) out.push_back(&p);
    return out;
}

}  // namespace

// Each case: the connections that hold places, then one that arrives from "new" (or from the
// address named) just now; which of them gives way for it (-1: none), and whether it finds no
// place at all.
TEST(Admission, WhoGivesWayForANewConnection) {
    struct Case {
        std::string name;
        std::vector<Row> rows;
        unsigned places;
        int givesWay;
        bool full = false;
        std::string from = "new";
        unsigned perAddress = 0;
    };
    const std::vector<Case> cases = {
        {"room for it", {{"a", Phase::body, 30, -1, false, 100}}, 4, -1},
        {"idle a second or more, before an address over its share",
         {{"a", Phase::body, 30, -1, false, 100},
          {"b", Phase::waiting, 20, 2, true},
          {"a", Phase::sending, 30, -1, true, 1e5}},
         3,
         1},
        // 1,100 kept-alive clients of 200 addresses asking every 0.8 s beside an upload and a
        // download: the kept-alive ones, over their addresses' share, are not young for their
        // latest request, and the upload behind the pace keeps its place.
        {"a kept-alive connection over its address's share, before an upload within its own",
         {{"upload", Phase::body, 30, -1, false, 2000},
          {"download", Phase::sending, 10, -1, true, 65536},
          {"flood", Phase::waiting, 20, 0.3, true},
          {"flood", Phase::sending, 20, 0.1, true, 0}},
         4,
         2},
        {"over its share: the slowest of its transfers, however fast, before a slow one within its share",
         {{"flood", Phase::sending, 20, -1, true, 9000},
          {"flood", Phase::body, 20, -1, true, 5000},
          {"upload", Phase::body, 30, -1, false, 2000}},
         3,
         1},
        {"over its share: what only drops what comes, before its transfers",
         {{"flood", Phase::body, 20, -1, false, 100},
          {"flood", Phase::lingering, 20, 0.2, true},
          {"upload", Phase::body, 30, -1, false, 2000}},
         3,
         1},
        {"kept alive and waiting under a second, before a body behind the pace",
         {{"upload", Phase::body, 30, -1, false, 2000}, {"kept", Phase::waiting, 10, 0.4, true}},
         2,
         1},
        {"kept alive, its latest body begun just now: not young",
         {{"kept", Phase::body, 10, 0.2, true, 0}, {"young", Phase::waiting, 0.5}},
         2,
         0},
        {"behind the pace before the one answered that drops what comes",
         {{"a", Phase::lingering, 10, 2, true}, {"b", Phase::body, 10, -1, false, 3000}},
         2,
         1},
        {"the one answered that drops what comes before one at the pace",
         {{"a", Phase::sending, 10, -1, true, 8000}, {"b", Phase::lingering, 10, 2, true}},
         2,
         1},
        {"at the pace before a young one",
         {{"young", Phase::body, 0.5, -1, false, 0}, {"a", Phase::sending, 10, -1, true, 8000}},
         2,
         1},
        {"the oldest young one, last", {{"a", Phase::waiting, 0.3}, {"b", Phase::body, 0.7, -1, false, 0}}, 2, 1},
        {"every place in the handler", {{"a", Phase::busy, 10}, {"b", Phase::busy, 0.2}}, 2, -1, true},
        {"a full address: not another's idle one, nor its own that are not idle",
         {{"a", Phase::body, 30, -1, false, 100},
          {"a", Phase::waiting, 10, 0.5, true},
          {"b", Phase::waiting, 10, 5, true}},
         10,
         -1,
         true,
         "a",
         2},
        {"a limit per address as large as the places: the places' order",
         {{"a", Phase::body, 30, -1, false, 100}, {"a", Phase::sending, 10, -1, true, 8000}},
         2,
         0,
         false,
         "a",
         2},
        {"a full address: its own idle one",
         {{"a", Phase::body, 30, -1, false, 100},
          {"a", Phase::waiting, 10, 1.5, true},
          {"b", Phase::waiting, 10, 5, true}},
         10,
         1,
         false,
         "a",
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Place> places = placesOf(c.rows);
        places.push_back({c.from, Phase::waiting, kNow, kNow, false, 0});
        const std::vector<const Place*> table = tableOf(places);
        const http::admission::Decision d =
            http::admission::admit(table, places.back(), {c.places, c.perAddress, 4096}, kNow);
        EXPECT_EQ(d.givesWay ? d.givesWay - places.data() : -1, c.givesWay);
        EXPECT_EQ(d.full, c.full);
    }
}

// At accept, a connection from an address that holds its limit is refused unless one of that
// address's connections is idle; under its limit, or with no limit, it is taken.
TEST(Admission, AConnectionOverItsAddresssLimitIsRefusedAtAcceptUnlessItsOwnIdleOneGivesWay) {
    struct Case {
        std::string name;
        std::vector<Row> rows;
        unsigned perAddress;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"at its limit, nothing idle",
         {{"a", Phase::body, 30, -1, false, 100},
          {"a", Phase::waiting, 10, 0.5, true},
          {"b", Phase::waiting, 10, 5, true}},
         2,
         true},
        {"at its limit, one idle",
         {{"a", Phase::body, 30, -1, false, 100}, {"a", Phase::waiting, 10, 1.5, true}},
         2,
         false},
        {"under its limit", {{"a", Phase::body, 30, -1, false, 100}, {"b", Phase::busy, 10}}, 2, false},
        {"no limit per address", {{"a", Phase::body, 30, -1, false, 100}, {"a", Phase::busy, 10}}, 0, false},
        {"a limit per address as large as the places", {{"a", Phase::busy, 10}, {"a", Phase::busy, 10}}, 1024, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Place> places = placesOf(c.rows);
        EXPECT_EQ(http::admission::refusedAtAccept(tableOf(places), "a", {1024, c.perAddress, 4096}, kNow), c.refused);
    }
}
