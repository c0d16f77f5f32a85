#include "erp/row_lock.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "erp/connection_pool.h"
#include "platform/service/test_holds.h"

namespace erp {
namespace {

constexpr const char* kTable = "ZQVXQWEB_CANDADOS";

// A statement on a table that does not exist yet is refused when it is prepared.
bool missingTable(const db::Error& e) { return e.sqlCode() == -204; }

// A second row with a name another transaction holds uncommitted: Firebird waits for that
// transaction for the lock timeout, then refuses the row as a duplicate (a name on record is
// refused at once, but a held name is never committed).
bool heldName(const db::Error& e) { return e.sqlCode() == -803 || e.isLockTimeout(); }

void rollbackQuietly(db::Transaction& transaction) {
    try {
        if (transaction.active()) transaction.rollback();
    } catch (const db::Error&) {
        // A connection lost has rolled it back.
    }
}

bool tableExists(db::Transaction& tr) {
    db::Statement q(tr);
    q.add("SELECT COUNT(*) AS N FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = :TABLA");
    q.setText("TABLA", kTable);
    q.open();
    return q.field("N").asInt() > 0;
}

// Runs `work` in a transaction of its own on `connection` and commits it. Another writer may be
// doing the same at the same moment: its failure to create what now exists is no failure, and
// what follows finds out whether it is there.
void quietlyOnItsOwn(db::Connection& connection, const std::function<void(db::Transaction&)>& work) {
    db::Transaction tr(connection);
    tr.start();
    try {
        work(tr);
        tr.commit();
    } catch (const db::Error&) {
        rollbackQuietly(tr);
    }
}

void insertName(db::Transaction& transaction, std::string_view name) {
    db::Statement q(transaction);
    q.add(std::string("INSERT INTO ") + kTable + " (NOMBRE) VALUES (:NOMBRE)");
    q.setText("NOMBRE", name);
    q.execute();
}

void createTable(db::Connection& connection) {
    quietlyOnItsOwn(connection, [](db::Transaction& ddl) {
        if (!tableExists(ddl))
            db::Statement(ddl)
                .sql(std::string("CREATE TABLE ") + kTable + " (NOMBRE VARCHAR(60) NOT NULL PRIMARY KEY)")
                .execute();
    });
}

// An attachment of its own to the database of `connection`, from the process's pool, for what
// is committed here: the caller's attachment then commits nothing before the caller's work does
// (a call that committed on it already is not made again after the database's procedures
// changed, and its commits no longer check them; db::Connection::checkProceduresAtCommit).
db::Connection ownAttachment(const db::Connection& connection) {
    return connectionPool().acquire(connection.settings());
}

// Creates the table and the row, each committed before the caller's transaction waits on the
// row.
void createRow(db::Connection& connection, std::string_view name) {
    db::Connection own = ownAttachment(connection);
    createTable(own);
    quietlyOnItsOwn(own, [name](db::Transaction& tr) { insertName(tr, name); });
}

// Opens the row WITH LOCK; false when the table or the row is missing.
bool lockExisting(db::Transaction& transaction, std::string_view name) {
    db::Statement q(transaction);
    q.add(std::string("SELECT NOMBRE FROM ") + kTable + " WHERE NOMBRE = :NOMBRE WITH LOCK");
    q.setText("NOMBRE", name);
    try {
        // A holder that committed wakes the wait with an update conflict, and openLocked reads
        // again; a wait that runs out is tried a few times, so that a queue of writers is waited
        // through.
        db::openLocked(q, kLockWaits);
        return !q.eof();
    } catch (const db::Error& e) {
        if (missingTable(e)) return false;
        throw;
    }
}

}  // namespace

void lockRow(db::Transaction& transaction, std::string_view name) {
    if (lockExisting(transaction, name)) return;
    createRow(transaction.connection(), name);
    if (!lockExisting(transaction, name))
        throw std::runtime_error(std::string("No se pudo reservar ") + std::string(name) + " en " + kTable);
}

NameHold::NameHold(db::Connection& connection, std::string_view name) : transaction_(connection) {
    transaction_.start();
    try {
        try {
            insertName(transaction_, name);
        } catch (const db::Error& e) {
            if (!missingTable(e)) throw;
            db::Connection own = ownAttachment(connection);
            createTable(own);
            insertName(transaction_, name);
        }
    } catch (...) {
        rollbackQuietly(transaction_);
        throw;
    }
}

NameHold::~NameHold() { release(); }

void NameHold::release() { rollbackQuietly(transaction_); }

// What a KeptNameHold and its thread share. The attachment and the hold are used by one thread at
// a time: the constructor's until the thread starts, then the thread's.
struct KeptNameHold::Keeper {
    db::ConnectionSettings settings{};
    std::string name{};
    std::optional<db::Connection> attachment{};
    std::optional<NameHold> hold{};  // after the attachment, so that it goes first

