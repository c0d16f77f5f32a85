// The executable against floods that go at a pace of their own: bodies that send their bytes at
// once and then stall, a thousand bodies from many addresses that keep just ahead of the pace with
// slow uploads and portal calls beside them, a thousand clients that read a large file a byte a
// second, and real slow uploads beside a flood.
// Each test holds its service for up to two and a half minutes; the figures each prints are what
// docs/operations.md quotes.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <future>
#include <thread>

#include "hostile_clients.h"
#include "support/http_client.h"
#include "support/raw_socket.h"
#include "support/service_process.h"

using namespace std::chrono_literals;
using namespace hostile;
using Clock = std::chrono::steady_clock;

namespace {

// A POST of `size` bytes from 127.0.0.1, sent at once with a time-out of 5 s: whether it was
// answered 200 with its echo, and how long it took.
std::pair<bool, std::chrono::milliseconds> postWhole(int port, std::size_t size) {
    testsupport::HttpRequest r;
    r.method = "POST";
    r.url = "http://127.0.0.1:" + std::to_string(port) + "/zenqo/vxq/Metodo/DatosD/x";
    r.body = "{\"_parameters\":[\"" + std::string(size - 20, 'a') + "\"]}";
    r.headers = {"Content-Type: application/json"};
    r.timeoutSeconds = 5;
    const auto start = Clock::now();
    bool ok = false;
    try {
        const HttpReply reply = testsupport::httpRequest(r);
        ok = reply.status == 200 && reply.body == echoOf(size);
    } catch (const std::runtime_error&) {
    }
    return {ok, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)};
}

std::string took(std::chrono::milliseconds t) { return std::to_string(t.count()) + " ms"; }

}  // namespace

// With the default limits, 70 connections from 127.0.0.2 each declare 4 MiB and send all but 101
// bytes of it at once, then a byte every 20 s: together more than bodies may hold. A body of
// 100 KB from another address then takes the room of one of them, since one address holds no more
// than its share while others wait; and bytes sent early buy 10 s at most, so that every one of
// them is closed within 30 s (10 s and its grace) of its last burst, and gives its room back.
TEST(HostilePace, BankedBodiesFromOneAddressLeaveOthersTheirShareAndAreClosedWithinTheirCredit) {
    testsupport::ServiceProcess p;
    const int port = startWith(p, "[HTTP]\r\nIDLE_TIMEOUT=60\r\n");
    ASSERT_NE(port, 0);
    if (!connectsFrom("127.0.0.2", port)) GTEST_SKIP() << "this machine does not connect from 127.0.0.2";
    const std::string head =
        "POST /zenqo/vxq/Metodo/DatosD/x HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
        "Content-Length: 4194304\r\n\r\n";
    const std::string banked(4194304 - 101, ' ');
    std::vector<int> held;
    for (int i = 0; i < 70; ++i) {
        held.push_back(testsupport::connectLoopbackFrom("127.0.0.2", port));
        ASSERT_GE(held.back(), 0);
        ASSERT_TRUE(testsupport::sendAll(held.back(), head + banked)) << i;
    }
    const auto burst = Clock::now();
    std::atomic<bool> trickling{true};
    std::thread trickle([&] {
        for (auto next = burst + 20s; trickling; std::this_thread::sleep_for(100ms))
            if (Clock::now() >= next) {
                for (int s : held) testsupport::sendAll(s, " ");
                next += 20s;
            }
    });
    std::this_thread::sleep_for(2s);
    const auto [whileHeld, heldTook] = postWhole(port, 100000);
    EXPECT_TRUE(whileHeld) << "while the 70 hold what bodies may";
    EXPECT_LT(heldTook, 2s);

    // Each is closed 30 s after its burst at the latest, with no reply (those over the budget
    // were answered 503 at once).
    std::size_t closedLate = 0;
    for (int s : held) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(burst + 35s - Clock::now());
        const testsupport::Received r = testsupport::receiveUntilClosed(s, std::max(left, 1ms));
        closedLate += r.closed ? 0 : 1;
    }
    const auto closedAfter = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - burst);
    EXPECT_EQ(closedLate, 0u) << "still open 35 s after their burst";
    std::this_thread::sleep_until(burst + 30s);
    const auto [after, afterTook] = postWhole(port, 100000);
    EXPECT_TRUE(after);
    EXPECT_LT(afterTook, 2s);
    trickling = false;
    trickle.join();
    for (int s : held) ::close(s);
    std::printf(
        "70 bodies of 4 MiB banked from one address: a POST of 100 KB from another answered %s in %s while they"
        " held, %s in %s after 30 s; all of them closed %s after their burst\n",
        whileHeld ? "200" : "wrongly", took(heldTook).c_str(), after ? "200" : "wrongly", took(afterTook).c_str(),
        took(closedAfter).c_str());
}

