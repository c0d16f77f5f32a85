// The executable against floods that would shut others out: a thousand kept-alive clients asking
// every 0.8 s beside an upload and a download, one address (or one IPv6 /64) that opens far more
// connections than its limit beside new clients, and slow bodies from many addresses through the
// operations guide's HAProxy configuration. Each test holds its service for up to two and a half
// minutes; the figures each prints are what the operations guide quotes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>

#include "hostile_clients.h"
#include "support/haproxy_proxy.h"
#include "support/raw_socket.h"
#include "support/service_process.h"

using namespace std::chrono_literals;
using namespace hostile;
using Clock = std::chrono::steady_clock;

namespace {

std::string took(std::chrono::milliseconds t) { return std::to_string(t.count()) + " ms"; }

// The listener's answer to a request that finds every handler busy: designed behaviour, which a
// loaded machine's flood of kept-alive requests can meet at any moment, and no cut transfer.
bool overCapacity(const HttpReply& reply) {
    return reply.status == 500 &&
           reply.body == "Maximum number of concurrent connections exceeded.  Please try again later";
}

// `transfer` run again, once, when its reply was the over-capacity one; `retried` counts that.
template <class Transfer>
std::pair<HttpReply, std::chrono::milliseconds> unlessOverCapacity(Transfer transfer, std::atomic<int>& retried) {
    auto result = transfer();
    if (!overCapacity(result.first)) return result;
    ++retried;
    return transfer();
}

std::string numbered(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i * 7919 % 251);
    return s;
}

}  // namespace

// With the default limits, 1,100 connections from 200 addresses (127.0.0.20 to 127.0.0.219) are
// kept alive and each asks for VERSION every 0.8 s, and are opened again a second after they are
// closed: more than the places, so that each one opened again takes the place of another. A
// kept-alive connection is not young for its latest request, and the addresses that hold more
// than their share give way first: an upload of 250 KB at 16 kbit/s and a static file of 3 MiB
// read at 64 KB/s, each from an address of its own, are answered whole. Either may find every
// handler busy with the flood's requests when its own reaches them, on a loaded machine: it is
// then sent again, once.
TEST(HostileFlood, KeptAliveRequestsFromManyAddressesLeaveAnUploadAndADownloadWhole) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a thousand connection threads under the sanitizers; measured in Release";
#endif
    if (testsupport::raiseOpenFileLimit(8192) < 4000) GTEST_SKIP() << "needs more than 4000 file descriptors";
    testsupport::ServiceProcess p;
    const std::string file = numbered(3 * 1024 * 1024);
    p.writeFile("img/grande.png", file);
    const int port = startWith(p, "");
    ASSERT_NE(port, 0);
    const std::vector<std::string> from = loopbackAddresses(20, 219);
    if (!connectsFrom(from.back(), port) || !connectsFrom("127.0.0.11", port))
        GTEST_SKIP() << "this machine does not connect from 127.0.0.10 to 127.0.0.219";

    std::unique_ptr<Crowd> flood = Crowd::askers(port, 1100, from, "/zenqo/vxq/Metodo/VERSION", 800ms);
    std::this_thread::sleep_for(5s);
    const std::size_t answersBefore = flood->answers();
    const auto measured = Clock::now();
    std::atomic<int> retried{0};
    auto upload = std::async(std::launch::async, [&] {
        return unlessOverCapacity([&] { return postAtRate(port, "127.0.0.10", 250000, 2000); }, retried);
    });
    auto download = std::async(std::launch::async, [&] {
        return unlessOverCapacity([&] { return getAtRate(port, "127.0.0.11", "/img/grande.png", 65536); }, retried);
    });
    const auto [uploaded, uploadTook] = upload.get();
    const auto [downloaded, downloadTook] = download.get();
    const double seconds = std::chrono::duration<double>(Clock::now() - measured).count();
    const double perSecond = static_cast<double>(flood->answers() - answersBefore) / seconds;
    const std::size_t open = flood->open(), reopened = flood->closures();
    flood.reset();
    EXPECT_EQ(uploaded.status, 200);
    EXPECT_TRUE(uploaded.body == echoOf(250000)) << uploaded.body.size() << " bytes";
    EXPECT_EQ(downloaded.status, 200);
    EXPECT_TRUE(downloaded.body == file) << downloaded.body.size() << " bytes";
    EXPECT_GT(perSecond, 100) << "the kept-alive clients are served meanwhile";
    std::printf(
        "beside 1100 kept-alive clients of 200 addresses asking every 0.8 s (%.0f replies a second, %zu open at the"
        " end, %zu closed and opened again): 250 KB at 16 kbit/s answered %ld after %s, 3 MiB read at 64 KB/s"
        " answered %ld (%zu bytes) after %s; %d sent again after the over-capacity reply\n",
        perSecond, open, reopened, uploaded.status, took(uploadTook).c_str(), downloaded.status, downloaded.body.size(),
        took(downloadTook).c_str(), retried.load());
}

