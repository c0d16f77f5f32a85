#include "platform/db/watch.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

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
// How long the process's exit waits for the layer's threads, each woken out of its wait on a
// server: one that still runs then is stuck in the client library itself.
constexpr std::chrono::seconds kExitWait{10};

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
    std::condition_variable acted;  // the watcher ended its action on calls

    // The threads that run apart from any caller (askings, ServiceThreads), under a lock of their
    // own, taken after `mutex` when both are.
    std::mutex threadsMutex;
    std::condition_variable threadEnded;
    std::size_t threads = 0;
    std::multiset<pid_t> threadIds;  // of those that said which they are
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

pid_t threadId() {
    // Asked of the system once per thread: a call costs no system call more.
    thread_local const pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
    return self;
}

// Starts an asking of `server` on a thread of its own (with the lock held). What it found is
// recorded as soon as the server replied (or did not): the link's end comes after.
void ask(const std::shared_ptr<ServerWatch>& server, Clock::time_point now) {
    server->asking = now;
    try {
        ServiceThread counted;
        std::thread([server, now, counted = std::move(counted)]() mutable {
            counted.running();
            probeServer(server->address, now + kProbeBound, [&](bool replied, ServerPeers peers) {
                Watcher& w = watcher();
                std::lock_guard lock(w.mutex);
                if (!peers.empty()) server->peers = std::move(peers);
                server->asking.reset();
                server->askedEnd = Clock::now();
                server->replied = replied;
                w.askingEnded.notify_all();
            });
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the next tick asks again.
        server->asking.reset();
    }
}

// A call given up that the watcher wakes out of its wait on the link, outside the lock.
struct Wakeup {
    Watch::Entry* call;
    ServerPeers peers;
    bool mayAbort;  // in no wait on the link for a while: aborted when not found in one now
    bool woken = false;
    bool aborted = false;
};

// Shuts down the links the calls wait on, or aborts them (without the lock: the calls stay, as
// they are marked acting).
void act(std::vector<Wakeup>& wakeups) {
    for (Wakeup& x : wakeups) {
        x.woken = shutDownWaitOf(x.call->thread, x.peers);
        if (!x.woken && x.mayAbort) {
            x.aborted = true;
            Status st;
            x.call->attachment->cancelOperation(&st, fb_cancel_abort);
        }
    }
}

// The watcher's thread: asks the servers of the calls that run long, and gives up those past
// their deadline on a server that does not answer.
void watch() {
    Watcher& w = watcher();
    std::unique_lock lock(w.mutex);
    while (!w.stop) {
        const Clock::time_point now = Clock::now();
        std::vector<Wakeup> wakeups;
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
            // thread cannot leave its watch meanwhile: it waits while its entry is acted on.
            call->acting = true;
            wakeups.push_back({call, server.peers, !call->woken && now - call->givenUpAt >= kAbortAfter});
        }
        if (!wakeups.empty()) {
            lock.unlock();
            act(wakeups);
            lock.lock();
            for (const Wakeup& x : wakeups) {
                x.call->woken = x.call->woken || x.woken;
                x.call->aborted = x.call->aborted || x.aborted;
                x.call->acting = false;
            }
            w.acted.notify_all();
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
// aborting an attachment then, an attach left to its thread may still run, and an asking may use
// what the process frees. The library registers that teardown when it first attaches, so a stop
// registered after that runs before it: the watcher stops, then every thread of the layer is
// woken out of its wait on a server and waited for.
void stopAtExit() {
    Watcher& w = watcher();
    {
        std::unique_lock lock(w.mutex);
        w.stop = true;
        w.sleeping = false;
        w.wake.notify_all();
        w.wake.wait_for(lock, 5s, [&] { return w.done || !w.running; });
    }
    const Clock::time_point until = Clock::now() + kExitWait;
    std::unique_lock lock(w.threadsMutex);
    while (w.threads > 0 && Clock::now() < until) {
        const std::vector<pid_t> ids(w.threadIds.begin(), w.threadIds.end());
        lock.unlock();
        for (const pid_t id : ids) shutDownAnyWaitOf(id);
        lock.lock();
        w.threadEnded.wait_for(lock, kTick, [&] { return w.threads == 0; });
    }
}

}  // namespace

ServiceThread::ServiceThread() : counted_(true) {
    Watcher& w = watcher();
    std::lock_guard lock(w.threadsMutex);
    ++w.threads;
}

ServiceThread::ServiceThread(ServiceThread&& other) noexcept
    : counted_(std::exchange(other.counted_, false)), thread_(std::exchange(other.thread_, 0)) {}

void ServiceThread::running() {
    Watcher& w = watcher();
    std::lock_guard lock(w.threadsMutex);
    thread_ = threadId();
    w.threadIds.insert(thread_);
}

ServiceThread::~ServiceThread() {
    if (!counted_) return;
    Watcher& w = watcher();
    std::lock_guard lock(w.threadsMutex);
    if (const auto at = w.threadIds.find(thread_); at != w.threadIds.end()) w.threadIds.erase(at);
    --w.threads;
    w.threadEnded.notify_all();
}

void registerStopAtExit() {
    std::call_once(watcher().stopAtExit, [] { std::atexit(stopAtExit); });
}

bool watchedCallGaveUp() { return current && current->gaveUp(); }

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
    entry_.thread = threadId();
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
    if (attachment) registerStopAtExit();
    registered_ = true;
    current = this;
}

Watch::~Watch() {
    if (!registered_) return;
    current = nullptr;
    Watcher& w = watcher();
    std::unique_lock lock(w.mutex);
    // The watcher may be waking this call, outside its lock: its entry stays until it is done.
    w.acted.wait(lock, [&] { return !entry_.acting; });
    if (entry_.prev) entry_.prev->next = entry_.next;
    else w.calls = entry_.next;
    if (entry_.next) entry_.next->prev = entry_.prev;
}

bool Watch::gaveUp() const { return outer_ ? outer_->gaveUp() : entry_.gaveUp.load(); }

}  // namespace db
