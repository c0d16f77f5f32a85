// Attachments kept between uses. Attaching costs far more than the few statements a call runs,
// so a Pool hands out attachments it already holds:
//
//   db::Pool pool({.maxPerDatabase = 32, .idleTimeout = std::chrono::seconds(60)});
//   db::Connection cn = pool.acquire(settings);
//   ...                       // transactions and statements as with Connection::attach
//   cn.detach();              // (or its destructor) rolls back what is open and gives it back
//
// Attachments are kept by everything that shapes one (database, user, password, charset), so
// changed settings never reuse an attachment made for others. Before one is handed out again
// it is pinged, and for a local file the file must still be the one it opened (a file replaced
// under the same name is attached anew).
//
// Firebird goes on calling a procedure by the forms an attachment took it up in, so what an
// attachment computes is held to the version of the database's procedures its forms come from
// (Connection::checkProcedures): the version the pool had last read for the database when the
// attachment was new (read in its first transaction when the pool had none). An idle attachment
// held to another version than the one the pool read last is not handed out again but detached. An attachment that met a change of the
// procedures in flight (written, not committed), or whose procedures changed, is not kept, nor
// one that met a connection-level failure (the link lost, the database or the attachment shut
// down), or a procedure called by a form it does not hold.
// Attachments idle longer than `idleTimeout` are closed by the pool's own thread; shutdown()
// and the destructor close the rest.
//
// A bare path has one way to its file at a time, so that the file never has two lock managers
// (this process's engine and a server that keeps its lock table elsewhere would each believe
// it alone writes the pages). Each file is in one of these states:
// - unknown: nobody has found out yet. The next caller finds out (finding out), the others wait
//   for its answer: the server when one answers, else the engine.
// - server: a Firebird server of this machine has answered for the file (it opened it, or
//   refused it for a reason of its own): this process's engine never opens it again. While its
//   server is away (a crash, a restart) a caller asks again every 100 ms within its wait, then
//   gets the client's failure to reach the server. Such files are kept in `serverRecord`, one
//   name a line, so that a pool made later (the service started again while the server is
//   down) knows them too.
// - engine: this process's engine holds the file, and new attachments to it are opened by the
//   engine too: a server is never asked to open a file the engine holds. The pool's thread asks
//   every `serverProbeInterval`, through the server's service manager (which opens no file),
//   whether a server answers on the machine. Once the engine's last attachment is closed, the
//   file is unknown again.
// - handing over: a server answered while the engine held the file. The engine's attachments
//   are no longer handed out and are detached as they come back; a caller waits until the last
//   has gone (the file is then the server's), and attaches through the server. So the server can
//   open the file about `serverProbeInterval` after it starts answering, or after the last call
//   on the engine ends when that comes later, however busy the calls are. An idle engine's
//   attachment is also closed after `embeddedIdleTimeout` at most.
//
// At most `maxPerDatabase` attachments (in use and idle, over every key of that database) are
// open at once: a caller beyond it waits for one to come back, and after its wait attaches one
// of its own that is detached when given back. A thread that holds one of the pool's
// attachments already never waits: what it holds may be what the others wait for, so it gets
// an idle one or, at the limit, one of its own at once. A `maxPerDatabase` of 0 keeps nothing:
// every acquire attaches.
// A caller waits (for an attachment, for the file's way, for its server) `waitLimit` at most,
// and all the waits of one thread within a WaitBudget's life together no longer, counted from
// the budget's start. That holds for a server that hangs or a path that drops its packets too:
// the ping of a kept attachment, and every call on the attachments the pool hands out, are
// given up at that bound while their server does not answer (Error::gaveUp; the link is shut
// down and the attachment never kept), and a connect whose SYNs go unanswered is left to a
// thread of its own at the bound. A server found not to answer (asked apart, on a bound of its
// own: see watch.h) is not tried again until it answers: a remote one is asked once more, the
// machine's own is waited for, within the bound.
// Thread-safe; each Connection it hands out belongs to one thread at a time, as any other.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/db/db.h"