// With the default limits (512 connections from one address), 1,100 bodies at 4,300 bytes a second
// from one address, each opened again a second after it is closed: the first 512 hold their places
// and keep them, and each of the others is refused as it is accepted, before it has a thread, so
// that it costs no place of its own address, and new clients from 127.0.0.1 (35 a second) are
// served. The same from the IPv6 loopback address, counted by its /64; then the same flood from 200
// addresses, whose figures are printed beside theirs.
TEST(HostileFlood, ConnectionsOverTheirAddresssLimitAreRefusedBeforeTheyHaveAThread) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a thousand connection threads under the sanitizers; measured in Release";
#endif
    if (testsupport::raiseOpenFileLimit(8192) < 4000) GTEST_SKIP() << "needs more than 4000 file descriptors";
    testsupport::ServiceProcess p;
    const int port = startWith(p, "");
    ASSERT_NE(port, 0);
    const std::vector<std::string> many = loopbackAddresses(20, 219);
    if (!connectsFrom("127.0.0.2", port) || !connectsFrom(many.back(), port))
        GTEST_SKIP() << "this machine does not connect from 127.0.0.2 to 127.0.0.219";
    struct Flood {
        std::string name;
        std::vector<std::string> from;
    };
    std::vector<Flood> floods = {{"one IPv4 address", {"127.0.0.2"}}};
    if (connectsFrom("::1", port)) floods.push_back({"one IPv6 /64", {"::1"}});
    floods.push_back({"200 addresses", many});
    const long idleThreads = statusKb(p.pid(), "Threads");
    for (const Flood& f : floods) {
        SCOPED_TRACE(f.name);
        const bool one = f.from.size() == 1;
        // The first ones fill the address's places; once their threads are all there, the rest come.
        std::unique_ptr<Crowd> first = Crowd::bodies(port, one ? 512 : 1100, f.from, 4300);
        const auto deadline = Clock::now() + 30s;
        while (one && statusKb(p.pid(), "Threads") < idleThreads + 512 && Clock::now() < deadline)
            std::this_thread::sleep_for(50ms);
        std::this_thread::sleep_for(2s);
        const ThreadsStarted started(p.pid());
        std::unique_ptr<Crowd> rest = one ? Crowd::bodies(port, 588, f.from, 4300) : nullptr;
        std::this_thread::sleep_for(2s);
        const std::vector<std::chrono::milliseconds> clients = clientsAt(port, 35, 10s);
        const std::size_t firstClosed = first->closures(), restClosed = rest ? rest->closures() : 0;
        const std::size_t threads = started.count();
        rest.reset();
        first.reset();
        std::size_t unanswered = 0;
        for (auto c : clients) unanswered += c >= 5s ? 1 : 0;
        EXPECT_EQ(unanswered, 0u) << "of " << clients.size();
        if (one) {
            EXPECT_EQ(firstClosed, 0u) << "the first ones keep their places";
            EXPECT_GE(restClosed, 588u) << "each of the rest is refused";
            EXPECT_LT(threads, clients.size() + 200) << "a thread for each of the clients, none for the refused";
        }
        const std::string kept = one ? ", " + std::to_string(firstClosed) + " of the first 512 among them" : "";
        std::printf(
            "1100 bodies at 4300 B/s from %s: %zu threads started in 14 s, %zu connections closed and opened again%s;"
            " %zu new clients at 35 a second, %zu not served, p50 %s, p90 %s, max %s\n",
            f.name.c_str(), threads, firstClosed + restClosed, kept.c_str(), clients.size(), unanswered,
            took(percentile(clients, 50)).c_str(), took(percentile(clients, 90)).c_str(),
            took(percentile(clients, 100)).c_str());
        // The service closes what the flood left as its threads see it.
        std::this_thread::sleep_for(3s);
    }
}

