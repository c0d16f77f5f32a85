// What a commit left in the database when the commit itself failed: its acknowledgement may
// have been lost on the way back (the server died or the link broke after the data reached the
// disk), so the statement's error does not say whether the data is there. The question goes to
// the database again on an attachment of its own, retried until it is answered or `bound`
// passes, on a thread of its own so that a server that does not answer holds the caller no
// longer than that.
//
//   std::string why;
//   std::optional<bool> kept = askAgain<bool>(reconnect, [id](db::Transaction& t) { ... }, why);
//   if (!kept) ...   // the outcome is unknown: `why` says what failed
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/db/db.h"

namespace cfdi {

inline constexpr std::chrono::milliseconds kCommitCheckBound{5000};

// A new attachment to the database of the failed commit; raises (or gives nullopt with the reason
// in `error`) when it cannot be had.
using Reconnect = std::function<std::optional<db::Connection>(std::string& error)>;

// Runs `question` in a read-only moment of a new attachment; false when `bound` passed first or
// every attempt failed, with the last reason in `why`. `question` must own what it uses: it may
// outlive the call on its thread.
bool askAgainOnce(const Reconnect& reconnect, std::function<void(db::Transaction&)> question, std::string& why,
                  std::chrono::milliseconds bound = kCommitCheckBound);

template <class T>
std::optional<T> askAgain(const Reconnect& reconnect, std::function<T(db::Transaction&)> question, std::string& why,
                          std::chrono::milliseconds bound = kCommitCheckBound) {
    auto answer = std::make_shared<std::optional<T>>();
    const bool answered = askAgainOnce(
        reconnect, [answer, question = std::move(question)](db::Transaction& t) { *answer = question(t); }, why, bound);
    if (!answered) return std::nullopt;
    return *answer;
}

}  // namespace cfdi
