/*
 * Runs net::post against loopback HTTPS servers to check what it sends, which servers it refuses,
 * how it follows redirections and when it gives up. The fixture issues its certificates once for
 * the suite and starts the CRL host and OCSP responder that some of them point to. A test then
 * starts a server with peer() and posts to it with request(), which trusts the suite's CA;
 * handlers put what arrives into received_, read once the post is over. The last test posts from a
 * child process, this same binary run again, so that it can be stopped by signal.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/net/net.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/service_process.h"
#include "support/test_database.h"
#include "support/tls/loopback_server.h"
#include "support/tls/ocsp_responder.h"
#include "support/tls/test_ca.h"

namespace {

using testsupport::KeyPair;
using testsupport::LoopbackServer;
using testsupport::LoopbackServerOptions;
using testsupport::ReceivedRequest;
using testsupport::ServerReply;

// One CA for the suite, a CRL host and an OCSP responder, and server certificates whose
// revocation each source answers differently.
class HttpsClientTest : public ::testing::Test {
protected:
    // The order matters: certificates carry the addresses of their revocation sources, so the CRL
    // host and the OCSP port must exist before any is issued, while the CRL and the OCSP index
    // list certificates and can only be made afterwards.
    static void SetUpTestSuite() {
        net::initialize();
        dir_ = std::make_unique<zq::test::TempDir>("zq-net");
        ca_ = std::make_unique<testsupport::TestCa>(dir_->path());
        // The handler reads crl_ at each request, which lets the host start while the list is
        // still empty.
        crlHost_ = std::make_unique<LoopbackServer>([](const ReceivedRequest&) {
            std::lock_guard lock(crlMutex_);
            return ServerReply{200, {{"Content-Type", "application/pkix-crl"}}, crl_};
        });
        const int ocspPort = testsupport::freePort();
        const std::string crlUrl = crlHost_->url("/ca.crl");
        const std::string ocspUrl = "http://127.0.0.1:" + std::to_string(ocspPort);
        // Nothing in the suite is started on this port, so a certificate naming it has sources
        // that give no answer.
        const std::string nowhere = "http://127.0.0.1:" + std::to_string(testsupport::freePort()) + "/gone";
        certs_["good"] = ca_->issueServer("good", {.crlUrl = crlUrl, .ocspUrl = ocspUrl});
        certs_["plain"] = ca_->issueServer("plain");
        certs_["revoked"] = ca_->issueServer("revoked", {.crlUrl = crlUrl, .ocspUrl = ocspUrl});
        // This one and the next name a single source each, so a refusal can only rest on that
        // source's verdict.
        certs_["revokedInCrl"] = ca_->issueServer("revokedInCrl", {.crlUrl = crlUrl});
        certs_["revokedInOcsp"] = ca_->issueServer("revokedInOcsp", {.ocspUrl = ocspUrl});
        certs_["unreachable"] = ca_->issueServer("unreachable", {.crlUrl = nowhere, .ocspUrl = nowhere});
        // With no IP address in it, this certificate cannot match a connection made to 127.0.0.1.
        certs_["otherName"] = ca_->issueServer("otherName", {.dnsNames = {"stamp.example"}, .ipAddresses = {}});
        crl_ = ca_->crl({&certs_["revoked"], &certs_["revokedInCrl"]});
        ca_->writeOcspIndex(dir_->file("index.txt"), {&certs_["revoked"], &certs_["revokedInOcsp"]});
        ocsp_ = std::make_unique<testsupport::OcspResponder>(*ca_, dir_->file("index.txt"), ocspPort);
    }
    // Goes from dependents to what they were built on: the responder was given the CA and an index
    // file inside the directory, so the directory goes last.
    static void TearDownTestSuite() {
        ocsp_.reset();
        crlHost_.reset();
        ca_.reset();
        dir_.reset();
    }

    // An HTTPS peer with the named certificate that records what it gets and echoes the body.
    std::unique_ptr<LoopbackServer> peer(const std::string& cert, LoopbackServerOptions options = {}) {
        // Replaces whatever certificate and key the caller put in the options. The name must be
        // one issued in SetUpTestSuite, because operator[] adds an empty pair for any other.
        options.certFile = certs_[cert].certFile;
        options.keyFile = certs_[cert].keyFile;
        // The handler holds this, so the server must not outlive the fixture object; tests keep it
        // in a local variable, which ends first.
        return std::make_unique<LoopbackServer>(
            [this](const ReceivedRequest& request) {
                std::lock_guard lock(receivedMutex_);
                // Recorded before the reply is returned, so a client that has its reply can count
                // on the request being in received_.
                received_.push_back(request);
                return ServerReply{200, {{"codigo", "000"}, {"ErrMsg", ""}}, "echo:" + request.body};
            },
            options);
    }

    net::Request request(const std::string& url) {
        net::Request rq;
        rq.url = url;
        // The two bytes between the tags are one UTF-8 character, so a body that was re-encoded on
        // the way would no longer compare equal.
        rq.body = "<a>\xC3\xB3</a>";
        rq.tls.caFile = ca_->caFile();
        rq.timeout = std::chrono::milliseconds(30000);
        return rq;
    }

    static inline std::unique_ptr<zq::test::TempDir> dir_;
    static inline std::unique_ptr<testsupport::TestCa> ca_;
    static inline std::unique_ptr<LoopbackServer> crlHost_;
    static inline std::unique_ptr<testsupport::OcspResponder> ocsp_;
    static inline std::map<std::string, KeyPair> certs_;
    static inline std::mutex crlMutex_;
    static inline std::string crl_;
    // Not static, unlike the members above: each test gets a new fixture object and so starts with
    // no requests recorded.
    std::mutex receivedMutex_;
    std::vector<ReceivedRequest> received_;
};

TEST_F(HttpsClientTest, PostsTheBodyWithHeaderLinesAsWrittenAndReadsTheReply) {
    auto server = peer("good");
    net::Request rq = request(server->url("/timbre/x.aspx"));
    rq.originHeaders = {"usrws:demo", "pwdws:"};
    const net::Response rs = net::post(rq);

    EXPECT_EQ(rs.status, 200);
    // The server sends this name in lower case and the next one in mixed case, so both lookups
    // must ignore case. ErrMsg has an empty value and is therefore checked by presence.
    EXPECT_EQ(rs.header("CODIGO"), "000");
    EXPECT_TRUE(rs.hasHeader("errmsg"));
    EXPECT_EQ(rs.body, "echo:<a>\xC3\xB3</a>");
    ASSERT_EQ(received_.size(), 1u);
    const ReceivedRequest& got = received_[0];
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(got.target, "/timbre/x.aspx");
    EXPECT_EQ(got.body, rq.body);
    EXPECT_EQ(got.header("Content-Type"), "text/plain");
    EXPECT_FALSE(got.hasHeader("Expect"));
    // Compares whole lines, so "usrws: demo" with a space added would not pass for "usrws:demo",
    // nor would a dropped "pwdws:" go unnoticed.
    auto has = [&](const std::string& line) {
        return std::find(got.headerLines.begin(), got.headerLines.end(), line) != got.headerLines.end();
    };
    EXPECT_TRUE(has("usrws:demo"));
    EXPECT_TRUE(has("pwdws:"));
}

TEST_F(HttpsClientTest, RefusesServersThatFailTheTlsRules) {
    struct Case {
        const char* name;
        std::string cert;
        bool withCaFile;
        bool tls11Only;
        std::string host;
        // Text the error must contain. An empty one is found in any message, so the TLS 1.1 case
        // only asks for a net::Error.
        const char* messagePart;
    };
    const std::vector<Case> cases = {
        {"CA not trusted", "good", false, false, "127.0.0.1", "certificate"},
        {"name not in certificate", "otherName", true, false, "127.0.0.1", "127.0.0.1"},
        {"TLS 1.1 only", "good", true, true, "127.0.0.1", ""},
        {"revoked, both sources", "revoked", true, false, "localhost", "revoked"},
        {"revoked in the CRL", "revokedInCrl", true, false, "127.0.0.1", "revoked according to CRL"},
        {"revoked by OCSP", "revokedInOcsp", true, false, "127.0.0.1", "revoked according to OCSP"},
        {"no revocation source answers", "unreachable", true, false, "127.0.0.1", "revocation status unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = peer(c.cert, {.tls11Only = c.tls11Only});
        net::Request rq = request(server->url("/", c.host));
        if (!c.withCaFile) rq.tls.caFile.clear();
        try {
            net::post(rq);
            ADD_FAILURE() << "accepted";
        } catch (const net::Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << e.what();
        }
        // The refusal has to come before the request is sent. received_ is not cleared between
        // cases, so a request that got through would fail the later cases as well.
        EXPECT_TRUE(received_.empty());
    }
}

TEST_F(HttpsClientTest, AcceptsCertificatesKnownGoodOrNamingNoRevocationSource) {
    // "plain" names no source and is accepted, whereas "unreachable" above names sources that stay
    // silent and is refused.
    for (const char* cert : {"good", "plain"}) {
        auto server = peer(cert);
        EXPECT_EQ(net::post(request(server->url("/"))).status, 200) << cert;
    }
}

// The trust store is kept between transfers: a CA file changed in place, or replaced, takes
// effect on the next one.
TEST_F(HttpsClientTest, ACaFileChangedBetweenTransfersTakesEffect) {
    auto server = peer("good");
    const zq::test::TempDir other("zq-net-other");
    const testsupport::TestCa stranger(other.path());
    const std::string caFile = other.file("trusted.pem");
    const std::string ours = zq::test::readFile(ca_->caFile()), theirs = zq::test::readFile(stranger.caFile());
    // The server stays the same and only the trusted file changes. Step 1 goes from refused to
    // accepted by a rename, step 3 back to refused by a rename, and step 4 to accepted again by a
    // rewrite; step 2 has both CAs in one file.
    const std::vector<std::pair<std::string, bool>> steps = {
        {theirs, false}, {ours, true}, {theirs + ours, true}, {theirs, false}, {ours, true}};
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        // Every other step replaces the file (a new one renamed over it), the rest rewrite it.
        const std::string target = i % 2 ? other.file("next.pem") : caFile;
        // The temporary stream closes at the end of this statement, so the content is written out
        // before the rename or the post.
        std::ofstream(target, std::ios::binary | std::ios::trunc) << steps[i].first;
        if (target != caFile) std::filesystem::rename(target, caFile);
        net::Request rq = request(server->url("/"));
        rq.tls.caFile = caFile;
        if (steps[i].second) {
            EXPECT_EQ(net::post(rq).status, 200);
        } else {
            EXPECT_THROW(net::post(rq), net::Error);
        }
    }
}

TEST_F(HttpsClientTest, FollowsHttpsRedirectionsAndKeepsCredentialsForTheHostPostedTo) {
    auto target = peer("good");
    std::string to;
    LoopbackServer first(
        [&](const ReceivedRequest& request) {
            // Returns before recording, so received_ holds just the request that followed the
            // redirection. The handler sees to by reference and gets the location set for the
            // current round.
            if (request.target == "/start") return ServerReply{302, {{"Location", to}}, ""};
            std::lock_guard lock(receivedMutex_);
            received_.push_back(request);
            return ServerReply{200, {}, "moved"};
        },
        {.certFile = certs_["good"].certFile, .keyFile = certs_["good"].keyFile});
    // Another port or another name is another host.
    const std::vector<std::pair<std::string, bool>> cases = {
        {first.url("/moved"), true}, {target->url("/moved"), false}, {first.url("/moved", "localhost"), false}};
    for (const auto& [location, credentialsKept] : cases) {
        SCOPED_TRACE(location);
        to = location;
        received_.clear();
        net::Request rq = request(first.url("/start"));
        rq.originHeaders = {"usrws:demo", "pwdws:secret"};
        EXPECT_EQ(net::post(rq).status, 200);
        ASSERT_EQ(received_.size(), 1u);
        const ReceivedRequest& last = received_.back();
        // A 302 allows a client to switch to GET and drop the body; here the method and body must
        // survive it.
        EXPECT_EQ(last.method, "POST");
        EXPECT_EQ(last.target, "/moved");
        EXPECT_EQ(last.body, rq.body);
        EXPECT_EQ(last.hasHeader("usrws"), credentialsKept);
        EXPECT_EQ(last.hasHeader("pwdws"), credentialsKept);
    }
}

TEST_F(HttpsClientTest, RefusesARedirectionToPlainHttpAndPlainAddresses) {
    LoopbackServer plainTarget([](const ReceivedRequest&) { return ServerReply{200, {}, "plain"}; });
    LoopbackServer first(
        [&](const ReceivedRequest&) {
            return ServerReply{301, {{"Location", plainTarget.url("/x")}}, ""};
        },
        {.certFile = certs_["good"].certFile, .keyFile = certs_["good"].keyFile});
    // The first server's certificate is a good one, so what is refused here is the step to plain
    // HTTP.
    EXPECT_THROW(net::post(request(first.url("/"))), net::Error);
    EXPECT_THROW(net::post(request(plainTarget.url("/"))), net::Error);
}

TEST_F(HttpsClientTest, GivesUpOnASilentPeerAfterTheTimeout) {
    // This certificate names no revocation source, so no lookup adds to the time measured.
    auto server = peer("plain", {.silent = true});
    net::Request rq = request(server->url("/"));
    rq.timeout = std::chrono::milliseconds(1500);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(net::post(rq), net::Error);
    const auto waited = std::chrono::steady_clock::now() - start;
    // The lower bound shows that the post waited instead of failing at once; the upper one is far
    // below the 30 s that request() sets, so the shorter time-out must have counted.
    EXPECT_GE(waited, std::chrono::milliseconds(1000));
    EXPECT_LT(waited, std::chrono::seconds(8));
}

// The post of AnAnswerThatCameWhileTheProcessWasStoppedIsKept, made in a process of its own that
// the test stops: to ZQ_TEST_URL, trusting ZQ_TEST_CA, its outcome written to ZQ_TEST_REPORT.
TEST(HttpsClientInAChild, DISABLED_Post) {
    net::Request rq;
    // All three variables must be set, since getenv gives null for a missing one and a string
    // cannot be built from null.
    rq.url = std::getenv("ZQ_TEST_URL");
    rq.body = "<a/>";
    rq.tls.caFile = std::getenv("ZQ_TEST_CA");
    // The parent keeps this process stopped for 6 s, which must stay longer than both of these
    // limits.
    rq.timeout = std::chrono::milliseconds(3000);
    rq.deadline = std::chrono::milliseconds(5000);
    std::string outcome;
    try {
        const net::Response response = net::post(rq);
        outcome = std::to_string(response.status) + " " + response.header("codigo") + " " + response.body;
    } catch (const net::Error& e) {
        outcome = std::string("error: ") + e.what();
    }
    const std::string report = std::getenv("ZQ_TEST_REPORT");
    std::ofstream(report + ".part") << outcome;
    // The rename makes the report appear under its final name only once it is complete.
    std::filesystem::rename(report + ".part", report);
}

// A process stopped (SIGSTOP) from its post until past both its time-out and its deadline, while
// the whole answer came into its socket: woken, it reads the answer and keeps it, the time being
// judged only after what arrived is read.
TEST_F(HttpsClientTest, AnAnswerThatCameWhileTheProcessWasStoppedIsKept) {
    using namespace std::chrono_literals;
    // The handler sets asked when the request is in, and the test sets stopped once the child has
    // been signalled. A promise can be set only once, so this server is good for a single request.
    std::promise<void> asked, stopped;
    std::shared_future<void> answerNow = stopped.get_future().share();
    LoopbackServerOptions options{.certFile = certs_["plain"].certFile, .keyFile = certs_["plain"].keyFile};
    LoopbackServer server(
        [&asked, answerNow](const ReceivedRequest&) {
            asked.set_value();
            // Holds the answer back until the child is stopped; the limit keeps the handler from
            // waiting forever.
            answerNow.wait_for(60s);
            return ServerReply{200, {{"codigo", "000"}}, "stamped"};
        },
        options);
    const std::string report = dir_->file("child-report.txt");
    std::filesystem::remove(report);
    const pid_t child = testsupport::startChild(
        {.argv = {"/proc/self/exe", "--gtest_filter=HttpsClientInAChild.DISABLED_Post",
                  "--gtest_also_run_disabled_tests"},
         .env = testsupport::environmentForOneTest(
             {"ZQ_TEST_URL=" + server.url("/"), "ZQ_TEST_CA=" + ca_->caFile(), "ZQ_TEST_REPORT=" + report})});
    // Stopping the child any earlier could freeze it before its request was out.
    const bool posted = asked.get_future().wait_for(60s) == std::future_status::ready;
    if (posted) ::kill(child, SIGSTOP);
    stopped.set_value();
    // Past the 3 s time-out and the 5 s deadline, both counted from before the request came.
    if (posted) std::this_thread::sleep_for(6s);
    ::kill(child, SIGCONT);
    // Checked only after the handler is released and SIGCONT sent, so a failure here leaves
    // neither of them waiting.
    ASSERT_TRUE(posted) << "the child did not post";
    // The child's test asserts nothing, so exit code 0 only says that it ran to its end; the
    // report tells how the post went.
    EXPECT_EQ(testsupport::waitChild(child, 60s), std::optional<int>(0));
    std::ostringstream outcome;
    outcome << std::ifstream(report).rdbuf();
    EXPECT_EQ(outcome.str(), "200 000 stamped");
}

}  // namespace