// The operations guide's HAProxy configuration in front of the service with the default limits, and
// 1,100 bodies at 4,300 bytes a second from 200 addresses through it, opened again a second after
// they are closed: HAProxy forwards a body longer than its buffer as it comes, and the service
// never closes one at that pace; but such bodies have places of their own at the service, and at
// most two of them come from one client. After 15 s, a small POST and a GET from 127.0.0.1 every
// 10 s for 2 minutes are all answered.
TEST(HostileFlood, ThroughTheGuidesHaproxyConfigurationSlowBodiesLeaveOtherRequestsTheirTurn) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a thousand connection threads under the sanitizers; measured in Release";
#endif
    if (testsupport::HaproxyProxy::program().empty()) GTEST_SKIP() << "haproxy is not installed";
    if (testsupport::raiseOpenFileLimit(8192) < 4000) GTEST_SKIP() << "needs more than 4000 file descriptors";
    testsupport::ServiceProcess p;
    const int port = startWith(p, "");
    ASSERT_NE(port, 0);
    const std::vector<std::string> from = loopbackAddresses(20, 219);
    if (!connectsFrom(from.back(), port)) GTEST_SKIP() << "this machine does not connect from 127.0.0.219";
    const std::string site = operationsGuideBlock("haproxy");
    ASSERT_FALSE(site.empty()) << "docs/operations.md has no HAProxy configuration";
    const std::unique_ptr<testsupport::HaproxyProxy> haproxy = testsupport::HaproxyProxy::forSite(port, site);

    const auto start = Clock::now();
    std::unique_ptr<Crowd> flood = Crowd::bodies(haproxy->port(), 1100, from, 4300);
    std::vector<PortalCalls> probes;
    for (auto next = start + 15s; next <= start + 135s; next += 10s) {
        std::this_thread::sleep_until(next);
        probes.push_back(portalCalls(haproxy->port()));
    }
    const std::size_t open = flood->open(), reopened = flood->closures();
    flood.reset();
    std::size_t unanswered = 0;
    std::vector<std::chrono::milliseconds> posts, gets;
    for (const PortalCalls& c : probes) {
        unanswered += (c.posted ? 0 : 1) + (c.got ? 0 : 1);
        posts.push_back(c.postTook);
        gets.push_back(c.getTook);
    }
    EXPECT_EQ(unanswered, 0u) << "of " << 2 * probes.size() << " portal calls\n" << haproxy->output().substr(0, 2000);
    std::printf(
        "through HAProxy, 1100 bodies at 4300 B/s from 200 addresses (%zu open at the end, %zu closed and opened"
        " again): %zu POSTs and %zu GETs every 10 s after 15 s, %zu not answered 200; POST p50 %s max %s, GET p50 %s"
        " max %s\n",
        open, reopened, probes.size(), probes.size(), unanswered, took(percentile(posts, 50)).c_str(),
        took(percentile(posts, 100)).c_str(), took(percentile(gets, 50)).c_str(), took(percentile(gets, 100)).c_str());
}