    std::mutex mutex;
    std::condition_variable changed;
    bool watching = false;
    bool ending = false;
    bool ended = false;

    // Whether the name is still held: the attachment answers. A lost one is let go.
    bool stillHeld() {
        try {
            attachment->ping();
            return true;
        } catch (const std::exception&) {
            letGo();
            return false;
        }
    }

    // Takes the name again on a new attachment; false when the server does not answer yet (or
    // the name cannot be had now). Nothing is taken once the hold is ending.
    bool takeAgain() {
        try {
            attachment.emplace(connectionPool().acquire(settings));
            service::holdPoint("name-hold-again");
            {
                std::lock_guard lock(mutex);
                if (ending) return true;
            }
            hold.emplace(*attachment, name);
            return true;
        } catch (const std::exception&) {
            letGo();
            return false;
        }
    }

    void letGo() {
        hold.reset();
        try {
            if (attachment) attachment->detach();
        } catch (const std::exception&) {
            // A lost attachment is gone already.
        }
        attachment.reset();
    }

    void keep() {
        std::unique_lock lock(mutex);
        bool held = true;
        while (!ending) {
            if (held && !watching) {
                changed.wait(lock, [this] { return ending || watching; });
                continue;
            }
            changed.wait_for(lock, kKeepInterval, [this] { return ending; });
            if (ending || (held && !watching)) continue;
            lock.unlock();
            held = held ? stillHeld() : takeAgain();
            lock.lock();
        }
        lock.unlock();
        letGo();
        lock.lock();
        ended = true;
        changed.notify_all();
    }
};

KeptNameHold::KeptNameHold(const db::Connection& connection, std::string_view name)
    : keeper_(std::make_shared<Keeper>()) {
    keeper_->settings = connection.settings();
    keeper_->name = name;
    keeper_->attachment.emplace(ownAttachment(connection));
    keeper_->hold.emplace(*keeper_->attachment, name);
    db::ServiceThread counted;
    std::thread([keeper = keeper_, counted = std::move(counted)]() mutable {
        counted.running();
        keeper->keep();
    }).detach();
}

KeptNameHold::~KeptNameHold() {
    std::unique_lock lock(keeper_->mutex);
    keeper_->ending = true;
    keeper_->changed.notify_all();
    keeper_->changed.wait_for(lock, std::chrono::seconds(1), [this] { return keeper_->ended; });
}

void KeptNameHold::watch(bool on) {
    std::lock_guard lock(keeper_->mutex);
    keeper_->watching = on;
    keeper_->changed.notify_all();
}

bool isHeld(db::Connection& connection, std::string_view name) {
    db::Transaction probe(connection);
    probe.start();
    try {
        insertName(probe, name);
    } catch (const db::Error& e) {
        rollbackQuietly(probe);
        if (missingTable(e)) return false;
        if (heldName(e)) return true;
        throw;
    }
    probe.rollback();
    return false;
}

}  // namespace erp