// With the default limits, 1,100 connections from 200 addresses (127.0.0.20 to 127.0.0.219) each
// declare 4 MiB and send 4,300 bytes a second, just over the pace, and are opened again as soon as
// they are closed. Every place holds a body at its pace, none waiting for a request, and their
// addresses hold more than their share of the places: a new client takes the place of one of
// theirs, and keeps it while its pace is not known yet. Uploads slower than the pace from
// addresses of their own, 250 KB at 16 kbit/s and 500 KiB at 32 kbit/s, are answered whole; a
// small POST and a GET from 127.0.0.1 every 10 s meanwhile are all answered, the first ones (after
// 15 s) at once.
TEST(HostilePace, BodiesAtThePaceFromManyAddressesLeaveNewClientsAndSlowUploadsTheirTurn) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a thousand connection threads under the sanitizers cannot keep the 2 s bound; measured in Release";
#endif
    if (testsupport::raiseOpenFileLimit(8192) < 4000) GTEST_SKIP() << "needs more than 4000 file descriptors";
    testsupport::ServiceProcess p;
    const int port = startWith(p, "");
    ASSERT_NE(port, 0);
    const std::vector<std::string> from = loopbackAddresses(20, 219);
    if (!connectsFrom(from.back(), port) || !connectsFrom("127.0.0.11", port))
        GTEST_SKIP() << "this machine does not connect from 127.0.0.10 to 127.0.0.219";

    const auto start = Clock::now();
    std::unique_ptr<Crowd> flood = Crowd::bodies(port, 1100, from, 4300);
    std::this_thread::sleep_until(start + 5s);
    struct Upload {
        std::string name, from;
        std::size_t size, rate;
    };
    const std::vector<Upload> uploads = {
        {"250 KB at 16 kbit/s", "127.0.0.10", 250000, 2000},
        {"500 KiB at 32 kbit/s", "127.0.0.11", 512000, 4000},
    };
    std::vector<std::future<std::pair<HttpReply, std::chrono::milliseconds>>> sent;
    for (const Upload& u : uploads)
        sent.push_back(std::async(std::launch::async, postAtRate, port, u.from, u.size, u.rate));
    std::vector<PortalCalls> probes;
    auto uploading = [&] {
        return std::any_of(sent.begin(), sent.end(),
                           [](const auto& f) { return f.wait_for(0s) != std::future_status::ready; });
    };
    for (auto next = start + 15s; uploading(); next += 10s) {
        std::this_thread::sleep_until(next);
        probes.push_back(portalCalls(port));
    }
    const std::size_t open = flood->open(), reopened = flood->closures();
    flood.reset();
    for (std::size_t i = 0; i < uploads.size(); ++i) {
        SCOPED_TRACE(uploads[i].name);
        const auto [reply, took] = sent[i].get();
        EXPECT_EQ(reply.status, 200);
        EXPECT_TRUE(reply.body == echoOf(uploads[i].size));
        std::printf("%s beside the flood: answered %ld after %s\n", uploads[i].name.c_str(), reply.status,
                    ::took(took).c_str());
    }
    ASSERT_FALSE(probes.empty());
    EXPECT_LT(probes.front().postTook, 2s);
    EXPECT_LT(probes.front().getTook, 2s);
    std::size_t unanswered = 0;
    std::chrono::milliseconds slowest{};
    for (const PortalCalls& c : probes) {
        unanswered += (c.posted ? 0 : 1) + (c.got ? 0 : 1);
        slowest = std::max({slowest, c.postTook, c.getTook});
    }
    EXPECT_EQ(unanswered, 0u) << "of " << 2 * probes.size() << " portal calls";
    std::printf(
        "1100 bodies at 4300 B/s from 200 addresses (%zu open at the end, %zu closed and opened again): %zu POSTs"
        " and %zu GETs from another address every 10 s, %zu not answered 200, the slowest in %s; after 15 s a"
        " POST in %s, a GET in %s\n",
        open, reopened, probes.size(), probes.size(), unanswered, took(slowest).c_str(),
        took(probes.front().postTook).c_str(), took(probes.front().getTook).c_str());
}

