#include <algorithm>

#include "platform/db/internal.h"

namespace db {

using namespace Firebird;

namespace {

template <class T>
void erase(std::vector<T*>& v, T* p) {
    v.erase(std::remove(v.begin(), v.end(), p), v.end());
}

}  // namespace

Transaction::Impl::~Impl() {
    for (Statement::Impl* s : statements) s->detachTransaction();
    if (transaction) {
        std::optional<Watch> watch;
        watchOn(watch, connection);
        try {
            end(false);
        } catch (const Error&) {
            transaction->release();
        }
    }
    if (connection) erase(connection->transactions, this);
}

void Transaction::Impl::requireNotLost() const {
    if (lost) throw *lost;
}

IAttachment* Transaction::Impl::attachment() const {
    if (!connection || !connection->attachment) {
        requireNotLost();
        fail("The connection of the transaction is closed");
    }
    return connection->attachment;
}

void Transaction::Impl::closeCursors() {
    for (Statement::Impl* s : statements) {
        s->closeCursor();
        s->atEnd = true;
        s->hasRow = false;
    }
}

void Transaction::Impl::end(bool commit) {
    if (!transaction) {
        requireNotLost();
        fail("The transaction is not active");
    }
    closeCursors();
    Status st;
    if (commit) transaction->commit(&st);
    else transaction->rollback(&st);
    // Success releases the handle; after a failure it stays active for a rollback.
    if (!st.failed()) transaction = nullptr;
    st.check();
}

Transaction::Transaction(Connection& connection) : impl_(std::make_unique<Impl>()) {
    impl_->connection = &connection.impl();
    impl_->lost = connection.impl().lost;
    connection.impl().transactions.push_back(impl_.get());
}

Transaction::Transaction(Transaction&&) noexcept = default;

Transaction::~Transaction() = default;

void Transaction::start() {
    IAttachment* attachment = impl_->attachment();
    if (impl_->transaction) fail("The transaction is already active");
    Xpb tpb(IXpbBuilder::TPB);
    // Read committed with record versions: readers see the last committed version and never
    // wait; writers wait a bounded time for a row another transaction holds.
    tpb.tag(isc_tpb_write).tag(isc_tpb_read_committed).tag(isc_tpb_rec_version).tag(isc_tpb_wait);
    tpb.integer(isc_tpb_lock_timeout, lockTimeoutSeconds);
    onConnection(impl_->connection, [&] {
        Status st;
        impl_->transaction = attachment->startTransaction(&st, tpb.length(), tpb.data());
        st.check();
        impl_->connection->holdToProcedures(impl_->transaction);
    });
}

void Transaction::commit() {
    onConnection(impl_->connection, [&] {
        Connection::Impl* connection = impl_->connection;
        if (connection && connection->checkAtCommit && impl_->transaction) {
            try {
                connection->requireProceduresUnchanged(1);
            } catch (const ProceduresUnread&) {
                // Once part of the work is committed, what follows goes with it.
                if (connection->commits == 0) {
                    impl_->end(false);
                    throw;
                }
            } catch (const ProceduresChanged&) {
                impl_->end(false);
                throw;
            }
        }
        // Once the call was given up (in the check above, say) its link is shut: the commit is
        // not sent, so that it can only have failed.
        if (watchedCallGaveUp()) fail("The commit was not sent: the call was given up before it");
        try {
            impl_->end(true);
        } catch (const Lost&) {
            throw;  // lost before: never sent
        } catch (const Error& e) {
            // Sent, and no answer came back: the server may have committed it all the same.
            if (e.isConnectionLost()) throw unknownOutcome(e);
            throw;
        }
        if (connection) ++connection->commits;
    });
}

void Transaction::rollback() {
    onConnection(impl_->connection, [&] { impl_->end(false); });
}

bool Transaction::active() const { return impl_ && impl_->transaction; }

Connection& Transaction::connection() const {
    if (!impl_->connection) fail("The connection of the transaction is closed");
    return *impl_->connection->owner;
}

}  // namespace db
