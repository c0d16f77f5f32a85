// A TCP relay on loopback between clients and a server that holds every burst of bytes for a
// set time in each direction before passing it on, as the LAN between the service's machine
// and the ERP's server would, and counts the round trips it carries.
//
//   bench::Relay relay(server.port(), std::chrono::microseconds(250));
//   ... attach to "127.0.0.1/" + relay.port() + ":" + path ...
//   relay.roundTrips();
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace bench {

class Relay {
public:
    // Listens on a free loopback port; each connection made to it is relayed to `targetPort`.
    Relay(int targetPort, std::chrono::microseconds oneWay);
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    int port() const { return port_; }
    std::chrono::microseconds oneWay() const { return oneWay_; }
    // Round trips so far, over every connection: bytes from a client that follow the server's
    // answer on that connection (or open it) begin one.
    std::uint64_t roundTrips() const { return roundTrips_.load(); }

private:
    struct Connection;
    void accept();
    void pump(int client, int server, std::atomic<bool>& done);

    int targetPort_;
    std::chrono::microseconds oneWay_;
    int listener_ = -1;
    int port_ = 0;
    int wake_ = -1;  // an eventfd that tells every thread to stop
    std::atomic<std::uint64_t> roundTrips_{0};
    std::mutex mutex_;
    std::list<std::unique_ptr<Connection>> connections_;
    std::thread acceptor_;
};

}  // namespace bench