namespace db {

struct PoolOptions {
    std::size_t maxPerDatabase = 32;
    std::chrono::milliseconds idleTimeout = std::chrono::seconds(60);
    std::chrono::milliseconds waitLimit = std::chrono::seconds(10);
    std::chrono::milliseconds embeddedIdleTimeout = std::chrono::seconds(60);
    std::chrono::milliseconds serverProbeInterval = std::chrono::seconds(2);
    std::string serverRecord = {};  // empty: what servers answered for is known to this pool only
};

class Pool {
public:
    explicit Pool(PoolOptions options = {});
    ~Pool();  // shutdown()
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // As Connection::attach (its errors too), from the attachments kept when one is good; a bare
    // path goes the way the pool knows for its file (above).
    Connection acquire(const ConnectionSettings& settings);
    // An attachment of the caller's own, the way acquire() would open it, never kept: for a
    // connection held long (the engine's is still counted, and given to a server as above).
    Connection attach(const ConnectionSettings& settings);

    // When a wait of the calling thread that began now would end: `waitLimit` from now, or
    // sooner under its WaitBudget. What a caller waits for before it asks the pool (its turn
    // elsewhere) ends there too, so that it counts toward the same bound.
    std::chrono::steady_clock::time_point deadline() const;

    // Whether the server of `database` does not answer now: asked now (or a moment ago), apart
    // from any attachment, it did not reply within `wait`, or its port refused the link. False for
    // a bare path no server has answered for (this process's engine opens it).
    bool away(std::string_view database, std::chrono::milliseconds wait) const;

    // Applies to what is acquired and given back from now on; a pool that was shut down
    // keeps attachments again.
    void setOptions(const PoolOptions& options);
    PoolOptions options() const;

    // Detaches every idle attachment and keeps nothing from then on: attachments in use are
    // detached when given back, and acquire() attaches anew each time.
    void shutdown();

    struct Counts {
        std::size_t open = 0;  // in use and idle
        std::size_t idle = 0;
        std::size_t embedded = 0;  // opened by this process's engine, kept or not
        bool served = false;       // a server of this machine has answered for the file
    };
    Counts counts(std::string_view database) const;
    // The database names the pool keeps anything for (attachments, or the way a bare path's file
    // goes): a remote name's goes with its last attachment.
    std::size_t databaseCount() const;

    struct State;

private:
    std::shared_ptr<State> state_;
    std::thread watcher_;  // closes attachments idle too long, asks for a server
};

// The waits of the pools' callers on this thread while it lives (for an attachment, for the
// file's way, for its server) share one bound: they end at the latest the wait limit after the
// budget's start, whatever the thread did between them. The start is given (a call's arrival,
// so that what the call waited for before, such as its turn, counts too) or, when none is, the
// first of those waits. A call that attaches more than once, or runs once more, is thus told
// that the server is away no later than one acquire would tell it. The same bound covers the
// calls on the attachments (statements, commits, detaches): one still waiting for a server that
// does not answer when the bound passes is given up (Error::gaveUp), while one on a server that
// answers goes on however long it takes. A WaitBudget made while another lives on the same
// thread shares the other's, unless it is made as a scope of its own: then its waits have a bound
// of their own from its start, whatever the other's has left, until it ends. A thread with no
// WaitBudget gives each wait its own bound, from when it begins.
//
//   db::WaitBudget budget(arrival);
//   ...                       // acquires, each waiting only for what is left of the limit from `arrival`
//   {
//       db::WaitBudget late(Clock::now(), db::WaitBudget::Scope::own);
//       ...                   // work that begins after the call's bound has passed (a stamp
//   }                         // written once the provider answered): the limit from here
class WaitBudget {
public:
    enum class Scope { shared, own };

    WaitBudget();
    explicit WaitBudget(std::chrono::steady_clock::time_point start, Scope scope = Scope::shared);
    ~WaitBudget();
    WaitBudget(const WaitBudget&) = delete;
    WaitBudget& operator=(const WaitBudget&) = delete;

    // When a wait of this thread that would end at `ownEnd` ends: no later than the budget's
    // end once one of its waits began (`ownEnd`, less the time from its start, begins it),
    // `ownEnd` when no budget lives.
    static std::chrono::steady_clock::time_point end(std::chrono::steady_clock::time_point ownEnd);

private:
    bool outermost_ = false;
    WaitBudget* outer_ = nullptr;  // the thread's budget before this one of its own
    std::optional<std::chrono::steady_clock::time_point> start_;
    // Set at the first wait, through the thread's pointer, also for a budget declared const.
    mutable std::optional<std::chrono::steady_clock::time_point> end_;
};

}  // namespace db