// With the default limits, 1,100 clients from 127.0.0.2 to 127.0.0.9 ask for a static file of
// 3 MiB and read a byte of it a second, and are opened again as soon as they are closed. A reply
// that slow gives way to a new client, and is closed after its grace; the file is sent from where
// it lies, so that the readers hold no copy of it: after 15 s a POST and a GET are answered at
// once, the service's memory stays low and is back near its start soon after the readers end.
TEST(HostilePace, SlowReadersOfALargeFileGiveWayAndHoldNoCopyOfIt) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers change the memory and time figures; measured in Release";
#endif
    if (testsupport::raiseOpenFileLimit(8192) < 4000) GTEST_SKIP() << "needs more than 4000 file descriptors";
    testsupport::ServiceProcess p;
    std::string file(3 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 7919 % 251);
    p.writeFile("img/grande.png", file);
    const int port = startWith(p, "");
    ASSERT_NE(port, 0);
    if (!connectsFromOthers(port)) GTEST_SKIP() << "this machine does not connect from 127.0.0.2 to 127.0.0.9";
    const testsupport::HttpReply whole =
        testsupport::httpGet("http://127.0.0.1:" + std::to_string(port) + "/img/grande.png");
    ASSERT_EQ(whole.status, 200);
    ASSERT_TRUE(whole.body == file) << "the file is sent whole";
    const long startMb = settledMb(p.pid(), "VmRSS");

    const auto start = Clock::now();
    std::unique_ptr<Crowd> readers = Crowd::readers(port, 1100, loopbackAddresses(2, 9), "/img/grande.png");
    std::this_thread::sleep_until(start + 15s);
    const std::size_t open = readers->open(), reopened = readers->closures();
    const PortalCalls calls = portalCalls(port);
    std::this_thread::sleep_until(start + 20s);
    readers.reset();
    const auto ended = Clock::now();
    const long peakMb = statusKb(p.pid(), "VmHWM") / 1024;
    long afterMb = settledMb(p.pid(), "VmRSS");
    while (afterMb >= 200 && Clock::now() < ended + 60s) afterMb = settledMb(p.pid(), "VmRSS");
    const auto settled = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - ended);
    EXPECT_TRUE(calls.posted);
    EXPECT_TRUE(calls.got);
    EXPECT_LT(calls.postTook, 2s);
    EXPECT_LT(calls.getTook, 2s);
    EXPECT_LT(peakMb, 600);
    EXPECT_LT(afterMb, 200);
    EXPECT_EQ(servedIn(port) < 1s, true);
    std::printf(
        "after 15 s of 1100 readers of 3 MiB at a byte a second (%zu open, %zu closed and opened again): a POST"
        " answered %s in %s, a GET %s in %s; RSS %ld MB before, %ld MB at the peak, %ld MB %s after they ended\n",
        open, reopened, calls.posted ? "200" : "wrongly", took(calls.postTook).c_str(), calls.got ? "200" : "wrongly",
        took(calls.getTook).c_str(), startMb, peakMb, afterMb, took(settled).c_str());
}

// Real slow clients, such as a portal's order from a poor mobile link: 250 KB at 16 kbit/s and
// 500 KiB at 32 kbit/s, both slower than the pace of 4 KiB a second but well above the floor of
// 500 bytes a second, each on a service of its own alone and beside 1,100 bodies that send a byte
// a second from 127.0.0.2 to 127.0.0.9 and are opened again as soon as they are closed. Those give
// way first, being slower, and every upload is answered whole.
TEST(HostilePace, SlowRealUploadsAreServedAloneAndBesideAFlood) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a thousand connection threads under the sanitizers; measured in Release";
#endif
    if (testsupport::raiseOpenFileLimit(8192) < 4000) GTEST_SKIP() << "needs more than 4000 file descriptors";
    testsupport::ServiceProcess alone, flooded;
    const int alonePort = startWith(alone, ""), floodedPort = startWith(flooded, "");
    ASSERT_NE(alonePort, 0);
    ASSERT_NE(floodedPort, 0);
    if (!connectsFromOthers(floodedPort) || !connectsFrom("127.0.0.11", floodedPort))
        GTEST_SKIP() << "this machine does not connect from 127.0.0.2 to 127.0.0.11";
    std::unique_ptr<Crowd> flood = Crowd::bodies(floodedPort, 1100, loopbackAddresses(2, 9));
    struct Upload {
        std::string name;
        int port;
        std::string from;
        std::size_t size, rate;
    };
    const std::vector<Upload> uploads = {
        {"250 KB at 16 kbit/s alone", alonePort, "127.0.0.10", 250000, 2000},
        {"500 KiB at 32 kbit/s alone", alonePort, "127.0.0.11", 512000, 4000},
        {"250 KB at 16 kbit/s beside the flood", floodedPort, "127.0.0.10", 250000, 2000},
        {"500 KiB at 32 kbit/s beside the flood", floodedPort, "127.0.0.11", 512000, 4000},
    };
    std::vector<std::future<std::pair<HttpReply, std::chrono::milliseconds>>> sent;
    for (const Upload& u : uploads)
        sent.push_back(std::async(std::launch::async, postAtRate, u.port, u.from, u.size, u.rate));
    for (std::size_t i = 0; i < uploads.size(); ++i) {
        SCOPED_TRACE(uploads[i].name);
        const auto [reply, took] = sent[i].get();
        EXPECT_EQ(reply.status, 200);
        EXPECT_TRUE(reply.body == echoOf(uploads[i].size));
        std::printf("%s: answered %ld after %s\n", uploads[i].name.c_str(), reply.status, ::took(took).c_str());
    }
    std::printf("the flood's bodies were closed %zu times meanwhile\n", flood->closures());
}
