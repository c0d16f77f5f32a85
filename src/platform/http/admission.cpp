#include "platform/http/admission.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <tuple>

namespace http::admission {

namespace {

// Under a second old a connection has no pace yet, and a wait for a request is no idleness yet.
constexpr auto kYoung = std::chrono::seconds(1);

enum RankName { idle, overItsShare, kept, behindPace, answered, atPace, young };

// Its rank, then an order within it, then its measure: the least gives way first.
using Rank = std::tuple<int, int, double>;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

bool isIdle(const Place& p, Clock::time_point now) {
    return p.phase == Phase::waiting && now - p.waitingSince >= kYoung;
}

bool isYoung(const Place& p, Clock::time_point now) { return !p.kept && now - p.opened < kYoung; }

// The places each address holds, of how many.
class Shares {
public:
    explicit Shares(const std::vector<const Place*>& table) : places_(table.size()) {
        for (const Place* p : table) ++held_[p->address];
    }
    unsigned held(const std::string& address) const {
        const auto at = held_.find(address);
        return at == held_.end() ? 0 : at->second;
    }
    // More than the places divided among the addresses holding them.
    bool over(const std::string& address) const { return std::uint64_t{held(address)} * held_.size() > places_; }

private:
    std::size_t places_;
    std::map<std::string_view, unsigned> held_;
};

// Where `p` stands in the order; nullopt while its request is in the handler.
std::optional<Rank> rankOf(const Place& p, const Shares& shares, const Limits& limits, Clock::time_point now) {
    if (p.phase == Phase::busy) return std::nullopt;
    const double waited = seconds(now - p.waitingSince);
    if (isIdle(p, now)) return Rank{idle, 0, -waited};
    if (isYoung(p, now)) return Rank{young, 0, -seconds(now - p.opened)};
    if (shares.over(p.address)) {
        if (p.phase == Phase::waiting) return Rank{overItsShare, 0, -waited};
        if (p.phase == Phase::lingering) return Rank{overItsShare, 1, -waited};
        return Rank{overItsShare, 2, p.rate};
    }
    // Neither idle nor young, a connection waiting for a request has been answered before.
    if (p.phase == Phase::waiting) return Rank{kept, 0, -waited};
    if (p.phase == Phase::lingering) return Rank{answered, 0, -waited};
    const bool behind = limits.pace != 0 && p.rate < limits.pace;
    return Rank{behind ? behindPace : atPace, 0, p.rate};
}

// A limit per address as large as the places is none: the places' own limit holds alone.
bool limitedPerAddress(const Limits& limits) { return limits.perAddress != 0 && limits.perAddress < limits.places; }

}  // namespace

bool refusedAtAccept(const std::vector<const Place*>& table, const std::string& address, const Limits& limits,
                     Clock::time_point now) {
    if (!limitedPerAddress(limits)) return false;
    unsigned held = 0;
    bool idleOne = false;
    for (const Place* p : table) {
        if (p->address != address) continue;
        ++held;
        idleOne = idleOne || isIdle(*p, now);
    }
    return held >= limits.perAddress && !idleOne;
}

Decision admit(const std::vector<const Place*>& table, const Place& arrival, const Limits& limits,
               Clock::time_point now) {
    const Shares shares(table);
    const bool tableFull = table.size() > limits.places;
    const bool addressFull = limitedPerAddress(limits) && shares.held(arrival.address) > limits.perAddress;
    if (!tableFull && !addressFull) return {};
    Decision d{true, nullptr};
    Rank chosen;
    for (const Place* p : table) {
        if (p == &arrival) continue;
        // A full address makes room among its own connections, and only of those that are idle.
        if (addressFull && (p->address != arrival.address || !isIdle(*p, now))) continue;
        const std::optional<Rank> rank = rankOf(*p, shares, limits, now);
        if (rank && (!d.givesWay || *rank < chosen)) {
            d = {false, p};
            chosen = *rank;
        }
    }
    return d;
}

}  // namespace http::admission
