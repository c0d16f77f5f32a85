// Who gives way when a new connection finds the places full, or its address's: a decision over
// the listener's table of connections alone, with no socket, clock or library in it. The
// listener asks it twice: at accept, before the connection has a thread, whether it is refused
// there; and once the connection is counted, which other one is closed for it.
//
// The order, each rank by its own measure:
// - idle: waiting a second or more for a request (since its last reply, or still sending its
//   first headers), the longest waiting first;
// - over its share: a connection of an address that holds more than its share of the places
//   (the places divided among the addresses holding them), whatever the age of its latest
//   request: those waiting for a request first, then those that only drop what comes, then the
//   slowest body or reply, so that a flood from many addresses gives way before a client of an
//   address of its own;
// - kept: a kept-alive connection waiting under a second for its next request, which loses
//   nothing it has sent;
// - the slowest body or reply behind the pace;
// - the one answered longest ago that only drops what comes (cut while a proxy still forwards the
//   body, it would be reset, and the proxy could lose the refusal);
// - the slowest body or reply at its pace, so that a sender who keeps the places full at the pace
//   still leaves a new client its turn;
// - last, the oldest of the young ones: connections opened less than a second ago with no request
//   answered before, whose pace is not known yet and whose threads, on a busy machine, may not
//   have read their requests yet.
// A connection is young by its own age: one kept alive with requests behind it never is,
// whatever its latest request. A request in the handler never gives way.
//
// When the connection's address holds its limit, only a connection of that address that is idle
// gives way to it; failing one, it is refused at accept, so that an address that opens ever more
// connections costs no thread and takes no place of its own clients. (A limit per address of as
// many as the places, as where a proxy alone connects, leaves the places' order to choose.)
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace http::admission {

using Clock = std::chrono::steady_clock;

enum class Phase {
    waiting,    // for a request: idle since its last reply, or its headers arriving
    body,       // its body arriving
    busy,       // its request in the handler
    sending,    // its reply going out
    lingering,  // answered before its request was read whole: what comes is dropped
};

// A connection that holds a place, as the decision sees it.
struct Place {
    std::string address;  // its client, as addressKey() counts it
    Phase phase = Phase::waiting;
    Clock::time_point opened;
    Clock::time_point waitingSince;  // opened, or its last reply sent
    bool kept = false;               // a request of it has been answered: it has requests behind it
    double rate = 0;                 // bytes a second of its body or reply, over about the last 10 s
};

struct Limits {
    unsigned places = 1024;     // connections in all
    unsigned perAddress = 512;  // from one address; 0, or `places` or more: only `places`
    double pace = 4096;         // bodies and replies slower give way first; 0: none is slower
};

// Whether a connection from `address` that arrives now is refused before it is taken: its address
// holds `perAddress` places of `table` already, and none of them is idle.
bool refusedAtAccept(const std::vector<const Place*>& table, const std::string& address, const Limits& limits,
                     Clock::time_point now);

// For `arrival`, counted in `table` with the others that hold places: nothing while the places
// and its address's have room (`full` false, `givesWay` null); otherwise the connection that gives
// way for it, or, when none can (every one in the handler, or none of a full address idle),
// `full` with `givesWay` null.
struct Decision {
    bool full = false;
    const Place* givesWay = nullptr;
};
Decision admit(const std::vector<const Place*>& table, const Place& arrival, const Limits& limits,
               Clock::time_point now);

}  // namespace http::admission
