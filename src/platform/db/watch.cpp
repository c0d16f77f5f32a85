#include "platform/db/watch.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "platform/db/internal.h"
#include "platform/db/probe.h"

namespace db {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct ServerWatch {
    ServerAddress address;
    ServerPeers peers;                            // what its name last resolved to
    std::optional<Clock::time_point> asking;      // an asking in flight, since
    std::optional<Clock::time_point> askedEnd;    // when the latest asking ended
    bool replied = false;                         // and whether the server replied to it
    std::optional<Clock::time_point> answeredAt;  // when an attachment to it was last opened
    std::size_t waiters = 0;                      // in askServer or awaitAnswer
    Clock::time_point used;
};

namespace {

constexpr std::chrono::milliseconds kSuspect{1000};  // a call that has run this long has its server asked
constexpr std::chrono::milliseconds kFirstAsk{100};  // none that has run less
// A call's server is asked this long before its deadline at the latest, so that the answer is in
// when the deadline comes.
constexpr std::chrono::milliseconds kLead = kProbeBound + 500ms;
constexpr std::chrono::milliseconds kAgainAnswered{1000};  // between askings of a server that answers
constexpr std::chrono::milliseconds kAgainAway{100};       // and of one that does not
constexpr std::chrono::milliseconds kTick{100};
constexpr std::chrono::seconds kAbortAfter{1};  // in no wait on the link for this long, a call is aborted
constexpr std::chrono::seconds kKeepTicking{5};  // after the last call watched, before the watcher sleeps
constexpr std::chrono::seconds kForget{60};      // a server nobody uses is forgotten after this

struct Watcher {
    std::mutex mutex;
    std::condition_variable askingEnded;
    std::condition_variable wake;
    Watch::Entry* calls = nullptr;
    std::map<std::string, std::shared_ptr<ServerWatch>, std::less<>> servers;
    bool running = false;
    bool sleeping = false;
    bool stop = false;
    bool done = false;
    Clock::time_point lastCall;
    std::once_flag stopAtExit;
};

// Never destroyed: askings and calls still under way while the process exits may reach it.
Watcher& watcher() {
    static auto* const w = new Watcher;
    return *w;
}

thread_local const Watch* current = nullptr;

// The latest that is known, at `since` or later: an asking in flight past its bound, the end of
// the latest asking, or an attachment opened.
Reach reachOf(const ServerWatch& s, Clock::time_point since, Clock::time_point now) {
    const bool opened = s.answeredAt && *s.answeredAt >= since;
    if (s.asking && now - *s.asking >= kProbeBound && *s.asking + kProbeBound >= since &&
        !(opened && *s.answeredAt >= *s.asking))
        return Reach::away;
    if (opened && (!s.askedEnd || *s.answeredAt >= *s.askedEnd)) return Reach::answers;
    if (s.askedEnd && *s.askedEnd >= since) return s.replied ? Reach::answers : Reach::away;
    return Reach::unknown;
}

bool due(const ServerWatch& s, Clock::time_point now) {
    if (s.asking) return false;
    return !s.askedEnd || now - *s.askedEnd >= (s.replied ? kAgainAnswered : kAgainAway);
}

// Starts an asking of `server` on a thread of its own (with the lock held).
void ask(const std::shared_ptr<ServerWatch>& server, Clock::time_point now) {
    server->asking = now;
    try {
        std::thread([server, now] {
            ServerPeers peers;
            const bool replied = probeServer(server->address, now + kProbeBound, peers);
            Watcher& w = watcher();
            std::lock_guard lock(w.mutex);
            if (!peers.empty()) server->peers = std::move(peers);
            server->asking.reset();
            server->askedEnd = Clock::now();
            server->replied = replied;
            w.askingEnded.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the next tick asks again.
        server->asking.reset();
    }
}

// The watcher's thread: asks the servers of the calls that run long, and gives up those past
// their deadline on a server that does not answer.
void watch() {
    Watcher& w = watcher();
    std::unique_lock lock(w.mutex);
    while (!w.stop) {
        const Clock::time_point now = Clock::now();
        for (Watch::Entry* call = w.calls; call; call = call->next) {
            ServerWatch& server = *call->server;
            if (now >= call->askFrom && due(server, now)) ask(call->server, now);
            if (!call->attachment || now < call->deadline) continue;
            // An asking the server left unanswered while the call began counts: it did not answer then.
            if (!call->gaveUp && reachOf(server, call->start - kProbeBound, now) == Reach::away) {
                call->gaveUp = true;
                call->givenUpAt = now;
            }
            if (!call->gaveUp || call->aborted) continue;
            // Its thread is woken out of its wait on the link at each tick until it leaves; one never
            // found in such a wait for a while is aborted by the client library. The calling
            // thread cannot leave its watch meanwhile: the lock is held.
            if (shutDownWaitOf(call->thread, server.peers)) {
                call->woken = true;
            } else if (!call->woken && now - call->givenUpAt >= kAbortAfter) {
                call->aborted = true;
                Status st;
                call->attachment->cancelOperation(&st, fb_cancel_abort);
            }
        }
        std::erase_if(w.servers, [&](const auto& entry) {
            const ServerWatch& s = *entry.second;
            return entry.second.use_count() == 1 && !s.asking && s.waiters == 0 && now - s.used > kForget;
        });
        if (!w.calls && now - w.lastCall > kKeepTicking) {
            w.sleeping = true;
            w.wake.wait(lock, [&] { return w.stop || !w.sleeping; });
        } else {
            w.wake.wait_for(lock, kTick);
        }
    }
    w.done = true;
    w.wake.notify_all();
}

// The client library tears its providers down when the process exits, and the watcher may be
// aborting an attachment then. The library registers that teardown when it first attaches, so a
// stop registered once an attachment is watched runs before it.
void stopWatcherAtExit() {
    Watcher& w = watcher();
    std::unique_lock lock(w.mutex);
    w.stop = true;
    w.sleeping = false;
    w.wake.notify_all();
    w.wake.wait_for(lock, 5s, [&] { return w.done || !w.running; });
}

}  // namespace

std::shared_ptr<ServerWatch> watchedServer(std::string_view database) {
    const std::size_t colon = database.find(':');
    const std::string key(isRemote(database) ? database.substr(0, colon) : std::string_view());
    Watcher& w = watcher();
    {
        std::lock_guard lock(w.mutex);
        if (const auto found = w.servers.find(key); found != w.servers.end()) return found->second;
    }
    auto made = std::make_shared<ServerWatch>();
    made->address = serverAddress(key);
    std::lock_guard lock(w.mutex);
    made->used = Clock::now();
    return w.servers.try_emplace(key, made).first->second;
}

Reach reach(const ServerWatch& server, Clock::time_point since) {
    std::lock_guard lock(watcher().mutex);
    return reachOf(server, since, Clock::now());
}

namespace {

// Waits, with the lock held, until `server` answers (an asking it replied to, or an attachment
// opened, since the call came) or `until` passes, asking whenever an asking is due; with `once`,
// only until the first asking that ends, one being started at once. Whether it answered.
bool waitForAnswer(std::unique_lock<std::mutex>& lock, const std::shared_ptr<ServerWatch>& server,
                   Clock::time_point until, bool once) {
    Watcher& w = watcher();
    const Clock::time_point since = Clock::now();
    ++server->waiters;
    if (once && !server->asking) ask(server, since);
    bool answered = false;
    for (;;) {
        const Clock::time_point now = Clock::now();
        const bool ended = server->askedEnd && *server->askedEnd >= since;
        answered = (ended && server->replied) || (server->answeredAt && *server->answeredAt >= since);
        if (answered || (once && ended) || now >= until) break;
        if (due(*server, now)) ask(server, now);
        w.askingEnded.wait_until(lock, std::min(until, now + kAgainAway));
    }
    --server->waiters;
    server->used = Clock::now();
    return answered;
}

}  // namespace

bool askServer(const std::shared_ptr<ServerWatch>& server, Clock::time_point until, Clock::duration fresh) {
    std::unique_lock lock(watcher().mutex);
    if (server->askedEnd && Clock::now() - *server->askedEnd <= fresh) return server->replied;
    return waitForAnswer(lock, server, until, true);
}

bool awaitAnswer(const std::shared_ptr<ServerWatch>& server, Clock::time_point until) {
    std::unique_lock lock(watcher().mutex);
    return waitForAnswer(lock, server, until, false);
}

void answered(ServerWatch& server) {
    Watcher& w = watcher();
    std::lock_guard lock(w.mutex);
    server.answeredAt = Clock::now();
    w.askingEnded.notify_all();
}

Watch::Watch(Firebird::IAttachment* attachment, std::shared_ptr<ServerWatch> server, Clock::time_point deadline) {
    if (!server) return;
    if (current) {
        outer_ = current;
        return;
    }
    const Clock::time_point now = Clock::now();
    entry_.attachment = attachment;
    // Asked of the system once per thread: a call costs no system call more.
    thread_local const pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
    entry_.thread = self;
    entry_.server = std::move(server);
    entry_.start = now;
    entry_.deadline = deadline;
    entry_.askFrom = std::min(now + kSuspect, std::max(now + kFirstAsk, deadline - kLead));
    Watcher& w = watcher();
    {
        std::lock_guard lock(w.mutex);
        entry_.next = w.calls;
        if (w.calls) w.calls->prev = &entry_;
        w.calls = &entry_;
        entry_.server->used = now;
        w.lastCall = now;
        if (!w.running) {
            w.running = true;
            std::thread(watch).detach();
        }
        if (w.sleeping) {
            w.sleeping = false;
            w.wake.notify_all();
        }
    }
    if (attachment) std::call_once(w.stopAtExit, [] { std::atexit(stopWatcherAtExit); });
    registered_ = true;
    current = this;
}

Watch::~Watch() {
    if (!registered_) return;
    current = nullptr;
    Watcher& w = watcher();
    std::lock_guard lock(w.mutex);
    if (entry_.prev) entry_.prev->next = entry_.next;
    else w.calls = entry_.next;
    if (entry_.next) entry_.next->prev = entry_.prev;
}

bool Watch::gaveUp() const { return outer_ ? outer_->gaveUp() : entry_.gaveUp.load(); }

}  // namespace db
