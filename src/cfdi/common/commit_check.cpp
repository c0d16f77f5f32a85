/*
 * Puts a question to the database over a fresh connection on a detached thread, while the caller
 * waits for a bounded time. The result passes through an Attempts block held by shared_ptr, so the
 * worker can still finish and write to it after the caller has given up. The worker retries until
 * one attempt succeeds or the time is over, then fills the block under its mutex and wakes the
 * caller.
 */
#include "cfdi/common/commit_check.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace cfdi {
namespace {

struct Attempts {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    bool answered = false;
    std::string why;
};

std::string failureOf(const std::exception& e) {
    const std::string m = e.what();
    return m.empty() ? "error desconocido" : m;
}

}  // namespace

bool askAgainOnce(const Reconnect& reconnect, std::function<void(db::Transaction&)> question, std::string& why,
                  std::chrono::milliseconds bound) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + bound;
    auto attempts = std::make_shared<Attempts>();
    db::ServiceThread counted;
    std::thread([attempts, reconnect, question = std::move(question), until, counted = std::move(counted)]() mutable {
        counted.running();
        std::string last = "la base de datos no respondió";
        bool answered = false;
        // The condition is tested last, so there is at least one attempt even with a bound of
        // zero.
        do {
            try {
                std::string error;
                std::optional<db::Connection> connection = reconnect(error);
                if (!connection) {
                    last = error.empty() ? last : error;
                } else {
                    {
                        db::Transaction transaction(*connection);
                        transaction.start();
                        question(transaction);
                        transaction.rollback();
                    }
                    // Comes before answered is set: if detaching throws, the attempt counts as
                    // failed and the question is asked again, so it must bear being run more than
                    // once.
                    connection->detach();
                    answered = true;
                }
            } catch (const std::exception& e) {
                last = failureOf(e);
            }
            if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        } while (!answered && Clock::now() < until);
        std::lock_guard lock(attempts->mutex);
        attempts->done = true;
        attempts->answered = answered;
        attempts->why = last;
        attempts->changed.notify_all();
    }).detach();
    std::unique_lock lock(attempts->mutex);
    // A little longer than the attempts themselves, so that the last one may finish.
    attempts->changed.wait_until(lock, until + std::chrono::milliseconds(500), [&] { return attempts->done; });
    if (!attempts->done) {
        why = "la base de datos no respondió en " + std::to_string(bound.count() / 1000) + " s";
        return false;
    }
    if (!attempts->answered) why = attempts->why;
    return attempts->answered;
}

}  // namespace cfdi
