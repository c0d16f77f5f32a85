// A TCP relay on loopback in front of a server (a Firebird server of a test) that can lose one
// reply for real: once armed, the next bytes the server sends on any connection are dropped,
// the test's action runs (kill the server, say), and that connection is closed on both sides.
// The request that reply answered has reached the server and done its work there; the client
// only learns that the link broke. Connections made after that are relayed as usual.
//
// It can also black-hole the path, as a DROP rule or a cut link does: from blackHole() until
// restore() it passes no byte either way on the links it holds, and a new link's SYNs go
// unanswered (its listening queue is kept full). What was sent meanwhile is passed on once it is
// restored, as TCP sends it again, and a connect still retrying its SYN then completes.
//
//   testsupport::CuttingRelay relay(server.port());
//   ... the client attaches to "127.0.0.1/" + relay.port() + ":" + path ...
//   relay.cutNextReply([&] { server.kill(); });
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace testsupport {

class CuttingRelay {
public:
    explicit CuttingRelay(int targetPort);
    ~CuttingRelay();
    CuttingRelay(const CuttingRelay&) = delete;
    CuttingRelay& operator=(const CuttingRelay&) = delete;

    int port() const { return port_; }
    // `onCut` runs on the relay's thread, once, when the reply is dropped.
    void cutNextReply(std::function<void()> onCut);
    // Whether the armed cut has happened.
    bool cut() const { return cut_.load(); }

    void blackHole();
    void restore();

private:
    void accept();
    void pump(int client, int server);

    int targetPort_;
    int listener_ = -1;
    int port_ = 0;
    int wake_ = -1;
    std::mutex mutex_;
    std::function<void()> onCut_;
    std::atomic<bool> armed_{false};
    std::atomic<bool> cut_{false};
    std::atomic<bool> holding_{false};
    std::vector<int> fillers_;  // links that keep the listening queue full while black-holed
    std::list<std::thread> pumps_;
    std::thread acceptor_;
};

}  // namespace testsupport
