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
// under the same name is attached anew). Firebird goes on calling a procedure by the parameters
// an attachment first saw, even after an ERP update changed them; so the first transaction a
// handed-out connection starts reads whether the database's procedures are still as the
// attachment first found them, and when they are not, the connection is given another of the
// pool's attachments (or a new one) before anything runs, and the old one is detached. A change
// made while the connection is in use is for its user to ask about (proceduresChanged) before
// trusting what it computed. An attachment that meets a change of the procedures in flight
// (written, not committed), at its first transaction or when its user asks, is not kept, and
// proceduresChanged says true for it from then on: Firebird gives it that change's forms half
// made when it takes a procedure up meanwhile. An attachment that met a
// connection-level failure (the link lost, the database or the attachment shut down), or a
// procedure called by a form it does not hold, is detached, not kept.
// Attachments idle longer than `idleTimeout` are closed by the pool's own thread; shutdown()
// and the destructor close the rest.
//
// A bare path has one way to its file at a time, so that the file never has two lock managers
// (this process's engine and a server that keeps its lock table elsewhere would each believe
// it alone writes the pages):
// - A file a Firebird server of this machine has answered for (it opened it, or refused it
//   for a reason of its own) is never opened by this process's engine again. While its server
//   is away (a crash, a restart) a caller asks again every 100 ms within `waitLimit`, then
//   gets the client's failure to reach the server. Such files are kept in `serverRecord`, one
//   name a line, so that a pool made later (the service started again while the server is
//   down) knows them too.
// - While this process's engine holds a file, new attachments to it are opened by the engine
//   too: a server is never asked to open a file the engine holds. Instead the pool's thread
//   asks every `serverProbeInterval`, through the server's service manager (which opens no
//   file), whether a server answers on the machine. Once one does, the file counts as the
//   server's: the engine's attachments are no longer handed out and are detached as they come
//   back, and a caller waits (within `waitLimit`) until the last has gone, then attaches
//   through the server. So the server can open the file about `serverProbeInterval` after it
//   starts answering, or after the last call on the engine ends when that comes later,
//   however busy the calls are. An idle engine's attachment is also closed after
//   `embeddedIdleTimeout` at most.
// - Otherwise one caller at a time finds out which way the file goes (the server when one
//   answers, else the engine), and the others wait for its answer.
//
// At most `maxPerDatabase` attachments (in use and idle, over every key of that database) are
// open at once: a caller beyond it waits for one to come back, and after `waitLimit` attaches
// one of its own that is detached when given back. A thread that holds one of the pool's
// attachments already never waits: what it holds may be what the others wait for, so it gets
// an idle one or, at the limit, one of its own at once. A `maxPerDatabase` of 0 keeps nothing:
// every acquire attaches.
// Thread-safe; each Connection it hands out belongs to one thread at a time, as any other.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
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

    struct State;

private:
    std::shared_ptr<State> state_;
    std::thread watcher_;  // closes attachments idle too long, asks for a server
};

}  // namespace db
